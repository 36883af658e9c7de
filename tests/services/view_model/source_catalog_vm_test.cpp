// The catalog state over real files: loading, adding, removing, moving, selecting, the structure pulse, the entry
// view models, the saves (serial, newest tree last) and the catalog actions, with a real job queue and data.db.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <thread>

#include "base/config/config_helper.h"
#include "core/background/isolate_function_queue.h"
#include "core/db/database_manager.h"
#include "core/db/database_setup.h"
#include "core/db/db_test_support.h"
#include "core/db/file_repository.h"
#include "core/db/search/search_worker.h"
#include "core/extension/extension_points.h"
#include "services/view_model/search_items_provider.h"
#include "services/view_model/source_catalog_vm.h"
#include "services/view_model/zv_actions.h"
#include "support/test_support.h"
#include "sync/sync_service/sync_service.h"

namespace mivra {
namespace {

// Counts the additions it hears of and keeps the text form of each removed entry, in the order of
// the calls. Both the fixture and the extension points refer to the same instance.
struct RecordingCatalogListener : CatalogChangeListener {
    int added = 0;
    std::vector<std::string> removed;
    void onCatalogItemAdded() override { ++added; }
    void onCatalogItemRemoved(const std::shared_ptr<CatalogItemDto>& item) override {
        removed.push_back(item->toString());
    }
};

// Runs the catalog view model over a temporary folder with a real database and job queue. The view
// model holds plain pointers to the sync service, the queue and the extension points, so these are
// declared before it and outlive it. Tests reach it through vm(), which builds it on first use.
class SourceCatalogVmTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_catalogPath = m_dir.filePath("catalog.json");
        m_db = std::make_unique<DatabaseManager>(m_dir.filePath("data.db"));
        setUpDatabase(*m_db);
        m_sync = std::make_unique<SyncService>(*m_db);
        m_listener = std::make_shared<RecordingCatalogListener>();
        m_points.registerCatalogChangeListener(m_listener);
    }
    // Saves and jobs run in the background and use the folder, the database and the sync service,
    // so both must come to rest before the members are destroyed.
    void TearDown() override {
        if (m_vm) m_vm->waitUntilWritten();
        test::waitUntil([&] { return !m_queue.isProcessing() && !m_queue.isPending(SyncService::kAllFilesJobId); },
                        20000);
    }
    // Creates the parent folders too, so a name such as "burst/f0.txt" works. The file is closed
    // on leaving the function, so its content is on disk when the caller uses the path.
    QString file(const QString& name, const QByteArray& content = "alpha beta\n") {
        const QString path = m_dir.filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return path;
    }
    void writeCatalog(const std::string& text) { ConfigHelper::writeConfigContent(m_catalogPath, text); }
    // Built on the first call so that a test can first write catalog.json or change
    // m_readInConstructor; after m_vm.reset() the next call builds a new one from the file as it
    // then is. The listener is added after construction, so m_states holds nothing published while
    // the constructor reads.
    SourceCatalogVm& vm() {
        if (!m_vm) {
            SourceCatalogVm::Dependencies deps;
            deps.catalogPath = m_catalogPath;
            deps.catalogExtensionPoint = &m_points;
            deps.syncService = m_sync.get();
            deps.queue = &m_queue;
            deps.errors = [this](const std::string& message, std::optional<std::string> details) {
                m_errors.emplace_back(message, details);
            };
            // Asked through a function, so a test may create m_search after the view model; until
            // then the answer is null. The tokenizer catalog below is handed over the same way,
            // which lets a test take it away later.
            deps.searchResults = [this] { return m_search.get(); };
            deps.tokenizerCatalog = [this] { return m_tokenizers; };
            deps.readInConstructor = m_readInConstructor;
            m_vm = std::make_unique<SourceCatalogVm>(std::move(deps));
            m_vm->addListener([this](const auto&, const SourceCatalogState& next) { m_states.push_back(next); });
        }
        return *m_vm;
    }
    // Waits for the pending saves first, otherwise it could read a tree from before the last
    // change. It uses m_vm directly, so vm() must have been called before.
    Json disk() {
        m_vm->waitUntilWritten();
        return Json::parse(ConfigHelper::readConfigContent(m_catalogPath));
    }
    // Needs a loaded catalog: before the file is read srcCatalogDto is null.
    std::shared_ptr<LabelCatalogItemDto> root() { return vm().state().srcCatalogDto->rootCatalogItem; }
    std::shared_ptr<FileCatalogItemDto> add(const QString& path) {
        auto entry = std::make_shared<FileCatalogItemDto>(path);
        vm().rootVm()->addChild(entry);
        return entry;
    }
    // createNewElement gets only the entry, so the parent set on it beforehand is what tells where
    // the label goes.
    std::shared_ptr<LabelCatalogItemDto> label(const QString& title, const std::shared_ptr<CatalogItemDto>& parent) {
        auto created = std::make_shared<LabelCatalogItemDto>(title);
        created->parent = parent;
        vm().createNewElement(created);
        return created;
    }
    // The structure flag of each recorded state in order. One structural change shows as true
    // followed by false, so tests compare against {true, false} after clearing m_states.
    std::vector<bool> pulses() const {
        std::vector<bool> flags;
        for (const auto& s : m_states) flags.push_back(s.isTreeStructureChanging);
        return flags;
    }
    // An all-files job that is queued but has not started counts as busy too; without that check a
    // wait could end between two jobs.
    bool queueIdle() const { return !m_queue.isProcessing() && !m_queue.isPending(SyncService::kAllFilesJobId); }

