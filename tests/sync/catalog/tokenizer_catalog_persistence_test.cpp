// The tokenizer catalog holder over a real extension file, a real data.db and the real job queue.
#include <QDir>
#include <QSignalSpy>

#include "core/extension/extension_persistence_service.h"
#include "sync/catalog/tokenizer_catalog_persistence.h"
#include "sync/sync_service/sync_test_support.h"

namespace mivra::test {
namespace {

// Runs the catalog holder with its real neighbours and checks each change in four places: the
// holder's state, the extension file on disk, the sync records in the database and the calls made
// to the viewer. A change goes through the holder, which writes the file, signals it and, where
// ranges are concerned, queues a sync job. Checks made before waitIdle see what the call itself
// did, those after it what the job did. The fake viewer stands in for the outline target: it logs
// each configure call in order, with an empty entry for a null record, and takes over its key as
// the current one.
class FakeController : public TokenOutlineTarget {
public:
    std::optional<QString> shownFilePath() const override { return shown; }
    std::optional<QString> currentTokenizerKey() const override { return current; }
    void configure(std::shared_ptr<const TokenizerRecordDto> record) override {
        configured.push_back(record ? std::optional(record->tokenKey) : std::nullopt);
        current = record ? std::optional(record->tokenKey) : std::nullopt;
    }
    std::optional<QString> shown;
    std::optional<QString> current;
    std::vector<std::optional<QString>> configured;
};

class TokenizerCatalogPersistenceTest : public SyncFixture {
protected:
    // The base set-up comes first, as the folder and the range repository used here are its
    // members. The holder reads its file before it gets a viewer.
    void SetUp() override {
        SyncFixture::SetUp();
        m_configFolder = m_dir.filePath("config");
        m_service = std::make_shared<ExtensionPersistenceService>(m_configFolder);
        makeHolder(*m_ranges);
        m_holder->read(tokenizerOwner());
        m_holder->setMainTokenController(m_controller);
    }
    // Replaces the holder and the spy on it, so a test can start over on the same files or with
    // another range repository. The new holder has read nothing and has no viewer: the caller must
    // call read before using it.
    void makeHolder(RangeRepositoryManager& ranges) {
        TokenizerCatalogPersistence::Dependencies deps;
        deps.persistence = [this] { return m_service; };
        // This class has an m_service of its own, the extension file service, which hides the
        // base's sync service; hence the qualified name.
        deps.syncService = SyncFixture::m_service.get();
        deps.queue = &m_queue;
        deps.ranges = &ranges;
        // The map is fetched through a call and shared, not copied, so files a test adds after
        // set-up are seen.
        deps.catalogFiles = [this] { return std::shared_ptr<const CatalogFilesMap>(m_files); };
        deps.reportError = [this](const std::string& error, const std::string&) { m_reported.push_back(error); };
        m_holder = std::make_unique<TokenizerCatalogPersistence>(std::move(deps));
        m_published = std::make_unique<QSignalSpy>(m_holder.get(), &ChangeNotifier::changed);
    }
    // The file as written, or none.
    std::optional<Json> written() {
        // Goes to the disk and not through the holder or its service, so it shows what was really
        // written.
        QFile file(m_service->filePath(*tokenizerOwner()));
        if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
        return Json::parse(file.readAll().toStdString());
    }
    // The key is the same whatever the splitters, so saving the result again replaces the
    // definition instead of adding a second one.
    TokenizerRecordDto words(Json splitters = Json::array({" "})) {
        return customTokenizer("words_ml", "string_splitter",
                               Json{{"splitters", std::move(splitters)}, {"isMultiline", true}});
    }
    // Syncs `name` with words_ml selected for it and waits for the job.
    std::shared_ptr<FileCatalogItemDto> fileWithWords(const QString& name) {
        // The definition is saved before the file selects its key, so that the sync finds it. On
        // return the queue is idle and the record is in sync, which the tests take as their
        // starting point.
        m_holder->saveCustomTokenizer(words());
        auto entry = addFile(name, sampleText(70000, 1));
        m_holder->selectOrAndAddTokenizerAssociationForFile(entry->path, "words_ml");
        waitIdle();
        return entry;
    }

