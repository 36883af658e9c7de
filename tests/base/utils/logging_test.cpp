/*
 * Checks how log records become lines, how paths are shortened for them, how the level is read
 * from the arguments, and how logging is set up for the process and for worker threads. Formatting
 * and parsing are tested as plain functions. The set-up tests write to real files in a temporary
 * folder and read them back. Log file and root level outlive a test, so a fixture points them at
 * harmless values afterwards.
 */
#include "base/utils/logging.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <ctime>
#include <thread>

#include "base/utils/error.h"
#include "support/full_file_system.h"
#include "support/log_capture.h"

namespace mivra {
namespace {

// Builds the time from local calendar fields, so the expected text does not depend on the
// machine's time zone. std::tm counts years from 1900 and months from 0, and tm_isdst = -1 lets
// mktime work out daylight saving. A time_t holds whole seconds here, so the microseconds are
// added afterwards.
std::chrono::system_clock::time_point localTime(int year, int month, int day, int hour, int minute, int second,
                                                int micros) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::microseconds(micros);
}

// Gives an empty string if the file cannot be opened. A check that some text is absent would then
// pass too, so pair it with one for text that must be there.
std::string readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

// The fraction has three digits when the microseconds are a multiple of 1000, otherwise six: 5000
// gives .005 and 417 gives .000417. If either an error or a stack trace is set, both parts are
// written, with "null" for the absent one.
TEST(LogLineTest, Formats) {
    struct Case {
        const char* name;
        std::string prefix;
        Level level;
        int micros;
        std::optional<std::string> error;
        std::optional<std::string> stack;
        std::string expected;
    };
    const Case cases[] = {
        {"plain with microseconds", "", Level::INFO, 123456, {}, {}, "INFO: 2025-03-04 09:05:07.123456: main: hello"},
        {"whole milliseconds", "", Level::INFO, 123000, {}, {}, "INFO: 2025-03-04 09:05:07.123: main: hello"},
        {"zero fraction", "", Level::FINE, 0, {}, {}, "FINE: 2025-03-04 09:05:07.000: main: hello"},
        {"one microsecond", "", Level::SEVERE, 1, {}, {}, "SEVERE: 2025-03-04 09:05:07.000001: main: hello"},
        {"worker prefix",
         "isolate:",
         Level::INFO,
         417,
         {},
         {},
         "isolate:INFO: 2025-03-04 09:05:07.000417: main: hello"},
        {"error only",
         "",
         Level::SEVERE,
         0,
         "boom",
         {},
         "SEVERE: 2025-03-04 09:05:07.000: main: hello, Error: boom \nstackTrace:null"},
        {"stack only",
         "",
         Level::SEVERE,
         0,
         {},
         "#0 a\n#1 b\n",
         "SEVERE: 2025-03-04 09:05:07.000: main: hello, Error: null \nstackTrace:#0 a\n#1 b\n"},
        {"error and stack", "", Level::SHOUT, 5000, "boom", "#0 a",
         "SHOUT: 2025-03-04 09:05:07.005: main: hello, Error: boom \nstackTrace:#0 a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogRecord record{c.level, localTime(2025, 3, 4, 9, 5, 7, c.micros), "main", "hello", c.error, c.stack};
        EXPECT_EQ(logging::formatLogLine(record, c.prefix), c.expected);
    }
}

// Paths reach INFO lines: a long one is cut to its start and its end (the file's name), whole characters only, and
// no control character of a name can start a line of its own.
TEST(LogPathTest, LongPathsAreCutAndControlCharactersReplaced) {
    // 1008 bytes before the file name is added.
    const std::string longFolder = "/home/u/" + std::string(1000, 'f');
    const struct {
        std::string path;
        std::string expected;  // empty: only the properties below are checked
    } cases[] = {
        {"/home/u/notes.txt", "/home/u/notes.txt"},
        {"/tmp/a\nINFO: forged", "/tmp/a?INFO: forged"},
        {longFolder + "/notes.txt", ""},
        {"/home/u/" + std::string(400, '\xc3') + "/n.txt", ""},  // bytes that begin characters, none ending one
        {"/home/\xc3\xa9" + std::string(2000, 'e') + "\xc3\xa9/\xc3\xa9t\xc3\xa9.txt", ""},
    };
    for (const auto& c : cases) {
        const std::string cut = logPath(c.path);
        SCOPED_TRACE(cut);
        if (!c.expected.empty()) {
            EXPECT_EQ(cut, c.expected);
        }
        // The 3 extra bytes are the dots that mark the cut.
        EXPECT_LE(cut.size(), kLoggedPathBytes + 3);
        // Shorter paths may be logged whole, so dots and matching ends are required only above
        // this size.
        if (c.path.size() > kLoggedPathBytes + 3) {
            // Six bytes cover "/home/", and at the other end they still hold whole characters in
            // these samples.
            EXPECT_EQ(cut.substr(0, 6), c.path.substr(0, 6));
            EXPECT_EQ(cut.substr(cut.size() - 6), c.path.substr(c.path.size() - 6));
            EXPECT_NE(cut.find("..."), std::string::npos);
        }
    }
    // The cut never splits a character.
    const QString accented = "/home/" + QString(3000, QChar(0xE9)) + "/f.txt";
    const std::string cut = logPath(accented);
    // QString turns malformed UTF-8 into U+FFFD, so the round trip gives the same bytes only if
    // the cut left whole characters.
    EXPECT_EQ(QString::fromStdString(cut).toStdString(), cut);
    EXPECT_FALSE(QString::fromUtf8(cut.data(), qsizetype(cut.size())).contains(QChar::ReplacementCharacter));
    EXPECT_TRUE(QString::fromStdString(cut).endsWith("\u00e9\u00e9/f.txt"));
    // A path of megabytes costs its ends only.
    EXPECT_LE(logPath(QString(10'000'000, 'p')).size(), kLoggedPathBytes + 3);
}

// The first argument with the exact prefix decides, even if its value is bad: VERBOSE followed by
// FINE still fails. The level name itself may be in any case, and without such an argument the
// level is INFO.
TEST(LogLevelTest, ParsesTheFirstLogLevelArgument) {
    struct Case {
        std::vector<std::string> arguments;
        std::optional<Level> expected;  // none: fails
    };
    const Case cases[] = {
        {{}, Level::INFO},
        {{"--other", "file.txt"}, Level::INFO},
        {{"--logLevel=fine"}, Level::FINE},
        {{"--logLevel=All"}, Level::ALL},
        {{"x", "--logLevel=OFF"}, Level::OFF},
        {{"--loglevel=FINE"}, Level::INFO},  // the prefix is case-sensitive
        {{"--logLevel=FINE", "--logLevel=SEVERE"}, Level::FINE},
        {{"--logLevel=VERBOSE"}, std::nullopt},
        {{"--logLevel="}, std::nullopt},
        {{"--logLevel=VERBOSE", "--logLevel=FINE"}, std::nullopt},  // later arguments are never looked at
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.arguments) shown += a + " ";
        SCOPED_TRACE(shown);
        if (c.expected) {
            // Levels are compared by name, which also makes a mismatch readable.
            EXPECT_EQ(logging::parseLogLevel(c.arguments).name, c.expected->name);
        } else {
            EXPECT_THROW(logging::parseLogLevel(c.arguments), Error);
        }
    }
}

// Restores the process's logging set-up after each test.
class LoggingSetupTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_folder.isValid()); }
    // Runs while m_folder still exists, so the log can move to a file there and stop using the
    // test's own. The level is then set explicitly, because tests leave it at different values.
    void TearDown() override {
        logging::setupLogging((m_folder.path() + "/after.log").toStdString());
        logging::setRootLevel(Level::INFO);
    }
    QString path(const char* name) const { return m_folder.path() + "/" + name; }
    // GoogleTest builds a new fixture for each test, so tests do not share files. The folder is
    // deleted with the fixture.
    QTemporaryDir m_folder;
};