    QTemporaryDir m_dir;
    QString m_catalogPath;
    std::unique_ptr<DatabaseManager> m_db;
    std::unique_ptr<SyncService> m_sync;
    IsolateFunctionQueue m_queue;
    SourceCatalogExtensionPoints m_points;
    std::shared_ptr<RecordingCatalogListener> m_listener;
    // Empty but not null: a null pointer stands for a tokenizer catalog that is not loaded yet,
    // and then removing an entry throws.
    std::shared_ptr<const TokenizerCatalogDto> m_tokenizers = std::make_shared<TokenizerCatalogDto>();
    std::unique_ptr<SearchItemsProvider> m_search;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_errors;
    std::unique_ptr<SourceCatalogVm> m_vm;
    std::vector<SourceCatalogState> m_states;
    // Read only when vm() builds the view model, so changing it later has no effect on one that
    // exists.
    bool m_readInConstructor = true;
};

TEST_F(SourceCatalogVmTest, LoadsTheFileOrFallsBackToADefaultTree) {
    {
        SCOPED_TRACE("no file: default tree, no error, nothing written until the first change");
        EXPECT_TRUE(vm().ready().isFinished());
        EXPECT_FALSE(vm().state().isLoading);
        EXPECT_EQ(root()->title, "root");
        EXPECT_FALSE(root()->children.has_value());
        EXPECT_TRUE(m_errors.empty());
        EXPECT_FALSE(QFile::exists(m_catalogPath));
        // A default tree of its own: the process-wide default record stays untouched.
        EXPECT_NE(root().get(), SourceCatalogDto::defaultConfig()->rootCatalogItem.get());
    }
    // The next vm() starts from the file again. m_errors is not cleared between the blocks, so the
    // single error expected in the last one also shows that the first two reported none.
    m_vm.reset();
    {
        SCOPED_TRACE("a file with nested entries: map filled, parents set");
        writeCatalog(
            R"({"rootCatalogItem":{"children":[{"children":[{"type":"file","path":"/a/x.txt"}],)"
            R"("type":"label","title":"L"},{"type":"file","path":"/b/y.txt"}],"type":"label","title":"root"}})");
        vm();
        ASSERT_EQ(vm().allFilesMap()->size(), 2);
        auto x = vm().getFileCatalogItemDto("/a/x.txt");
        ASSERT_TRUE(x);
        EXPECT_EQ(std::static_pointer_cast<LabelCatalogItemDto>(x->parent.lock())->title, "L");
        // Children are held by shared pointers and parents by weak ones, so a parent must be
        // locked to be read. From x the way up is L, then the root.
        EXPECT_EQ(x->parent.lock()->parent.lock().get(), root().get());
    }
    m_vm.reset();
    {
        SCOPED_TRACE("not JSON: default tree, status-bar error with details, the bad file kept aside");
        writeCatalog("{ not json");
        vm();
        EXPECT_FALSE(root()->children.has_value());
        ASSERT_EQ(m_errors.size(), 1u);
        EXPECT_EQ(m_errors[0].first, "Error while reading config file");
        EXPECT_TRUE(m_errors[0].second.has_value());
        EXPECT_EQ(ConfigHelper::readConfigContent(m_catalogPath + ".unreadable"), "{ not json");
        // The first change after a failed read writes a new catalog.json with one entry. The copy
        // set aside must survive that save, since it is the only place where the old content
        // remains.
        add(file("new.txt"));
        EXPECT_EQ(disk()["rootCatalogItem"]["children"].size(), 1u);
        EXPECT_EQ(ConfigHelper::readConfigContent(m_catalogPath + ".unreadable"), "{ not json");
    }
}