    QString m_configFolder;
    std::shared_ptr<ExtensionPersistenceService> m_service;
    std::unique_ptr<TokenizerCatalogPersistence> m_holder;
    std::unique_ptr<QSignalSpy> m_published;
    std::shared_ptr<FakeController> m_controller = std::make_shared<FakeController>();
    std::vector<std::string> m_reported;
};

TEST_F(TokenizerCatalogPersistenceTest, ReadsOnceAndPublishesDefaults) {
    EXPECT_FALSE(m_holder->state().isLoading);
    // The number of built-in tokenizers; it has to follow when one is added or removed.
    EXPECT_EQ(m_holder->state().defaultTokenizers.size(), 11u);
    EXPECT_TRUE(m_holder->state().customTokenizers.empty());
    // A holder reads once in its life; reading again takes a new holder, as makeHolder gives.
    EXPECT_THROW(m_holder->read(tokenizerOwner()), Error);
}

TEST_F(TokenizerCatalogPersistenceTest, SelectingANewKeySyncsTheFileAndKeepsThreeRecentKeys) {
    auto entry = fileWithWords("a.txt");
    // 1 is the state a finished sync leaves, against kStateDirty for ranges whose definition has
    // changed since.
    EXPECT_EQ(syncRecord(entry->path, "words_ml")->state, 1);
    EXPECT_EQ((*written())["associations"][entry->path.toStdString()]["selectedTokenizerKey"], "words_ml");

    for (const char* key : {"_lines", "_num_match", "_comma_sep", "_lines"})
        m_holder->selectOrAndAddTokenizerAssociationForFile(entry->path, key);
    waitIdle();
    // Latest first, without repeats, cut to three: after _comma_sep the list is _comma_sep,
    // _num_match, _lines, and choosing _lines again moves it to the front.
    EXPECT_EQ(*m_holder->tokenizerCatalogDto()->recentTokenizerKeys,
              (std::vector<QString>{"_lines", "_comma_sep", "_num_match"}));
    // The file's own keys keep the order in which they were first added and are not cut; the
    // second _lines neither moves nor repeats it.
    EXPECT_EQ(m_holder->getAssociatedTokenizerKeysForFile(entry->path),
              (std::vector<QString>{"words_ml", "_lines", "_num_match", "_comma_sep"}));

    // A path outside the catalog: the key is kept in memory, nothing is selected, written or published.
    const int published = m_published->count();
    const Json before = *written();
    m_holder->selectOrAndAddTokenizerAssociationForFile(path("elsewhere.txt"), "_lines");
    EXPECT_EQ(m_published->count(), published);
    EXPECT_EQ(*written(), before);
    EXPECT_FALSE(m_holder->getSelectedTokenizerKeyForFile(path("elsewhere.txt")));
}

TEST_F(TokenizerCatalogPersistenceTest, ChangedDefinitionMarksRangesStaleAndRefreshesTheViewer) {
    auto entry = fileWithWords("a.txt");
    // Makes words_ml the key the viewer shows, so a change to its definition concerns the viewer.
    m_controller->current = "words_ml";

    // A new title only: no stale marks.
    TokenizerRecordDto retitled = words();
    retitled.title = "Words";
    m_holder->saveCustomTokenizer(retitled);
    EXPECT_EQ(syncRecord(entry->path, "words_ml")->state, 1);
    waitIdle();
    EXPECT_TRUE(m_controller->configured.empty());

    m_holder->saveCustomTokenizer(words(Json::array({","})));
    // Looked at before waiting: the save itself marks the ranges stale, and the queued job then
    // makes them again.
    EXPECT_EQ(syncRecord(entry->path, "words_ml")->state, RangeRepositoryManager::kStateDirty);
    waitIdle();
    EXPECT_EQ(syncRecord(entry->path, "words_ml")->state, 1);
    // The state alone would not show which definition was used, so the stored ranges are compared
    // with ones worked out afresh with the comma.
    EXPECT_EQ(storedRanges(entry->path, "words_ml"), onDemandRanges(words(Json::array({","})), entry->path));
    // Comparing the whole list also shows that the viewer was configured exactly once.
    EXPECT_EQ(m_controller->configured, (std::vector<std::optional<QString>>{"words_ml"}));
    EXPECT_EQ((*written())["customTokenizers"][0]["params"]["splitters"], Json::array({","}));
}

TEST_F(TokenizerCatalogPersistenceTest, FailedSaveLeavesDefinitionFileAndStateAsTheyWere) {
    auto entry = fileWithWords("a.txt");
    const Json before = *written();

    // Stale marks that cannot be written: nothing is written, queued or published.
    {
        // A new database whose tables are not set up here, so writing the stale marks to it fails.
        // The queue, the file and the sync service stay the working ones.
        DatabaseManager broken(m_dir.filePath("broken.db"));
        RangeRepositoryManager brokenRanges(broken, "ranges", "synced_tokenizer_records");
        makeHolder(brokenRanges);
        m_holder->read(tokenizerOwner());
        // Drops signals from the read, so the count below is that of the save alone.
        m_published->clear();
        EXPECT_ANY_THROW(m_holder->saveCustomTokenizer(words(Json::array({","}))));
        EXPECT_EQ(m_holder->getTokenizer("words_ml")->params["splitters"], Json::array({" "}));
        EXPECT_EQ(*written(), before);
        EXPECT_EQ(m_published->count(), 0);
        EXPECT_FALSE(m_queue.isProcessing());
        EXPECT_EQ(syncRecord(entry->path, "words_ml")->state, 1);
        // The holder has a pointer to brokenRanges, which ends with this block, so it has to go
        // first.
        m_holder.reset();
        broken.close();
    }

    // The file cannot be replaced (a folder stands where it goes): the definitions stay as they were.
    makeHolder(*m_ranges);
    m_holder->read(tokenizerOwner());
    m_published->clear();
    // The holder has already read the file, so only the write meets the folder that now takes its
    // place.
    QFile::remove(m_service->filePath(*tokenizerOwner()));
    ASSERT_TRUE(QDir().mkpath(m_service->filePath(*tokenizerOwner())));
    EXPECT_ANY_THROW(m_holder->saveCustomTokenizer(words(Json::array({","}))));
    EXPECT_EQ(m_holder->getTokenizer("words_ml")->params["splitters"], Json::array({" "}));
    // A definition under a new key is held to the same rule: after the failed write it must not be
    // left in memory.
    EXPECT_ANY_THROW(m_holder->saveCustomTokenizer(customTokenizer("other", "string_splitter", Json::object())));
    EXPECT_FALSE(m_holder->getTokenizer("other"));
    EXPECT_EQ(m_published->count(), 0);
    EXPECT_FALSE(m_queue.isProcessing());
}

TEST_F(TokenizerCatalogPersistenceTest, RemovingATokenizerCleansAssociationsAndItsRanges) {
    auto shared = fileWithWords("a.txt");
    auto alone = addFile("b.txt", sampleText(70000, 2));
    m_holder->selectOrAndAddTokenizerAssociationForFile(alone->path, "words_ml");
    m_holder->selectOrAndAddTokenizerAssociationForFile(shared->path, "_lines");
    // Selects words_ml again after _lines, so that the removal hits the file's selected key while
    // another key remains.
    m_holder->selectOrAndAddTokenizerAssociationForFile(shared->path, "words_ml");
    waitIdle();
    m_controller->current = "words_ml";

    m_holder->removeCustomTokenizer(words());
    // The viewer is given a null record by the removal itself, before the queue has been waited
    // for.
    EXPECT_EQ(m_controller->configured, (std::vector<std::optional<QString>>{std::nullopt}));
    waitIdle();
    EXPECT_EQ(m_holder->getAssociatedTokenizerKeysForFile(shared->path), (std::vector<QString>{"_lines"}));
    // The remaining _lines is not selected in its place; the file is left without a selected key.
    EXPECT_FALSE(m_holder->getSelectedTokenizerKeyForFile(shared->path));
    // This file had no other key, so its whole entry goes rather than staying with an empty list.
    EXPECT_FALSE(m_holder->tokenizerCatalogDto()->associations->contains(alone->path));
    EXPECT_EQ(count("SELECT count(*) FROM synced_tokenizer_records WHERE tokenizer_key = 'words_ml'"), 0);
    // Indexing a JSON object by a missing key gives null, so this holds whether the list was left
    // out or written as null.
    EXPECT_TRUE((*written())["customTokenizers"].is_null());
}

TEST_F(TokenizerCatalogPersistenceTest, RemovingAFilesLastKeyDeletesItsStoredRanges) {
    auto entry = fileWithWords("a.txt");
    // The viewer shows this very file with this very key, the case in which a reconfigure would be
    // most expected.
    m_controller->shown = entry->path;
    m_controller->current = "words_ml";
    m_holder->removeTokenizerAssociationForFile(entry->path, "words_ml");
    EXPECT_FALSE(m_holder->tokenizerCatalogDto()->associations->contains(entry->path));
    EXPECT_TRUE((*written())["associations"].is_null() ||
                !(*written())["associations"].contains(entry->path.toStdString()));
    waitIdle();
    EXPECT_FALSE(syncRecord(entry->path, "words_ml"));
    // The one-file sync carries no callback: the viewer is not reconfigured after it.
    EXPECT_TRUE(m_controller->configured.empty());
    // The file is still in the catalog, so its search index record, kept under a key of its own,
    // outlives the last tokenizer.
    EXPECT_EQ(syncRecord(entry->path, RangeRepositoryManager::kSearchIndexKey)->state, 1);

    // Toggled twice: back where it was, with two writes and two publishes.
    const int published = m_published->count();
    m_holder->toggleOutlineAllTokens();
    m_holder->toggleOutlineAllTokens();
    EXPECT_EQ(m_published->count(), published + 2);
    // Two toggles lead back to the start, so this also shows that outlining is on by default.
    EXPECT_TRUE(m_holder->state().tokenizerCatalogDto->outlineAllTokens);
    // Each write is done before the next change starts, so the file holds the last change.
    EXPECT_EQ((*written())["outlineAllTokens"], true);
    m_holder->toggleOutlineAllTokens();
    EXPECT_EQ((*written())["outlineAllTokens"], false);
    EXPECT_TRUE(m_reported.empty());
}

TEST_F(TokenizerCatalogPersistenceTest, ChangesOfAFileWithoutEntryOrOutsideTheCatalogDoNothing) {
    auto catalogued = fileWithWords("a.txt");
    auto bare = addFile("b.txt", sampleText(100, 3));
    // Outside the catalog, but with an entry: removing its key is refused all the same.
    m_holder->selectOrAndAddTokenizerAssociationForFile(path("elsewhere.txt"), "_lines");
    // The queue has to be idle and the file written before the snapshot, or earlier work would be
    // taken for an effect of the cases below.
    waitIdle();
    const Json before = *written();
    const int published = m_published->count();

    struct Case {
        const char* name;
        std::function<void()> change;
    };
    // The cases run one after another on the same holder. As none may change anything, one
    // snapshot and one count serve them all.
    for (const Case& c :
         {Case{"remove key, not catalogued",
               [&] { m_holder->removeTokenizerAssociationForFile(path("elsewhere.txt"), "_lines"); }},
          Case{"remove key, no entry", [&] { m_holder->removeTokenizerAssociationForFile(bare->path, "words_ml"); }},
          Case{"unselect, no entry", [&] { m_holder->unselectTokenizerAssociationForFile(bare->path); }},
          Case{"remove entry, no entry", [&] { m_holder->removeFileTokenizerAssociation(bare->path); }}}) {
        SCOPED_TRACE(c.name);
        c.change();
        EXPECT_FALSE(m_queue.isProcessing());
        EXPECT_EQ(m_published->count(), published);
        EXPECT_EQ(*written(), before);
    }
    // The refused removal left the key in memory, and the selection of the catalogued file was not
    // touched.
    EXPECT_EQ(m_holder->getAssociatedTokenizerKeysForFile(path("elsewhere.txt")), (std::vector<QString>{"_lines"}));
    EXPECT_EQ(m_holder->getSelectedTokenizerKeyForFile(catalogued->path), "words_ml");
}

}  // namespace
}  // namespace mivra::test
