// Starts the real Runner headless in a private HOME, as a user would, and ends it with the interrupt signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "support/test_support.h"

namespace mivra {
namespace {

class RunnerSmokeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_home.isValid()); }

    // Runner with the given arguments; `home` empty unsets HOME.
    void start(const QStringList& arguments, std::optional<QString> home = std::nullopt) {
        QProcessEnvironment environment = test::runnerEnvironment();
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "MIVRA_BACKEND_URL"})
            environment.remove(name);
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        const QString value = home.value_or(m_home.path());
        if (value.isEmpty())
            environment.remove("HOME");
        else
            environment.insert("HOME", value);
        m_runner.setProcessEnvironment(environment);
        m_runner.start(test::buildDir() + "/bin/Runner", arguments);
        ASSERT_TRUE(m_runner.waitForStarted(10000));
    }
    QString logFile() const { return m_home.path() + "/.local/state/mivra/app_log.log"; }
    QString logText() const {
        QFile file(logFile());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    void interruptAndExpectCleanExit() {
        ::kill(pid_t(m_runner.processId()), SIGINT);
        ASSERT_TRUE(m_runner.waitForFinished(10000));
        EXPECT_EQ(m_runner.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(m_runner.exitCode(), 0) << m_runner.readAllStandardError().toStdString();
    }

    QTemporaryDir m_home;
    QProcess m_runner;
};

TEST_F(RunnerSmokeTest, StartsHeadlessLogsAndExitsOnInterrupt) {
    start({"--logLevel=fine"});
    ASSERT_TRUE(test::waitUntil([&] { return logText().contains("main() currentEnvironment="); }, 20000))
        << m_runner.readAllStandardError().toStdString();
    EXPECT_TRUE(QRegularExpression("^FINE: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}(\\d{3})?: main: "
                                   "main\\(\\) currentEnvironment=EndpointEnvironment.production$",
                                   QRegularExpression::MultilineOption)
                    .match(logText())
                    .hasMatch())
        << logText().toStdString();
    EXPECT_EQ(m_runner.state(), QProcess::Running) << "App's start-up returns into the event loop";
    // The database step runs after that line: wait for the data.db it makes in the cache folder.
    EXPECT_TRUE(test::waitUntil([&] { return QFileInfo(m_home.path() + "/.cache/mivra/data.db").isFile(); }, 20000));
    // Configuration loading saves the settings on every start, with the first-run flag cleared.
    const QString settings = m_home.path() + "/.config/mivra/general.json";
    EXPECT_TRUE(test::waitUntil(
        [&] {
            QFile file(settings);
            return file.open(QIODevice::ReadOnly) && file.readAll().startsWith("{\n  \"isFirstRun\": false,\n");
        },
        20000))
        << settings.toStdString();
    EXPECT_TRUE(test::waitUntil(
        [&] { return logText().contains(": main: initializeConfigs() autoReportErrors=true\n"); }, 20000))
        << logText().toStdString();
    // Every start refreshes the tokenizer editor's sample in the configuration folder from the shipped asset.
    QFile asset(test::sourceDir() + "/assets/samples/text_file_tokenizer_sample.txt");
    ASSERT_TRUE(asset.open(QIODevice::ReadOnly));
    const QByteArray sample = asset.readAll();
    EXPECT_TRUE(test::waitUntil(
        [&] {
            QFile copy(m_home.path() + "/.config/mivra/text_file_tokenizer_sample.txt");
            return copy.open(QIODevice::ReadOnly) && copy.readAll() == sample;
        },
        20000));
    interruptAndExpectCleanExit();
}

// The interrupt, the terminate signal (which a desktop session sends at logout) and the hang-up (the end of the
// terminal session Runner was started from) all end the process in order:
// exit code 0, the database closed with no write-ahead log left behind, general.json whole.
TEST_F(RunnerSmokeTest, SignalsEndTheProcessInOrder) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        QFile::remove(logFile());  // the previous run's lines
        start({"--logLevel=fine"});
        const QString settings = m_home.path() + "/.config/mivra/general.json";
        ASSERT_TRUE(
            test::waitUntil([&] { return logText().contains("initializeConfigs() autoReportErrors="); }, 20000));
        // A job still running at the signal keeps its own connection, whose log SQLite recovers at the next start;
        // what is checked here is the process's own close, so the start's jobs are let finish first.
        ASSERT_TRUE(test::waitUntil(
            [&] { return logText().contains("Task done: checkAndOptimizeSearchFtsTableInBackground"); }, 20000))
            << logText().toStdString();
        // A build without a web address has no update feed: one INFO line, and no periodic check that fails.
        if (QString(MIVRA_WEBSITE_URL).isEmpty()) {
            EXPECT_TRUE(test::waitUntil(
                [&] { return logText().contains("No update feed is configured: the periodic update checks are off"); },
                10000));
        }
        // Headless, the hot key cannot be grabbed: expected, so a warning and no error.
        EXPECT_TRUE(test::waitUntil(
            [&] { return logText().contains("WARNING: ") && logText().contains("The Show/Hide hot key"); }, 10000));
        ::kill(pid_t(m_runner.processId()), signal);
        ASSERT_TRUE(m_runner.waitForFinished(10000));
        EXPECT_EQ(m_runner.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(m_runner.exitCode(), 0);
        EXPECT_FALSE(QFileInfo::exists(m_home.path() + "/.cache/mivra/data.db-wal"));
        QFile file(settings);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        EXPECT_FALSE(logText().contains("SEVERE")) << logText().toStdString();
        EXPECT_TRUE(text.startsWith("{\n  \"isFirstRun\": false,") && text.trimmed().endsWith("}"))
            << text.toStdString();
    }
}