TEST_F(SourceCatalogVmTest, ReadLaterIsLoadingUntilReadThenReadsOnce) {
    const QString path = file("a.txt");
    writeCatalog(R"({"rootCatalogItem":{"children":[{"type":"file","path":")" + path.toStdString() +
                 R"("}],"type":"label","title":"root"}})");
    m_readInConstructor = false;
    vm();
    EXPECT_TRUE(vm().state().isLoading);
    EXPECT_FALSE(vm().state().srcCatalogDto);
    EXPECT_FALSE(vm().ready().isFinished());
    EXPECT_EQ(vm().allFilesMap(), nullptr) << "unread is not empty";
    EXPECT_THROW(vm().rootVm(), Error);

    vm().read();
    EXPECT_FALSE(vm().state().isLoading);
    ASSERT_TRUE(vm().ready().isFinished());
    // The future hands out the very tree that the state holds, not a copy, so whoever waits on it
    // sees later changes too.
    EXPECT_EQ(vm().ready().result(), vm().state().srcCatalogDto);
    ASSERT_TRUE(vm().allFilesMap());
    EXPECT_TRUE(vm().allFilesMap()->contains(path));
    // Read once: a second call keeps the tree in memory, changes made since included.
    const auto tree = vm().state().srcCatalogDto;
    // Makes the tree in memory differ from the one first read: reading the file again would give
    // another tree object, and the pointer comparison below would notice.
    add(file("b.txt"));
    vm().read();
    EXPECT_EQ(vm().state().srcCatalogDto, tree);
    EXPECT_EQ(vm().allFilesMap()->size(), 2);
}

TEST_F(SourceCatalogVmTest, AddingAFileSavesMapsSyncsNotifiesAndPulses) {
    const QString path = file("a.txt");
    vm();
    m_states.clear();
    auto entry = add(path);
    EXPECT_EQ(root()->children->back().get(), entry.get());
    EXPECT_EQ(entry->parent.lock().get(), root().get());
    EXPECT_EQ(vm().getFileCatalogItemDto(path).get(), entry.get());
    EXPECT_EQ(m_listener->added, 1);
    EXPECT_EQ(pulses(), (std::vector<bool>{true, false}));
    EXPECT_EQ(disk()["rootCatalogItem"]["children"][0]["path"], path.toStdString());

    // The job's callback notifies the entry's view model, found by path.
    auto member = vm().catalogItemsFamily().read(std::make_shared<FileCatalogItemDto>(path));
    int notified = 0;
    // The listener also keeps this view model alive until the callback comes; one that nobody
    // listens to is disposed after a short while.
    member->addListener([&] { ++notified; });
    ASSERT_TRUE(test::waitUntil([&] { return notified > 0 && queueIdle(); }, 20000));
    EXPECT_TRUE(FileRepositoryManager(m_db->db()).readFileByPath(path).has_value());

    // A catalogued path: the exception's text, nothing written, nothing queued, nothing published.
    QFile::remove(m_catalogPath);
    m_states.clear();
    try {
        add(path);
        FAIL() << "a duplicate was added";
    } catch (const FileAlreadyExistsException& e) {
        EXPECT_EQ(std::string(e.what()), "File already exists in catalog: " + path.toStdString());
    }
    // The file was deleted before the refused call, and any save would create it again. Waiting
    // for pending saves first makes its absence proof that none was queued. Other tests here check
    // for "nothing written" in the same way.
    vm().waitUntilWritten();
    EXPECT_FALSE(QFile::exists(m_catalogPath));
    EXPECT_TRUE(queueIdle());
    EXPECT_TRUE(m_states.empty());
    EXPECT_EQ(root()->children->size(), 1u);
}

