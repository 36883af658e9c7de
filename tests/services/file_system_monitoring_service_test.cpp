/*
 * Tests the folder watcher on real files in a temporary directory, with a plain map playing the
 * catalog. The service sees the map through the callbacks of a CatalogFilesView, and editing the
 * map alone tells it nothing: a test then calls changed(), the callback the service subscribed, to
 * make it bring its watched folders in line. File events arrive while the event loop runs, so
 * tests wait for an expected report and then settle, which lets surplus or unwanted reports show
 * up before they are checked. Reported paths collect in heard, which is cleared between the phases
 * of a test.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "services/fakes.h"
#include "services/file_system_monitoring_service.h"
#include "support/test_support.h"

using namespace mivra;

namespace {

struct Watcher : ::testing::Test {
    QTemporaryDir dir;
    // A key with a null value stands for a path the catalog lists without having an item for it.
    std::map<QString, std::shared_ptr<const FileCatalogItemDto>> files;
    std::function<void()> changed;
    int subscriptions = 0;
    std::vector<QString> heard;
    // Declared last and so destroyed first: its callbacks use the members above, and the watched
    // directory is removed only after the service is gone.
    std::unique_ptr<FileSystemMonitoringService> service;

    void SetUp() override {
        CatalogFilesView view;
        view.filePaths = [this] {
            QStringList paths;
            for (const auto& [p, e] : files) paths << p;
            return paths;
        };
        view.contains = [this](const QString& p) { return files.count(p) > 0; };
        // The map is indexed only when the key exists, because indexing a missing key would insert
        // it and put the path into the catalog.
        view.entry = [this](const QString& p) { return files.count(p) ? files[p] : nullptr; };
        // Keeps just the latest callback; the counter is what reveals a second subscription.
        view.subscribe = [this](std::function<void()> f) {
            ++subscriptions;
            changed = std::move(f);
        };
        service = std::make_unique<FileSystemMonitoringService>(view);
        service->addSingleListener([this](const FileCatalogItemDto& e) { heard.push_back(e.path); });
        service->startMonitoring();
    }
    // Makes missing parent folders and replaces the content of an existing file. The file is
    // closed on return, so the content is on disk before the caller goes on.
    QString make(const QString& relative, const QByteArray& content = "one\n") {
        const QString path = dir.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(content);
        return path;
    }
    void catalog(const QString& path) { files[path] = std::make_shared<FileCatalogItemDto>(path); }
    // Waits for the events of what the test just did to arrive.
    void settle() {
        // Several short passes instead of one, since handling an event may queue another. A pass
        // with nothing pending returns early, so this is no fixed waiting time.
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
};

}  // namespace

TEST_F(Watcher, OneWatchPerFolderFollowingTheCatalog) {
    const QString a = make("one/a.txt"), b = make("one/b.txt"), c = make("two/c.txt");
    catalog(a);
    catalog(b);
    catalog(c);
    // SetUp has already started the monitoring; a second start must not subscribe again.
    service->startMonitoring();
    EXPECT_EQ(subscriptions, 1);
    EXPECT_TRUE(service->watchedFolders().isEmpty());  // nothing until the catalog changes
    changed();
    EXPECT_EQ(service->watchedFolders(), QStringList({dir.filePath("one"), dir.filePath("two")}));
    // This was the only catalogued file in its folder, so the folder has to lose its watch too.
    files.erase(c);
    changed();
    EXPECT_EQ(service->watchedFolders(), QStringList({dir.filePath("one")}));
}

TEST_F(Watcher, InPlaceWritesAndRenamedSavesReachTheListener) {
    const QString path = make("f/watched.txt");
    const QString other = make("f/not-catalogued.txt");
    catalog(path);
    changed();

    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("two\n");
    }
    ASSERT_TRUE(test::waitUntil([&] { return !heard.empty(); }));
    // One append may be reported more than once; late reports have to arrive before the list is
    // cleared for the next phase.
    settle();
    const size_t afterWrite = heard.size();
    EXPECT_EQ(heard.back(), path);

    // An editor's save: write a temporary file, then rename it over the watched one.
    const QString temporary = make("f/.watched.txt.tmp", "three\n");
    heard.clear();
    // The rename puts a different file under the same name. A watch on the old file itself would
    // miss it, while a watch on the folder sees the name appear.
    ASSERT_TRUE(std::rename(temporary.toLocal8Bit().constData(), path.toLocal8Bit().constData()) == 0);
    ASSERT_TRUE(test::waitUntil([&] { return !heard.empty(); }));
    EXPECT_EQ(heard, std::vector<QString>{path});
    EXPECT_GE(afterWrite, 1u);

    // A file outside the catalog and a deletion reach nothing.
    heard.clear();
    {
        QFile f(other);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("x");
    }
    ASSERT_TRUE(QFile::remove(path));
    settle();
    EXPECT_TRUE(heard.empty());
}

// A file whose mode bars reading cannot be synced; the mode change that makes it readable again is what lets its
// sync catch up, so mode changes reach the listener like writes (each one once).
TEST_F(Watcher, ModeChangesReachTheListener) {
    const QString path = make("m/watched.txt");
    catalog(path);
    changed();
    const QByteArray native = QFile::encodeName(path);
    // First takes all permissions away, then gives them back, so the change that makes the file
    // unreadable is reported as well as the one that makes it readable.
    for (const mode_t mode : {mode_t(0), mode_t(0644)}) {
        SCOPED_TRACE(mode);
        heard.clear();
        ASSERT_EQ(::chmod(native.constData(), mode), 0);
        ASSERT_TRUE(test::waitUntil([&] { return !heard.empty(); }));
        // A second report of the same change would arrive here and break the exact comparison
        // below.
        settle();
        EXPECT_EQ(heard, std::vector<QString>{path});
    }
}

TEST_F(Watcher, MissingFolderIsRetriedAndCatalogEntryWithoutItemOnlyWarns) {
    const QString path = dir.filePath("later/file.txt");
    catalog(path);
    // The folder does not exist yet, so it cannot be watched. The entry stays in the catalog, and
    // the next changed() tries again.
    changed();
    EXPECT_TRUE(service->watchedFolders().isEmpty());
    make("later/file.txt");
    changed();
    EXPECT_EQ(service->watchedFolders(), QStringList({dir.filePath("later")}));
    files[path] = nullptr;  // a key without an entry
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("x");
    }
    settle();
    EXPECT_TRUE(heard.empty());

    // A second listener replaces the first.
    std::vector<QString> second;
    service->addSingleListener([&](const FileCatalogItemDto& e) { second.push_back(e.path); });
    // Gives the path its item back. No changed() follows, because the folder is already watched
    // and the item is looked up when the event comes.
    catalog(path);
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("y");
    }
    ASSERT_TRUE(test::waitUntil([&] { return !second.empty(); }));
    EXPECT_TRUE(heard.empty());
}

// Each call compares with the values of the call before, not with those given at construction:
// after the flag went to true, going back to false counts as a change. Records are compared by
// address, as a and b hold the same number and still differ.
TEST(CatalogChangeFilter, FiresOnAnotherRecordOrAFlippedFlagOnly) {
    int a = 0, b = 0;
    CatalogChangeFilter filter(&a, false);
    EXPECT_FALSE(filter.changed(&a, false));
    EXPECT_TRUE(filter.changed(&a, true));
    EXPECT_TRUE(filter.changed(&a, false));
    EXPECT_TRUE(filter.changed(&b, false));
    EXPECT_FALSE(filter.changed(&b, false));
}

// Within one inotify instance, two names of one directory lead to the same watch, so the service
// has to map one event to the catalogued paths under either name, and must not end the watch when
// just one of the names is dropped.
TEST_F(Watcher, AFolderUnderTwoNamesReportsEachCataloguedPath) {
    const QString real = make("real/x.txt");
    make("real/y.txt");
    ASSERT_TRUE(QFile::link(dir.filePath("real"), dir.filePath("link")));
    const QString viaLink = dir.filePath("link/y.txt");
    catalog(real);
    catalog(viaLink);
    changed();
    EXPECT_EQ(service->watchedFolders(), QStringList({dir.filePath("link"), dir.filePath("real")}));
    auto append = [](const QString& path) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("more\n");
    };

    append(real);
    append(viaLink);
    // Waits for two reports and then searches for each path, which leaves their order and any
    // repeats open.
    ASSERT_TRUE(test::waitUntil([&] { return heard.size() >= 2; }));
    settle();
    EXPECT_NE(std::find(heard.begin(), heard.end(), real), heard.end());
    EXPECT_NE(std::find(heard.begin(), heard.end(), viaLink), heard.end());

    // Dropping one name keeps the other watched.
    files.erase(viaLink);
    changed();
    EXPECT_EQ(service->watchedFolders(), QStringList({dir.filePath("real")}));
    heard.clear();
    append(real);
    ASSERT_TRUE(test::waitUntil([&] { return !heard.empty(); }));
    EXPECT_EQ(heard.back(), real);
}

TEST_F(Watcher, AFolderMovedAwayReportsNothingUntilWatchedUnderItsNewName) {
    const QString old = make("a/f.txt");
    catalog(old);
    changed();
    ASSERT_EQ(std::rename(dir.filePath("a").toLocal8Bit().constData(), dir.filePath("b").toLocal8Bit().constData()), 0);
    // Lets the service learn of the move before the file is written under its new name. An inotify
    // watch stays with the directory itself and so would go on delivering events after the rename.
    settle();
    const QString moved = dir.filePath("b/f.txt");
    auto append = [](const QString& path) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("more\n");
    };
    // Its events would name the old path, which the catalog still holds.
    append(moved);
    settle();
    EXPECT_TRUE(heard.empty());

    files.erase(old);
    catalog(moved);
    changed();
    EXPECT_EQ(service->watchedFolders(), QStringList({dir.filePath("b")}));
    append(moved);
    ASSERT_TRUE(test::waitUntil([&] { return !heard.empty(); }));
    EXPECT_EQ(heard, std::vector<QString>{moved});
}

TEST_F(Watcher, EventsTheKernelDroppedAreReported) {
    const QString a = make("busy/a.txt"), b = make("busy/b.txt");
    catalog(a);
    catalog(b);
    changed();
    QFile limitFile("/proc/sys/fs/inotify/max_queued_events");
    // A limit that cannot be read becomes 0 and skips the test, as does one so large that filling
    // the queue would take too long.
    const int limit = limitFile.open(QIODevice::ReadOnly) ? limitFile.readAll().trimmed().toInt() : 0;
    if (limit <= 0 || limit > 1000000) GTEST_SKIP() << "inotify queue limit unknown or too large: " << limit;
    test::VerboseLog log("file_system_monitoring_service");
    // Alternating files, so that the kernel cannot merge the events, until its queue overflows.
    const int fa = ::open(a.toLocal8Bit().constData(), O_WRONLY | O_APPEND);
    const int fb = ::open(b.toLocal8Bit().constData(), O_WRONLY | O_APPEND);
    ASSERT_GE(fa, 0);
    ASSERT_GE(fb, 0);
    // Two writes a round make 2000 events more than the queue holds: with a limit of 16384 there
    // are 9192 rounds and 18384 events. The event loop does not run in between.
    for (int i = 0; i < limit / 2 + 1000; ++i) {
        ASSERT_EQ(::write(fa, "x", 1), 1);
        ASSERT_EQ(::write(fb, "y", 1), 1);
    }
    ::close(fa);
    ::close(fb);
    const std::string line = "SEVERE: Error watching directory " + dir.filePath("busy").toStdString() +
                             ": too many events at once, some changes were missed";
    EXPECT_TRUE(test::waitUntil([&] { return log.contains(line); }));
    // The folder is still watched.
    heard.clear();
    {
        // An overflow loses events but not the watch, so a later write must still be reported.
        QFile f(a);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("z");
    }
    EXPECT_TRUE(test::waitUntil([&] { return !heard.empty(); }));
}