// The index and the log hold the text of the user's files: after a start over a tree an older version left readable
// by everyone (0755 folders, 0644 files), the three folders and every file in them are the user's alone, data.db's
// journals included.
TEST_F(RunnerSmokeTest, TheFoldersAndFilesAreTheUsersAloneAfterAStart) {
    const QString home = m_home.path();
    const auto make = [](const QString& path, unsigned mode, bool folder) {
        if (folder) {
            ASSERT_TRUE(QDir().mkpath(path));
        } else {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("old line\n");
        }
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
    };
    make(home + "/.config/mivra", 0755, true);
    make(home + "/.config/mivra/extensions", 0755, true);
    make(home + "/.config/mivra/notes.txt", 0644, false);
    make(home + "/.cache/mivra", 0755, true);
    make(home + "/.local/state/mivra", 0755, true);
    make(logFile(), 0644, false);
    start({"--logLevel=fine"});
    ASSERT_TRUE(test::waitUntil(
        [&] { return logText().contains("Task done: checkAndOptimizeSearchFtsTableInBackground"); }, 20000))
        << logText().toStdString();
    ASSERT_TRUE(QFileInfo::exists(home + "/.cache/mivra/data.db-wal"));  // the UI thread's connection is open
    const auto modeOf = [](const QString& path) {
        struct stat info {};
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? unsigned(info.st_mode & 07777) : 07777u;
    };
    int files = 0;
    for (const char* folder : {"/.config/mivra", "/.cache/mivra", "/.local/state/mivra"}) {
        EXPECT_EQ(modeOf(home + folder), 0700u) << folder;
        QDirIterator it(home + folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            EXPECT_EQ(modeOf(path), it.fileInfo().isDir() ? 0700u : 0600u) << path.toStdString();
            ++files;
        }
    }
    EXPECT_GE(files, 8) << "general.json, catalog.json, data.db and its journals, the log, ...";
    interruptAndExpectCleanExit();
}

TEST_F(RunnerSmokeTest, FailedStartUpStepIsLoggedAndTheProcessLivesOn) {
    // A file where the cache folder belongs makes opening the database fail.
    ASSERT_TRUE(QDir(m_home.path()).mkpath(".cache"));
    QFile blocker(m_home.path() + "/.cache/mivra");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    start({});
    ASSERT_TRUE(test::waitUntil([&] { return logText().contains("SEVERE: "); }, 20000))
        << m_runner.readAllStandardError().toStdString();
    EXPECT_TRUE(logText().contains(": error_handler: Exception: ")) << logText().toStdString();
    EXPECT_TRUE(logText().contains("\nstackTrace:#0 ")) << logText().toStdString();
    EXPECT_EQ(m_runner.state(), QProcess::Running);
    interruptAndExpectCleanExit();
}

// Without any display Qt would abort with a core dump; Runner says why in one line and ends before App runs.
TEST_F(RunnerSmokeTest, WithoutADisplayOneLineSaysWhy) {
    QProcessEnvironment environment = test::runnerEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) environment.remove(name);
    environment.insert("HOME", m_home.path());
    m_runner.setProcessEnvironment(environment);
    m_runner.start(test::buildDir() + "/bin/Runner", {});
    ASSERT_TRUE(m_runner.waitForFinished(20000));
    EXPECT_EQ(m_runner.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_runner.exitCode(), 1);
    EXPECT_EQ(QString::fromUtf8(m_runner.readAllStandardError()).trimmed(),
              "Mivra is not started: no display to show the window on: DISPLAY is not set (QT_QPA_PLATFORM=offscreen "
              "runs it without a window)");
    EXPECT_FALSE(QFileInfo::exists(logFile()));
}

TEST_F(RunnerSmokeTest, DefaultLevelWritesNoFineLines) {
    start({});
    ASSERT_TRUE(test::waitUntil([&] { return QFileInfo::exists(logFile()); }, 20000));
    interruptAndExpectCleanExit();
    EXPECT_FALSE(logText().contains("FINE: ")) << logText().toStdString();
}

TEST_F(RunnerSmokeTest, StartUpErrorsEndWithExitCodeOne) {
    struct Case {
        QStringList arguments;
        std::optional<QString> home;
        const char* message;
    };
    const Case cases[] = {
        {{"--logLevel=VERBOSE"}, std::nullopt, "\"VERBOSE\" is not a log level"},
        {{"--logLevel="}, std::nullopt, "\"\" is not a log level"},
        {{"--logLevel=VERBOSE", "--logLevel=FINE"}, std::nullopt, "\"VERBOSE\" is not a log level"},
        {{}, QString(""), "HOME environment variable not set on Linux."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        start(c.arguments, c.home);
        ASSERT_TRUE(m_runner.waitForFinished(20000));
        EXPECT_EQ(m_runner.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(m_runner.exitCode(), 1);
        const QString errors = QString::fromUtf8(m_runner.readAllStandardOutput());
        EXPECT_TRUE(errors.contains("Error setting up app: ")) << errors.toStdString();
        EXPECT_TRUE(errors.contains(c.message)) << errors.toStdString();
        EXPECT_TRUE(errors.contains("\n#0 ")) << "with the stack trace: " << errors.toStdString();
        EXPECT_FALSE(QFileInfo::exists(logFile()));
    }
}

}  // namespace
}  // namespace mivra