TEST_F(SourceCatalogVmTest, RemovingALabelDropsItsFilesAndTheyCanComeBack) {
    vm();
    auto group = label("group", root());
    const QString a = file("a.txt"), b = file("b.txt");
    auto ea = std::make_shared<FileCatalogItemDto>(a);
    auto eb = std::make_shared<FileCatalogItemDto>(b);
    vm().catalogItemsFamily().read(group)->addChild(ea);
    vm().catalogItemsFamily().read(group)->addChild(eb);
    // Lets the jobs from the two additions finish, so that the missing database record checked
    // further down comes from the removal and not from a job that had yet to run.
    ASSERT_TRUE(test::waitUntil([&] { return queueIdle(); }, 20000));
    vm().setSelectedOnly(ea);
    m_states.clear();
    m_search = std::make_unique<SearchItemsProvider>(std::make_shared<SearchWorker>(m_db->path()));
    // No search has run; the selected hit is only a mark in the results state that clearing must
    // visibly wipe.
    m_search->selectSearchItem(3);

    vm().catalogItemsFamily().read(group)->remove();
    EXPECT_TRUE(vm().allFilesMap()->isEmpty());
    EXPECT_FALSE(m_search->state().selectedItem.has_value());  // results cleared
    // One state per removed file, then the pulse; the selection is cleared last.
    ASSERT_GE(m_states.size(), 5u);
    // With two files under the label, states 0 and 1 belong to the files, 2 and 3 are the pulse,
    // and the cleared selection needs at least a fifth.
    EXPECT_FALSE(m_states[0].isTreeStructureChanging);
    EXPECT_FALSE(m_states[1].isTreeStructureChanging);
    EXPECT_TRUE(m_states[2].isTreeStructureChanging);
    EXPECT_FALSE(m_states[3].isTreeStructureChanging);
    EXPECT_TRUE(m_states.back().selectedCatalogDtos.empty());
    EXPECT_FALSE(m_states.back().selectedFileCatalogDto);
    EXPECT_EQ(m_listener->removed.size(), 3u);  // both files, then the label
    // The saved root may either lack the children field or hold an empty list; both count as an
    // empty tree.
    EXPECT_FALSE(disk()["rootCatalogItem"].contains("children") && !disk()["rootCatalogItem"]["children"].empty());
    ASSERT_TRUE(test::waitUntil([&] { return queueIdle(); }, 20000));
    EXPECT_FALSE(FileRepositoryManager(m_db->db()).readFileByPath(a).has_value());

    // Adding a path that the map still held would throw FileAlreadyExistsException, so this also
    // shows that the removal let go of it.
    add(a);
    EXPECT_EQ(vm().allFilesMap()->size(), 1);

    // The root cannot be removed.
    EXPECT_THROW(vm().rootVm()->remove(), std::logic_error);
}

TEST_F(SourceCatalogVmTest, TheAllFilesJobSyncsTheMapAsItIsWhenTheJobStarts) {
    vm();
    const QString kept = file("kept.txt", "walrus\n"), gone = file("gone.txt"), later = file("later.txt", "narwhal\n");
    add(kept);
    auto removed = add(gone);
    ASSERT_TRUE(test::waitUntil([&] { return queueIdle(); }, 20000));
    // A job runs while the removal queues the all-files job, and a file is added before that job starts: the
    // job's copy of the map is taken on this thread when it starts, so it holds the later file and not the gone one.
    m_sync->syncCatalogItemInBackground(vm().getFileCatalogItemDto(kept), m_queue, std::nullopt, {});
    vm().catalogItemsFamily().read(removed)->remove();
    // Guards the setup: had the all-files job already started here, the file added next would come
    // too late for its copy of the map and the checks below would say nothing about it.
    ASSERT_TRUE(m_queue.isPending(SyncService::kAllFilesJobId));
    add(later);
    ASSERT_TRUE(test::waitUntil([&] { return queueIdle(); }, 20000));
    FileRepositoryManager files(m_db->db());
    EXPECT_TRUE(files.readFileByPath(kept).has_value());
    EXPECT_TRUE(files.readFileByPath(later).has_value());
    EXPECT_FALSE(files.readFileByPath(gone).has_value());
}

TEST_F(SourceCatalogVmTest, RemovalBeforeTheTokenizerCatalogIsLoadedChangesNothing) {
    const QString path = file("a.txt");
    vm();
    auto entry = add(path);
    // Waits for the save of the addition, so the comparison at the end is against a settled file.
    const Json before = disk();
    m_tokenizers = nullptr;
    m_states.clear();
    EXPECT_THROW(vm().catalogItemsFamily().read(entry)->remove(), std::logic_error);
    // The refusal has to come before the first change. Tree, map, states, saved file and listener
    // are each checked, because a removal stopped halfway would leave them disagreeing with one
    // another.
    EXPECT_EQ(root()->children->size(), 1u);
    EXPECT_TRUE(vm().allFilesMap()->contains(path));
    EXPECT_TRUE(m_states.empty());
    EXPECT_EQ(disk(), before);
    EXPECT_TRUE(m_listener->removed.empty());
}