TEST_F(LoggingSetupTest, AppendsOneLinePerRecordAndHonoursTheRootLevel) {
    {
        // An earlier line is written and the file closed first, to show that the set-up appends
        // and does not truncate.
        QFile existing(path("app_log.log"));
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
        existing.write("earlier\n");
    }
    logging::setupLogging(path("app_log.log").toStdString(), "", Level::INFO);
    auto& logger = Logger::get("logging_test");
    bool built = false;
    // The message is passed as a function, so its cost arises only if the record is wanted. The
    // flag reveals whether it was called.
    logger.fine([&] {
        built = true;
        return std::string("not written");
    });
    logger.info("written");
    logger.severe("failed", "boom", std::nullopt);
    EXPECT_FALSE(built) << "a message below the level is never built";

    const std::string text = readFile(path("app_log.log"));
    // rfind with position 0 can only match at the start, which makes this a "starts with" check.
    EXPECT_EQ(text.rfind("earlier\nINFO: ", 0), 0u) << text;
    // The search text spans a line end, so it also proves that the severe record follows directly
    // on its own line.
    EXPECT_NE(text.find(": logging_test: written\nSEVERE: "), std::string::npos) << text;
    EXPECT_NE(text.find(": logging_test: failed, Error: boom \nstackTrace:null\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("not written"), std::string::npos);
}

TEST_F(LoggingSetupTest, WorkerIsFixedAtInfoWithItsPrefixAndLeavesTheUiThreadAlone) {
    logging::setupLogging(path("app_log.log").toStdString(), "", Level::FINE);
    std::thread worker([&] {
        // No level is passed, and the UI thread's FINE must not apply: the worker's fine message
        // is dropped while its info message is written.
        logging::setupLogging(path("app_log.log").toStdString(), "isolate:");
        Logger::get("sync_service").fine("worker fine");
        Logger::get("sync_service").info("worker info");
        // Called on the worker itself, before the thread ends, since the set-up it undoes belongs
        // to that thread.
        logging::tearDownThreadLogging();
    });
    // Joined before the next set-up and before the file is read, so the worker's line is already
    // written.
    worker.join();
    // A worker that calls the set-up without a prefix still changes nothing outside its own thread.
    std::thread plain([&] { logging::setupLogging(path("other.log").toStdString(), "", Level::OFF); });
    plain.join();

    // If the second thread's set-up had reached the process, OFF would suppress this line or it
    // would land in other.log.
    Logger::get("main").fine("ui fine");
    EXPECT_EQ(logging::rootLevel().name, "FINE");
    const std::string text = readFile(path("app_log.log"));
    EXPECT_NE(text.find("isolate:INFO: "), std::string::npos) << text;
    EXPECT_NE(text.find(": sync_service: worker info\n"), std::string::npos);
    EXPECT_EQ(text.find("worker fine"), std::string::npos);
    EXPECT_NE(text.find("\nFINE: "), std::string::npos);
    EXPECT_NE(text.find(": main: ui fine\n"), std::string::npos);
    EXPECT_EQ(text.find("isolate:FINE"), std::string::npos);
}

TEST_F(LoggingSetupTest, QtCriticalMessagesReachTheErrorHandler) {
    logging::setupLogging(path("app_log.log").toStdString(), "", Level::INFO);
    // Listens on the logger that Qt's messages are passed to. It is created before qCritical, so
    // the record is seen.
    test::LogCapture capture("error_handler");
    qCritical("painter is not active");
    // An ASSERT, because the next line reads the first record and must not run on an empty list.
    ASSERT_EQ(capture.records().size(), 1u);
    const auto record = capture.records()[0];
    EXPECT_EQ(record.level.name, "SEVERE");
    EXPECT_EQ(record.message, "Qt Exception: painter is not active");
    EXPECT_TRUE(record.stackTrace.has_value());
}

// A log on a full disk says so on standard error, once per outage, and takes lines again as soon as there is room.
TEST_F(LoggingSetupTest, ALogThatCannotBeWrittenSaysSoOncePerOutage) {
    test::FullFileSystem disk;
    // The disk may not be mountable on some machines, and the test is then skipped with the
    // reason.
    if (!disk.mounted()) GTEST_SKIP() << disk.skipReason();
    auto& logger = Logger::get("logging_test");
    // The second round shows that a recovery resets the notice: a new outage is reported again.
    for (int outage = 0; outage < 2; ++outage) {
        SCOPED_TRACE(outage);
        // A new file each time: the last page of a file written before could still take a line or two.
        const std::string log = disk.filePath(QString("app_log_%1.log").arg(outage)).toStdString();
        // The log is opened while there is still room, so that the writes fail and not the set-up.
        logging::setupLogging(log, "", Level::INFO);
        disk.fill();
        ::testing::internal::CaptureStderr();
        // Three lines fail, yet the captured output must hold exactly one notice.
        for (int i = 0; i < 3; ++i) logger.info("lost");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "Could not write the log file " + log + ": No space left on device\n");
        disk.makeRoom();
        ::testing::internal::CaptureStderr();
        logger.info("back");
        // Two lines after the recovery, to show that logging goes on beyond the first success.
        // Nothing may appear on standard error for either.
        logger.info("again");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        const std::string text = readFile(QString::fromStdString(log));
        // Lines that failed are gone for good: they are not kept back and written once there is
        // room.
        EXPECT_EQ(text.find("lost"), std::string::npos) << text;
        EXPECT_NE(text.find(": logging_test: back\nINFO: "), std::string::npos) << text;
        EXPECT_NE(text.find(": logging_test: again\n"), std::string::npos) << text;
    }
}

// A missing parent folder is not created. The set-up throws, so the caller learns at once that
// there is no log.
TEST_F(LoggingSetupTest, UnopenableLogFileFails) {
    EXPECT_THROW(logging::setupLogging(path("missing-folder/app_log.log").toStdString(), "", Level::INFO), Error);
}

}  // namespace
}  // namespace mivra
