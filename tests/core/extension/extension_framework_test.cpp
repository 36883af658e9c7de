/*
 * These tests cover how extensions store their settings, how they hook into the viewer and the
 * catalog, and how they are activated. The persistence tests work on real files in a temporary
 * folder and collect reported errors in a vector. Listeners and extensions append to a log owned
 * by the test, so the order of calls can be compared as a list. The registry test holds the
 * promises behind the activations and thereby decides when, and in which order, they finish or
 * fail.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <QPromise>

#include "base/config/config_test_support.h"
#include "core/extension/extension_persistence_service.h"
#include "core/extension/extension_points.h"
#include "core/extension/extension_registry.h"
#include "providers/app_providers.h"
#include "support/test_support.h"

using namespace mivra;
using namespace mivra::test;

namespace {

// The id becomes the file name, tokenizer.config.json, in the "extensions" folder.
const Owner kTokenizer{"tokenizer", "Tokenizer"};

class ExtensionPersistenceServiceTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::vector<std::string> reported;
    // Members are built in the order they are declared, so the folder and the vector exist before
    // the service that uses them. The callback keeps only the error text and drops its second
    // argument.
    ExtensionPersistenceService service{dir.path(),
                                        [this](const std::string& e, const std::string&) { reported.push_back(e); }};
    QString path = dir.path() + "/extensions/tokenizer.config.json";
};

TEST_F(ExtensionPersistenceServiceTest, MissingAndBlankFilesReadAsNoneAndWritesCreateTheFolder) {
    AllLevelsCapture log("extension_persistence_service");
    // No file is a normal state: the read gives no value and leaves a FINE line, but reports no
    // error.
    EXPECT_FALSE(service.readJson(kTokenizer));
    EXPECT_TRUE(log.has("FINE ExtensionPersistenceService.readJson() file not found: " + path.toStdString()));
    EXPECT_EQ(service.filePath(kTokenizer), path);
    // The "extensions" folder does not exist yet, so this write has to create it. An empty object
    // is written as "{}" without a line break.
    EXPECT_EQ(service.writeJson(kTokenizer, Json::object()), path);
    EXPECT_EQ(readFile(path), "{}");
    // "b" is put before "a" on purpose: the file must keep the order of insertion and not sort the
    // keys.
    EXPECT_EQ(service.writeJson(kTokenizer, Json{{"b", 1}, {"a", {1.5, nullptr}}}), path);
    EXPECT_EQ(readFile(path), "{\n  \"b\": 1,\n  \"a\": [\n    1.5,\n    null\n  ]\n}");
    EXPECT_EQ(service.readJson(kTokenizer)->dump(), R"({"b":1,"a":[1.5,null]})");
    // Only objects are written: anything else would be set aside by the next read.
    for (const Json& notAnObject : {Json(), Json::array(), Json("text")}) {
        SCOPED_TRACE(notAnObject.dump());
        EXPECT_THROW(service.writeJson(kTokenizer, notAnObject), ConfigFormatError);
        // The refused write must not have touched the file, so the object written before is still
        // read back.
        EXPECT_EQ(service.readJson(kTokenizer)->dump(), R"({"b":1,"a":[1.5,null]})");
    }
    // A file holding only white space counts as missing. It is neither reported nor moved aside,
    // unlike the broken contents in the next test.
    writeFile(path, "\n");
    EXPECT_FALSE(service.readJson(kTokenizer));
    EXPECT_TRUE(reported.empty());
    EXPECT_FALSE(QFile::exists(path + ".unreadable"));
}

TEST_F(ExtensionPersistenceServiceTest, AFileThatIsNotAJsonObjectIsReportedKeptAsideAndReadAsNone) {
    QDir().mkpath(dir.path() + "/extensions");
    // Two of these are valid JSON but not objects, one is cut off, and one has the byte 0xff,
    // which is not valid UTF-8, inside a string. They must all end the same way.
    for (const char* content : {"[1, 2]", "{\"a\": ", "\"text\"", "{\"a\": \"\xff\"}"}) {
        SCOPED_TRACE(content);
        reported.clear();
        QFile::remove(path + ".unreadable");  // an older copy is kept, the new one would take the next number
        writeFile(path, content);
        EXPECT_FALSE(service.readJson(kTokenizer));
        ASSERT_EQ(reported.size(), 1u);
        // The copy is compared byte for byte, so the user's content survives even where it cannot
        // be decoded.
        EXPECT_EQ(readFile(path + ".unreadable"), QByteArray(content));
    }
    // Nested far deeper than any tokenizer file, it is refused before anything recurses through it.
    const QByteArray deep = "{\"a\": " + QByteArray(50000, '[') + QByteArray(50000, ']') + "}";
    reported.clear();
    QFile::remove(path + ".unreadable");
    writeFile(path, deep);
    // The brackets balance, 50000 each way, so it is the depth and not the syntax that gets this
    // text refused.
    EXPECT_FALSE(service.readJson(kTokenizer));
    EXPECT_EQ(reported.size(), 1u);
    EXPECT_EQ(readFile(path + ".unreadable"), deep);

    writeFile(path, "[]");
    reported.clear();
    service.readJson(kTokenizer);
    // The message names the extension's id, which tells the user whose settings were set aside.
    EXPECT_EQ(reported, std::vector<std::string>{"Expected JSON object for extension tokenizer"});

    // A record that cannot be built from the object is handled the same way.
    writeFile(path, R"({"version": 1})");
    reported.clear();
    // The text is a valid object, so it reaches the converter. A ConfigFormatError thrown there is
    // turned into a report and an empty result and does not reach the caller.
    auto typed = service.readTyped<int>(kTokenizer, [](const Json& j) -> int {
        if (!j["version"].is_string()) throw ConfigFormatError("bad version");
        return 1;
    });
    EXPECT_FALSE(typed);
    EXPECT_EQ(reported, std::vector<std::string>{"bad version"});
    // The previous file was moved aside, so this one is new. With nothing thrown, the converter's
    // value comes back as it is.
    writeFile(path, R"({"version": "1"})");
    EXPECT_EQ(service.readTyped<int>(kTokenizer, [](const Json&) { return 7; }), 7);
}

TEST_F(ExtensionPersistenceServiceTest, AFileThatCannotBeReadIsKeptAsideLikeABadOne) {
    QDir().mkpath(dir.path() + "/extensions");
    writeFile(path, R"({"kept": true})");
    const auto all = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::WriteOther |
                     QFile::ExeOther | QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup;
    // When the test runs as root, the child below continues as another user. It needs access to
    // both folders, and moving a file takes write permission on the folder, not on the file.
    // QTemporaryDir gives access to the owner only.
    ASSERT_TRUE(QFile::setPermissions(dir.path(), all) && QFile::setPermissions(dir.path() + "/extensions", all));
    // With no permission bits left, opening the file fails even for its owner, as long as that is
    // not root.
    ASSERT_TRUE(QFile::setPermissions(path, QFile::Permissions()));
    // Root reads every file, so the read runs in a child that gives up root first.
    GTEST_FLAG_SET(death_test_style, "fast");
    // What the child adds to the vector stays in its own memory, so it checks that itself and
    // passes the verdict on as its exit code: 2 when root could not be given up, 1 when a check
    // failed, 0 when all held. _exit() skips destructors, so the child does not delete the
    // temporary folder the parent still needs.
    EXPECT_EXIT(
        {
            if (::geteuid() == 0 && ::setuid(65534) != 0) ::_exit(2);
            const bool none = !service.readJson(kTokenizer);
            const bool movedAside = QFile::exists(path + ".unreadable") && !QFile::exists(path);
            ::_exit(none && reported.size() == 1 && movedAside ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // Moving the file kept its empty permissions, so reading has to be allowed again before the
    // content can be compared.
    ASSERT_TRUE(QFile::setPermissions(path + ".unreadable", QFile::ReadOwner | QFile::WriteOwner));
    EXPECT_EQ(readFile(path + ".unreadable"), R"({"kept": true})");
}

// One class serves both listener interfaces. It writes to the test's vector by reference, so the
// vector has to outlive the listener.
class RecordingListener : public ViewerLifecycleListener, public CatalogChangeListener {
public:
    explicit RecordingListener(std::vector<std::string>& log, std::string name) : m_log(log), m_name(std::move(name)) {}
    QFuture<void> onInit(std::shared_ptr<DynamicListViewerContext>) override { return QtFuture::makeReadyFuture(); }
    QFuture<void> onBeforeLoad() override { return QtFuture::makeReadyFuture(); }
    QFuture<void> onLoadedLines(const std::vector<std::shared_ptr<ParagraphLineCacheEntry>>&) override {
        return QtFuture::makeReadyFuture();
    }
    void onPruneCache(const std::set<int64_t>&) override {}
    void onClearCache() override {}
    // The point describes itself at the moment of the call, so the entry shows whether its lists
    // were still filled. m_point must be set before the point is disposed.
    void onDispose() override { m_log.push_back("dispose:" + m_name + ":" + m_point->toString()); }
    // The entry is made first and then the hook runs, still inside the catalog's walk over its
    // listeners.
    void onCatalogItemAdded() override {
        m_log.push_back("added:" + m_name);
        if (onAdded) onAdded();
    }
    void onCatalogItemRemoved(const std::shared_ptr<CatalogItemDto>&) override { m_log.push_back("removed:" + m_name); }
    // Not owned, and left null by the catalog tests, which never dispose a listener.
    TextViewerExtensionPoint* m_point = nullptr;
    std::function<void()> onAdded;

private:
    std::vector<std::string>& m_log;
    std::string m_name;
};

TEST(ExtensionPointsTest, DisposeTellsEveryListenerBeforeAnyListIsEmptied) {
    std::vector<std::string> log;
    TextViewerExtensionPoint point;
    auto a = std::make_shared<RecordingListener>(log, "a");
    auto b = std::make_shared<RecordingListener>(log, "b");
    a->m_point = b->m_point = &point;
    point.registerLifecycleListener(a);
    point.registerLifecycleListener(b);
    point.registerToolbarWidget([](QWidget*) { return nullptr; });
    point.registerPointerIntentHandler([](const PointerIntentRequest&) { return PointerIntentResult::ignored; });
    // toString() has no count for context menu providers, so they are checked separately after
    // dispose().
    point.registerContextMenuProvider([](const TextViewerContextMenuRequest&) { return std::nullopt; });
    // Without a position, the widget is counted among those stacked above the viewer.
    point.registerStackedWidgetWithPaintContext([](QWidget*, const std::shared_ptr<PaintContext>&) { return nullptr; });
    const std::string full =
        "TextViewerExtensionPoint(lifecycleListeners=2, toolbarWidgets=1, stackedWidgetsAbove=0, "
        "stackedWidgetsBelow=0, stackedWidgetsAboveWithPaintContext=1, stackedWidgetsBelowWithPaintContext=0, "
        "pointerIntentHandlers=1)";
    EXPECT_EQ(point.toString(), full);
    point.dispose();
    // Both entries show two listeners. Had the point removed "a" right after telling it, the text
    // recorded by "b" would say lifecycleListeners=1.
    EXPECT_EQ(log, (std::vector<std::string>{"dispose:a:" + full, "dispose:b:" + full}));
    EXPECT_TRUE(point.contextMenuProviders().empty());
    // The lists are empty by now, so a second dispose() tells nobody twice.
    point.dispose();
    EXPECT_EQ(log.size(), 2u);
}

TEST(ExtensionPointsTest, CatalogNotificationsAndChangesDuringAWalk) {
    std::vector<std::string> log;
    SourceCatalogExtensionPoints catalog;
    catalog.notifyCatalogItemRemoved(nullptr);  // no listeners: nothing
    auto a = std::make_shared<RecordingListener>(log, "a");
    catalog.registerCatalogChangeListener(a);
    // The test keeps no pointer to "b", so the catalog must hold the listener itself for the
    // entries below to appear.
    catalog.registerCatalogChangeListener(std::make_shared<RecordingListener>(log, "b"));
    catalog.notifyCatalogItemAdded();
    catalog.notifyCatalogItemRemoved(nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"added:a", "added:b", "removed:a", "removed:b"}));
    // The hook registers a listener while the catalog is walking the list. The walk must fail with
    // an error instead of going on over a list that has changed under it.
    a->onAdded = [&] { catalog.registerCatalogChangeListener(std::make_shared<RecordingListener>(log, "c")); };
    EXPECT_THROW(catalog.notifyCatalogItemAdded(), ConcurrentModificationError);
}

TEST(ExtensionPointsTest, TheFirstPersistenceServiceStays) {
    // This is the instance shared by the whole process, so the test needs it to have no
    // persistence service yet and leaves "/first" registered behind it. The registry test uses an
    // ExtensionPoints of its own.
    ExtensionPoints& points = extensionPoints();
    EXPECT_EQ(&points, &extensionPoints());
    auto first = std::make_shared<ExtensionPersistenceService>("/first");
    points.registerPersistenceService(first);
    points.registerPersistenceService(std::make_shared<ExtensionPersistenceService>("/second"));
    EXPECT_EQ(points.persistence(), first);
}

struct FakeParagraph : VisibleParagraph {
    int64_t lineIndex() const override { return 3; }
    QRectF rect() const override { return {0, 10, 100, 12}; }
};
// It offers one paragraph from the start, so an empty result can only come from the missing box.
struct FakeSource : SliverParahraphHelper {
    std::optional<QRectF> box;
    std::optional<QRectF> scrollViewBox() const override { return box; }
    std::vector<std::shared_ptr<const VisibleParagraph>> getVisibleParagraphs(QSizeF) const override {
        return {std::make_shared<FakeParagraph>()};
    }
};

TEST(ExtensionPointsTest, ThePainterRecordsTheVisibleParagraphsOnlyOnceTheScrollViewHasABox) {
    auto source = std::make_shared<FakeSource>();
    auto context = std::make_shared<PaintContext>();
    PluginPainterWrapper painter(source, context);
    EXPECT_TRUE(context->paragraphs.empty());
    EXPECT_FALSE(context->renderBox);
    // There is a paragraph to record but no box yet, so the context stays empty. The QPainter is
    // null, so painting here may record but not draw.
    painter.paint(nullptr, {100, 100});
    EXPECT_TRUE(context->paragraphs.empty());
    source->box = QRectF(0, 0, 100, 100);
    painter.paint(nullptr, {100, 100});
    ASSERT_EQ(context->paragraphs.size(), 1u);
    EXPECT_EQ(context->paragraphs[0]->lineIndex(), 3);
    EXPECT_EQ(context->renderBox, QRectF(0, 0, 100, 100));
}

// Activation returns the future of a promise the test keeps, so the test decides when it ends and
// whether it fails.
class TestExtension : public Extension {
public:
    TestExtension(QString id, std::shared_ptr<QPromise<void>> promise, std::vector<std::string>& log)
        : m_id(std::move(id)), m_promise(std::move(promise)), m_log(log) {}
    QString id() const override { return m_id; }
    QString name() const override { return "Name " + m_id; }
    QFuture<void> activate(const ExtensionContext& context) override {
        m_log.push_back("activate:" + context.owner->id + ":" + context.owner->name);
        return m_promise->future();
    }

private:
    QString m_id;
    std::shared_ptr<QPromise<void>> m_promise;
    std::vector<std::string>& m_log;
};
// It adds nothing but a type of its own, which the lookup by type needs to tell the two extensions
// apart.
class OtherExtension : public TestExtension {
    using TestExtension::TestExtension;
};

TEST(ExtensionRegistryTest, ActivatesAllThenFailsWithTheFirstFailure) {
    std::vector<std::string> log;
    ExtensionPoints points;
    ExtensionRegistry registry(points);
    EXPECT_FALSE(registry.extensionOfType<TestExtension>());
    // With nothing registered there is nothing to wait for, so the future is finished at once.
    EXPECT_TRUE(registry.activateExtensions().isFinished());

    auto p1 = std::make_shared<QPromise<void>>(), p2 = std::make_shared<QPromise<void>>();
    p1->start();
    p2->start();
    registry.registerExtension(std::make_shared<TestExtension>("my ext!", p1, log));
    registry.registerExtension(std::make_shared<OtherExtension>("tokenizer", p2, log));
    EXPECT_EQ(registry.extensionOfType<OtherExtension>(), registry.extensions()[1]);
    // OtherExtension is a TestExtension as well, so two registered objects fit by inheritance; the
    // one registered first is expected.
    EXPECT_EQ(registry.extensionOfType<TestExtension>(), registry.extensions()[0]);

    QFuture<void> all = registry.activateExtensions();
    // Both were started before either finished. The owner's id has the blank and the exclamation
    // mark of "my ext!" replaced by underscores, while the name is passed on unchanged.
    EXPECT_EQ(log, (std::vector<std::string>{"activate:my_ext_:Name my ext!", "activate:tokenizer:Name tokenizer"}));
    // The extension registered second fails while the first is still pending, so the failure is
    // known early but must not end the common future.
    p2->setException(std::make_exception_ptr(Error("second failed")));
    p2->finish();
    EXPECT_FALSE(all.isFinished());  // waits for the first one too
    p1->finish();
    ASSERT_TRUE(waitUntil([&] { return all.isFinished(); }));
    // waitForFinished() throws the stored exception again, with its type kept. FAIL() covers the
    // case that nothing is thrown.
    try {
        all.waitForFinished();
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "second failed");
    }
}

}  // namespace