TEST_F(SourceCatalogVmTest, MovingPutsTheEntryLastAndRefusesCycles) {
    vm();
    auto first = label("first", root());
    auto second = label("second", root());
    auto inner = label("inner", first);
    auto entry = add(file("a.txt"));

    EXPECT_TRUE(vm().moveCatalogItem(entry, second));
    EXPECT_EQ(second->children->back().get(), entry.get());
    EXPECT_EQ(entry->parent.lock().get(), second.get());
    EXPECT_EQ(root()->children->size(), 2u);
    // The root now holds first and second, so index 1 is second and the moved file is its only
    // child.
    EXPECT_EQ(disk()["rootCatalogItem"]["children"][1]["children"][0]["path"], entry->path.toStdString());

    QFile::remove(m_catalogPath);
    m_states.clear();
    struct Refused {
        const char* what;
        std::shared_ptr<CatalogItemDto> entry, target;
    };
    // After the move above, the entry already sits under second, and inner is a child of first.
    // Putting first under itself or under inner would cut that branch off from the root and close
    // a loop of parents; the root has no parent to be taken from.
    for (const Refused& r : {Refused{"same parent", entry, second}, Refused{"into itself", first, first},
                             Refused{"into its own subtree", first, inner}, Refused{"the root", root(), second}}) {
        SCOPED_TRACE(r.what);
        EXPECT_FALSE(vm().moveCatalogItem(r.entry, r.target));
    }
    vm().waitUntilWritten();
    EXPECT_FALSE(QFile::exists(m_catalogPath));
    EXPECT_TRUE(m_states.empty());
    // A refused move must leave the parent links alone as well, not only the file and the
    // published states.
    EXPECT_EQ(inner->parent.lock().get(), first.get());
    EXPECT_EQ(first->parent.lock().get(), root().get());

    // "Move to root" on a top-level entry changes nothing.
    ZvActions::moveCatalogItemToRoot(vm(), first);
    vm().waitUntilWritten();
    EXPECT_FALSE(QFile::exists(m_catalogPath));
    // Unlike first, inner sits one level down, so here the action does move it, and it lands last
    // among the root's children.
    ZvActions::moveCatalogItemToRoot(vm(), inner);
    EXPECT_EQ(root()->children->back().get(), inner.get());
}

// Only labels hold entries: moved onto a file, an entry goes right after that file, under the file's label.
TEST_F(SourceCatalogVmTest, MovingOntoAFilePlacesTheEntryBesideIt) {
    vm();
    auto first = label("first", root());
    auto inner = label("inner", root());
    auto a = add(file("a.txt"));
    auto b = add(file("b.txt"));
    ASSERT_TRUE(vm().moveCatalogItem(a, first));
    // Names the children of an entry in order, by file name when the JSON form has a path and
    // otherwise by title. It reads the list without a check, so the parent must have one.
    const auto titles = [](const std::shared_ptr<CatalogItemDto>& parent) {
        std::vector<std::string> out;
        for (const auto& child : *parent->children) {
            const Json json = child->toJson();
            out.push_back(json.contains("path")
                              ? QFileInfo(QString::fromStdString(json["path"])).fileName().toStdString()
                              : std::string(json["title"]));
        }
        return out;
    };
    // `parent` is where the entry must end up, which differs from `target` because the target is a
    // file.
    struct Move {
        const char* what;
        std::shared_ptr<CatalogItemDto> entry, target, parent;
        std::vector<std::string> children;  // of `parent` afterwards
    };
    // Each case starts from the result of the one before. First holds a; b onto a gives a, b. For
    // a onto b, a is taken out first, which shifts b from index 1 to 0, and a goes in at 1: b, a.
    // Then inner goes in right after b: b, inner, a.
    for (const Move& m : {Move{"a file onto a file under another label", b, a, first, {"a.txt", "b.txt"}},
                          Move{"a file onto the file after it", a, b, first, {"b.txt", "a.txt"}},
                          Move{"a label onto a file", inner, b, first, {"b.txt", "inner", "a.txt"}}}) {
        SCOPED_TRACE(m.what);
        EXPECT_TRUE(vm().moveCatalogItem(m.entry, m.target));
        EXPECT_EQ(titles(m.parent), m.children);
        EXPECT_EQ(m.entry->parent.lock().get(), m.parent.get());
        EXPECT_FALSE(m.target->children.has_value()) << "the file took a child";
    }
    // Index 0 is the label first, the only entry left at the top once a, b and inner have moved
    // into it.
    const Json written = disk()["rootCatalogItem"]["children"][0];
    ASSERT_EQ(written["children"].size(), 3u);
    for (const Json& child : written["children"]) EXPECT_FALSE(child.contains("children")) << child.dump();

    QFile::remove(m_catalogPath);
    // Landing beside a means landing inside first, so moving first onto a would put the label into
    // itself. The last two fields stay empty because the loop does not read them.
    for (const Move& r :
         {Move{"a file onto itself", a, a, {}, {}}, Move{"a label beside a file it holds", first, a, {}, {}}}) {
        SCOPED_TRACE(r.what);
        EXPECT_FALSE(vm().moveCatalogItem(r.entry, r.target));
    }
    vm().waitUntilWritten();
    EXPECT_FALSE(QFile::exists(m_catalogPath));
    EXPECT_EQ(titles(first), (std::vector<std::string>{"b.txt", "inner", "a.txt"}));
}

