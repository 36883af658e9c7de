#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTemporaryDir>

#include "services/single_instance.h"

using namespace mivra;

namespace {

QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A runtime folder, a configuration folder and a temporary folder of one test. TMPDIR points into the test, so the
// private fallback folder is the test's too.
struct SingleInstanceTest : ::testing::Test {
    QTemporaryDir home;
    QString runtime;
    QString config;
    QString temp;
    QByteArray savedTmp;

    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        runtime = home.filePath("runtime");
        config = home.filePath("config");
        temp = home.filePath("tmp");
        for (const QString& folder : {runtime, config, temp}) ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);
        savedTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(temp));
    }
    void TearDown() override {
        if (savedTmp.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", savedTmp);
    }

    // Where the lock goes: in the configuration folder.
    QString configLockPath() const { return SingleInstance(runtime, config).lockPath(); }
};

// Something planted at the lock path by someone else: a link to a file of the user's, a second name of it, a pipe.
TEST_F(SingleInstanceTest, ThingPlantedAtTheLockPathIsNeverWrittenAndTheGuardStillHolds) {
    struct Case {
        const char* name;
        std::function<void(const QString& lock, const QString& victim)> plant;
    };
    const std::vector<Case> cases = {
        {"symlink", [](const QString& lock, const QString& victim) { ASSERT_TRUE(QFile::link(victim, lock)); }},
        {"hard link",
         [](const QString& lock, const QString& victim) {
             ASSERT_EQ(::link(QFile::encodeName(victim).constData(), QFile::encodeName(lock).constData()), 0);
         }},
        {"pipe", [](const QString& lock, const QString&) {
             ASSERT_EQ(::mkfifo(QFile::encodeName(lock).constData(), 0600), 0);
         }}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString lock = configLockPath();
        const QString victim = home.filePath("victim.txt");
        QFile::remove(lock);
        writeFile(victim, "IMPORTANT DATA");
        c.plant(lock, victim);

        SingleInstance first(runtime, config);
        std::string failure;
        EXPECT_EQ(first.claim(&failure), SingleInstance::Role::first) << failure;
        EXPECT_EQ(contentOf(victim), "IMPORTANT DATA");
        EXPECT_NE(first.lockPath(), lock);

        SingleInstance second(runtime, config);
        EXPECT_EQ(second.claim(), SingleInstance::Role::later);
        QFile::remove(lock);
    }
}