// A catalog.json that nests entries under a file (written by an older version) loads with them beside that file, in
// order, with a warning for each such file, and is written back so.
TEST_F(SourceCatalogVmTest, EntriesNestedUnderAFileLoadBesideIt) {
    // In this tree /x holds /y and L, and /y in turn holds /z; /w follows /x at the top. Each file
    // is followed by what it held, depth first, which gives /x, /y, /z, L, /w.
    writeCatalog(R"({"rootCatalogItem":{"children":[{"children":[{"children":[{"type":"file","path":"/z"}],)"
                 R"("type":"file","path":"/y"},{"type":"label","title":"L"}],"type":"file","path":"/x"},)"
                 R"({"type":"file","path":"/w"}],"type":"label","title":"root"}})");
    test::LogCapture logs;
    vm();
    std::vector<std::string> order;
    for (const auto& child : *root()->children) {
        // Files have a path and labels only a title, so the title is the fallback; that is how L
        // gets into the list.
        order.push_back(child->toJson().value("path", child->toJson().value("title", "")));
        EXPECT_EQ(child->parent.lock().get(), root().get());
        EXPECT_FALSE(child->children.has_value()) << child->toString();
    }
    EXPECT_EQ(order, (std::vector<std::string>{"/x", "/y", "/z", "L", "/w"}));
    // The four paths; the label L is an entry of the tree but not of the file map.
    EXPECT_EQ(vm().allFilesMap()->size(), 4);
    const auto warnings = logs.find("vm_source_catalog", "readFromFile() {");
    ASSERT_EQ(warnings.size(), 2u) << "one for /x, one for /y";
    for (const LogRecord& r : warnings) EXPECT_EQ(r.level, Level::WARNING) << r.message;
    EXPECT_EQ(disk()["rootCatalogItem"]["children"].size(), 5u);
    EXPECT_FALSE(disk()["rootCatalogItem"]["children"][0].contains("children"));
}

// An entry of an unknown kind shows as the label "Unknown type" with its children, takes no new entries, keeps its
// title, and is written back as read.
TEST_F(SourceCatalogVmTest, AnEntryOfAnUnknownKindIsKeptAsRead) {
    const std::string smart = R"({"type":"smart","query":"x","children":[{"type":"file","path":"/s"}]})";
    writeCatalog(R"({"rootCatalogItem":{"children":[)" + smart +
                 R"(,{"type":"file","path":"/f"}],"type":"label","title":"root"}})");
    vm();
    auto unknown = (*root()->children)[0];
    auto f = (*root()->children)[1];
    // The file inside the unknown entry is still catalogued: it is found by path like any other.
    ASSERT_TRUE(vm().getFileCatalogItemDto("/s"));
    EXPECT_EQ(std::static_pointer_cast<LabelCatalogItemDto>(unknown)->title, "Unknown type");

    auto member = vm().catalogItemsFamily().read(unknown);
    member->modify();
    EXPECT_FALSE(member->isEditing()) << "its title is not its own";
    // The move is accepted even though the order ends as it began: f already stood right after the
    // unknown entry, and beside it is where it is put.
    EXPECT_TRUE(vm().moveCatalogItem(f, unknown));
    EXPECT_EQ(root()->children->back().get(), f.get()) << "placed beside it";
    EXPECT_EQ(unknown->children->size(), 1u);
    // Compared as text, so the query field and the order of the fields must come through the save
    // unchanged, along with the nested file.
    EXPECT_EQ(disk()["rootCatalogItem"]["children"][0].dump(), smart);
}

TEST_F(SourceCatalogVmTest, SelectingFilesAndLabels) {
    vm();
    auto a = add(file("a.txt"));
    auto b = add(file("b.txt"));
    auto group = label("group", root());
    m_search = std::make_unique<SearchItemsProvider>(std::make_shared<SearchWorker>(m_db->path()));
    m_search->selectSearchItem(7);
    int searchStates = 0;
    // Added after hit 7 was selected, so the count starts at 0 and grows only through the
    // selections made in the catalog.
    m_search->addListener([&](const auto&, const SearchResultsState&) { ++searchStates; });
    const int addedBefore = m_listener->added;

    vm().setSelectedOnly(a);
    EXPECT_EQ(vm().state().selectedFileCatalogDto.get(), a.get());
    EXPECT_EQ(searchStates, 1);  // republished, hit 7 kept
    EXPECT_EQ(m_search->state().selectedItem, 7);
    m_states.clear();
    // Entries are compared by path rather than by address, so selecting an equal copy is no change
    // and publishes no state.
    vm().setSelectedOnly(std::make_shared<FileCatalogItemDto>(a->path));  // the same file, as a copy
    EXPECT_TRUE(m_states.empty());

    vm().setSelectedOnly(group);
    EXPECT_EQ(vm().state().selectedCatalogDto.get(), group.get());
    EXPECT_EQ(vm().state().selectedFileCatalogDto.get(), a.get());  // the viewer keeps its file
    vm().setSelectedOnly(a);  // the viewed file again: the results are not republished
    EXPECT_EQ(searchStates, 1);
    vm().setSelectedOnly(b);
    EXPECT_EQ(searchStates, 2);
    // The listener hears of selections as well: no entry is added between the two readings, yet
    // the count rises by 3.
    EXPECT_EQ(m_listener->added, addedBefore + 3);
    // Unlike selecting a label, this also gives up the viewed file.
    vm().unselectAll();
    EXPECT_TRUE(vm().state().selectedCatalogDtos.empty());
    EXPECT_FALSE(vm().state().selectedFileCatalogDto);
}

TEST_F(SourceCatalogVmTest, LabelsArePlacedRenamedAndExpanded) {
    vm();
    auto placeholder = std::make_shared<LabelCatalogItemDto>("");
    placeholder->parent = root();
    m_states.clear();
    vm().setModifyingElement({placeholder, "key"});
    EXPECT_EQ(pulses(), (std::vector<bool>{true, false}));
    EXPECT_TRUE(vm().creatingOrEditingCatalogItem().has_value());
    vm().cancelCreatingElementIfExists();
    EXPECT_FALSE(vm().creatingOrEditingCatalogItem().has_value());
    vm().setModifyingElement({placeholder, "key"});
    // Creating an element also ends the pending edit of the placeholder, without a call to cancel
    // it.
    auto named = label("named", root());
    EXPECT_FALSE(vm().creatingOrEditingCatalogItem().has_value());
    // The new label is the first child on disk, so the placeholder with its empty title was not
    // saved ahead of it.
    EXPECT_EQ(disk()["rootCatalogItem"]["children"][0]["title"], "named");

    auto member = vm().catalogItemsFamily().read(named);
    int notified = 0;
    member->addListener([&] { ++notified; });
    member->modify();
    EXPECT_TRUE(member->isEditing());
    // The title is changed on the entry itself and reaches the file through save(), which keeps
    // the surrounding spaces. Expanding, below, is written without a call to save().
    named->title = "  spaced  ";
    member->save();
    EXPECT_FALSE(member->isEditing());
    EXPECT_EQ(disk()["rootCatalogItem"]["children"][0]["title"], "  spaced  ");
    member->setExpanded(true);
    EXPECT_EQ(disk()["rootCatalogItem"]["children"][0]["exp"], true);
    // The calls to modify, save and setExpanded come to three notifications in all.
    EXPECT_EQ(notified, 3);
}

TEST_F(SourceCatalogVmTest, FamilyMembersLiveWhileListenedTo) {
    vm();
    auto entry = add(file("a.txt"));
    ASSERT_TRUE(test::waitUntil([&] { return queueIdle(); }, 20000));
    // The condition is never true, so this simply lets events run for the whole time. A view model
    // that the finished job's callback looked up is gone by then and cannot disturb the log count
    // below.
    test::waitUntil([] { return false; }, 50);
    {
        test::LogCapture logs;
        auto once = vm().catalogItemsFamily().read(entry);
        once->notifyListeners();
        EXPECT_EQ(logs.find("vm_source_catalog", " CatalogItemVm.notifyListeners() ").size(), 1u);
        // Disposal does not wait for the last pointer: `once` still holds the object, but with no
        // listener it is disposed and the family forgets it.
        EXPECT_TRUE(test::waitUntil([&] { return once->isDisposed(); }, 2000));
        EXPECT_FALSE(vm().catalogItemsFamily().contains(entry));
    }
    auto listened = vm().catalogItemsFamily().read(entry);
    const int id = listened->addListener([] {});
    test::waitUntil([] { return false; }, 50);
    // The same wait as before, but now a listener is attached and keeps the view model in use;
    // removing it below is what lets the disposal happen.
    EXPECT_FALSE(listened->isDisposed());
    // A copy of the entry (as a background job hands it back) finds the same view model.
    EXPECT_EQ(vm().catalogItemsFamily().read(std::make_shared<FileCatalogItemDto>(entry->path)).get(), listened.get());
    EXPECT_EQ(std::static_pointer_cast<FileCatalogItemVm>(listened)->fileName(), "a.txt");
    listened->removeListener(id);
    EXPECT_TRUE(test::waitUntil([&] { return listened->isDisposed(); }, 2000));

    // Folder entries have no view model of their own, so asking the family for one throws and
    // names the type.
    auto folder = std::make_shared<FolderCatalogItemDto>("/f", std::vector<QString>{}, std::nullopt, false);
    try {
        vm().catalogItemsFamily().read(folder);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "Unsupported Catalog Item FolderCatalogItemDto");
    }
}