// A runtime folder that is not the user's private one is not used for the socket; when nothing else can be used
// either, the socket goes beside the configuration files. In every case a second start defers to the first and
// finds where it listens.
TEST_F(SingleInstanceTest, UnusableRuntimeFolderFallsBackAndASecondStartStillDefers) {
    struct Case {
        const char* name;
        std::function<QString(SingleInstanceTest&)> runtimeFolder;
        bool blockPrivateFolder;
        // Where the lock is expected: "private" (under TMPDIR) or "config".
        const char* expectedPlace;
    };
    const auto openToOthers = [](SingleInstanceTest& t) {
        const QString folder = t.home.filePath("open-runtime");
        QDir().mkpath(folder);
        ::chmod(QFile::encodeName(folder).constData(), 0755);
        return folder;
    };
    const auto aFile = [](SingleInstanceTest& t) {
        const QString file = t.home.filePath("runtime-file");
        writeFile(file, "x");
        return file;
    };
    const auto notSet = [](SingleInstanceTest&) { return QString(); };
    const std::vector<Case> cases = {
        {"readable by others", openToOthers, false, "private"},
        {"a file", aFile, false, "private"},
        {"not set", notSet, false, "private"},
        {"a file, no private folder either", aFile, true, "config"},
        {"readable by others, no private folder either", openToOthers, true, "config"},
        {"not set, no private folder either", notSet, true, "config"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(temp).removeRecursively();
        QDir().mkpath(temp);
        if (c.blockPrivateFolder) {
            // A file where the private folder would be made.
            for (const QString& name : QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
                QFile::remove(QDir(temp).filePath(name));
            writeFile(QDir(temp).filePath("mivra-runtime-" + QString::number(::geteuid())), "in the way");
        }
        const QString folder = c.runtimeFolder(*this);

        SingleInstance first(folder, config);
        std::string failure;
        ASSERT_EQ(first.claim(&failure), SingleInstance::Role::first) << failure;
        EXPECT_EQ(first.lockPath(), QFileInfo(config).canonicalFilePath() + "/instance.lock");
        const QString socketFolder = QFileInfo(first.socketPath()).absolutePath();
        if (!folder.isEmpty()) {
            EXPECT_NE(socketFolder, QFileInfo(folder).absoluteFilePath());
        }
        if (std::string(c.expectedPlace) == "config")
            EXPECT_EQ(socketFolder, QFileInfo(config).canonicalFilePath());
        else
            EXPECT_TRUE(socketFolder.startsWith(QFileInfo(temp).canonicalFilePath() + "/"))
                << socketFolder.toStdString();

        SingleInstance second(folder, config);
        EXPECT_EQ(second.claim(), SingleInstance::Role::later);
        EXPECT_EQ(second.lockPath(), first.lockPath());
        EXPECT_EQ(second.socketPath(), first.socketPath());
    }
}

// The private folder the guard makes for itself is the user's alone.
TEST_F(SingleInstanceTest, PrivateFallbackFolderIsMadeForTheUserAlone) {
    SingleInstance first(QString(), config);
    ASSERT_EQ(first.claim(), SingleInstance::Role::first);
    struct stat info {};
    ASSERT_EQ(::lstat(QFile::encodeName(QFileInfo(first.socketPath()).absolutePath()).constData(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// The usual case: the configuration folder holds the lock, whose file holds the pid of the first and where it
// listens, in the user's runtime folder.
TEST_F(SingleInstanceTest, ConfigurationFolderHoldsTheLockAndTheRuntimeFolderTheSocket) {
    SingleInstance first(runtime, config);
    ASSERT_EQ(first.claim(), SingleInstance::Role::first);
    EXPECT_EQ(first.lockPath(), QFileInfo(config).canonicalFilePath() + "/instance.lock");
    EXPECT_EQ(QFileInfo(first.socketPath()).absolutePath(), QFileInfo(runtime).canonicalFilePath());
    EXPECT_EQ(contentOf(first.lockPath()),
              QByteArray::number(qint64(::getpid())) + "\n" + QFile::encodeName(first.socketPath()) + "\n");
    SingleInstance second(runtime, config);
    EXPECT_EQ(second.claim(), SingleInstance::Role::later);
}

// The same folder through another path (a link to it) and with another runtime folder, or none: the same lock, so
// the later start defers and reaches the first where it listens.
TEST_F(SingleInstanceTest, AnotherPathToTheFolderOrAnotherRuntimeFolderStillDefers) {
    SingleInstance first(runtime, config);
    ASSERT_EQ(first.claim(), SingleInstance::Role::first);
    const QString link = home.filePath("config-link");
    ASSERT_TRUE(QFile::link(config, link));
    const QString otherRuntime = home.filePath("other-runtime");
    ASSERT_TRUE(QDir().mkpath(otherRuntime));
    ::chmod(QFile::encodeName(otherRuntime).constData(), 0700);
    struct Case {
        const char* name;
        QString runtimeFolder;
        QString configFolder;
    };
    for (const Case& c :
         {Case{"a link to the folder", runtime, link}, Case{"another runtime folder", otherRuntime, config},
          Case{"no runtime folder, through the link", QString(), link + "/"},
          Case{"another spelling", runtime, config + "/./"}}) {
        SCOPED_TRACE(c.name);
        SingleInstance later(c.runtimeFolder, c.configFolder);
        EXPECT_EQ(later.claim(), SingleInstance::Role::later);
        EXPECT_EQ(later.socketPath(), first.socketPath());
        QLocalSocket socket;
        socket.connectToServer(later.socketPath());
        EXPECT_TRUE(socket.waitForConnected(2000)) << socket.errorString().toStdString();
    }
}

}  // namespace