TEST_F(SourceCatalogVmTest, SavesAreSerialAndTheNewestTreeStays) {
    vm();
    // Shared between this thread and the reader, hence atomic.
    std::atomic<bool> done{false};
    std::atomic<bool> regressed{false};
    std::atomic<int> reads{0};
    // Reads the file while the burst goes on: every read is a whole tree, never older than one read before.
    std::thread reader([&] {
        // The burst only adds files, so the number of children may never fall. A drop, say from 40
        // to 39, would mean that an older tree was written over a newer one.
        std::size_t last = 0;
        while (!done) {
            try {
                // Only a missing file is tolerated, as none exists before the first save. A
                // half-written one would fail to parse, and that exception would leave the thread
                // and end the whole run.
                const Json json = Json::parse(ConfigHelper::readConfigContent(m_catalogPath));
                const auto& children = json["rootCatalogItem"];
                const std::size_t count = children.contains("children") ? children["children"].size() : 0;
                if (count < last) regressed = true;
                last = count;
                ++reads;
            } catch (const ConfigNotFoundError&) {
            }
        }
    });
    std::vector<QString> paths;
    // All files are made beforehand so that the additions follow one another closely and their
    // saves pile up.
    for (int i = 0; i < 100; ++i) paths.push_back(file(QString("burst/f%1.txt").arg(i)));
    for (const QString& path : paths) add(path);
    // The reader is stopped only after the last save, so it watches the whole burst. It is joined
    // before the first ASSERT, since returning with the thread still running would terminate the
    // program.
    vm().waitUntilWritten();
    done = true;
    reader.join();
    EXPECT_FALSE(regressed);
    const Json saved = disk();
    ASSERT_EQ(saved["rootCatalogItem"]["children"].size(), 100u);
    EXPECT_EQ(saved["rootCatalogItem"]["children"][99]["path"], paths.back().toStdString());
}

TEST_F(SourceCatalogVmTest, DroppedFilesFoldersAndDuplicates) {
    vm();
    const QString a = file("a.txt"), b = file("b.txt"), c = file("c.txt");
    QDir().mkpath(m_dir.filePath("folder"));
    add(a);
    add(b);
    QStringList messages;
    // An empty drop must not bring up a message.
    ZvActions::addDroppedFileToCatalog(
        {}, [&](const QString& m) { messages << m; }, vm());
    EXPECT_TRUE(messages.isEmpty());
    // One drop mixes two known files, a folder and a new file. The refused ones do not stop c from
    // being added, and all of them are reported in one message, with the known files in the order
    // of the drop: b, then a.
    ZvActions::addDroppedFileToCatalog(
        {b, m_dir.filePath("folder"), c, a}, [&](const QString& m) { messages << m; }, vm());
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0], "File(s) already exist: b.txt, a.txt\nFolders cannot be added to the catalog: folder");
    EXPECT_TRUE(vm().allFilesMap()->contains(c));
    EXPECT_FALSE(vm().allFilesMap()->contains(m_dir.filePath("folder")));
    EXPECT_EQ(vm().allFilesMap()->size(), 3);
}

TEST(ZvActionsOpen, OpensExistingFilesThroughTheLauncherOnly) {
    QTemporaryDir dir;
    // A name with a space and characters that a shell would interpret; it must reach the launcher
    // as a plain path.
    const QString path = dir.filePath("a b;$(x).txt");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    std::vector<QUrl> opened;
    // Stands in for the desktop's opener: it records the address and reports success, so the test
    // starts no program.
    const auto launcher = [&](const QUrl& url) {
        opened.push_back(url);
        return true;
    };
    ZvActions::openFileInExternalAppAction(std::nullopt, launcher);
    EXPECT_TRUE(opened.empty());
    test::LogCapture logs;
    ZvActions::openFileInExternalAppAction(dir.filePath("missing.txt"), launcher);
    EXPECT_TRUE(opened.empty());
    // A missing file is reported in the log and never gets to the launcher.
    EXPECT_EQ(logs.find("actions", "Could not open file: ").size(), 1u);
    ZvActions::openFileInExternalAppAction(path, launcher);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(path));
    // Turning the address back into a path gives the same name, so no character was lost or
    // changed by the encoding.
    EXPECT_EQ(opened[0].toLocalFile(), path);
}

}  // namespace
}  // namespace mivra
