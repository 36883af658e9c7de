#include "base/log/logging.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <ctime>
#include <set>
#include <thread>

#include "base/utils/error.h"
#include "support/full_file_system.h"
#include "support/log_capture.h"

namespace mivra {
namespace {

using namespace std::chrono_literals;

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

std::string readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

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
        EXPECT_LE(cut.size(), kLoggedPathBytes + 3);
        if (c.path.size() > kLoggedPathBytes + 3) {
            EXPECT_EQ(cut.substr(0, 6), c.path.substr(0, 6));
            EXPECT_EQ(cut.substr(cut.size() - 6), c.path.substr(c.path.size() - 6));
            EXPECT_NE(cut.find("..."), std::string::npos);
        }
    }
    // The cut never splits a character.
    const QString accented = "/home/" + QString(3000, QChar(0xE9)) + "/f.txt";
    const std::string cut = logPath(accented);
    EXPECT_EQ(QString::fromStdString(cut).toStdString(), cut);
    EXPECT_FALSE(QString::fromUtf8(cut.data(), qsizetype(cut.size())).contains(QChar::ReplacementCharacter));
    EXPECT_TRUE(QString::fromStdString(cut).endsWith("\u00e9\u00e9/f.txt"));
    // A path of megabytes costs its ends only.
    EXPECT_LE(logPath(QString(10'000'000, 'p')).size(), kLoggedPathBytes + 3);
}

// A value read from a file (a setting, a name) is quoted cut: a 15 MB value never becomes a 15 MB line.
TEST(LogValueTest, LongValuesAreCutAndControlCharactersReplaced) {
    EXPECT_EQ(logValue("dark"), "dark");
    EXPECT_EQ(logValue("a\nSEVERE: forged"), "a?SEVERE: forged");
    const std::string huge(15'000'000, 't');
    const std::string cut = logValue(huge);
    EXPECT_LE(cut.size(), kLoggedValueBytes + 32);
    EXPECT_EQ(cut.rfind(std::string(20, 't'), 0), 0u);
    EXPECT_NE(cut.find("15000000 bytes"), std::string::npos) << cut;
    // Never inside a character.
    const std::string accented = logValue(std::string(1, 'x') + [] {
        std::string s;
        for (int i = 0; i < 500; ++i) s += "\xc3\xa9";
        return s;
    }());
    EXPECT_FALSE(QString::fromUtf8(accented.data(), qsizetype(accented.size())).contains(QChar::ReplacementCharacter));
}

// Records reach listeners outside the logging lock: a listener removed while another thread hands it a record is not
// called once its removal has returned, so its owner may go (a capture on a test's stack, while a job still logs).
TEST(RecordListenerTest, NoCallStartsAfterTheRemovalReturned) {
    std::atomic<bool> stop{false};
    // A slow listener first, so that the listener under test is called well after the records' list was taken.
    const int slow = logging::addRecordListener([](const LogRecord&) { std::this_thread::sleep_for(50us); });
    std::thread writer([&] {
        while (!stop) Logger::get("listener_test").info("record");
    });
    int late = 0;
    for (int i = 0; i < 300; ++i) {
        auto removed = std::make_shared<std::atomic<bool>>(false);
        auto lateCalls = std::make_shared<std::atomic<int>>(0);
        const int id = logging::addRecordListener([removed, lateCalls](const LogRecord&) {
            if (*removed) ++*lateCalls;
        });
        std::this_thread::sleep_for(100us);
        logging::removeRecordListener(id);
        *removed = true;
        std::this_thread::sleep_for(100us);
        late += *lateCalls;
    }
    stop = true;
    writer.join();
    logging::removeRecordListener(slow);
    EXPECT_EQ(late, 0) << "calls of a listener after its removal returned";
}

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
    void TearDown() override {
        logging::setupLogging((m_folder.path() + "/after.log").toStdString());
        logging::setRootLevel(Level::INFO);
    }
    QString path(const char* name) const { return m_folder.path() + "/" + name; }
    QTemporaryDir m_folder;
};

TEST_F(LoggingSetupTest, AppendsOneLinePerRecordAndHonoursTheRootLevel) {
    {
        QFile existing(path("app_log.log"));
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
        existing.write("earlier\n");
    }
    logging::setupLogging(path("app_log.log").toStdString(), "", Level::INFO);
    auto& logger = Logger::get("logging_test");
    bool built = false;
    logger.fine([&] {
        built = true;
        return std::string("not written");
    });
    logger.info("written");
    logger.severe("failed", "boom", std::nullopt);
    EXPECT_FALSE(built) << "a message below the level is never built";

    const std::string text = readFile(path("app_log.log"));
    EXPECT_EQ(text.rfind("earlier\nINFO: ", 0), 0u) << text;
    EXPECT_NE(text.find(": logging_test: written\nSEVERE: "), std::string::npos) << text;
    EXPECT_NE(text.find(": logging_test: failed, Error: boom \nstackTrace:null\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("not written"), std::string::npos);
}

TEST_F(LoggingSetupTest, WorkerIsFixedAtInfoWithItsPrefixAndLeavesTheUiThreadAlone) {
    logging::setupLogging(path("app_log.log").toStdString(), "", Level::FINE);
    std::thread worker([&] {
        logging::setupLogging(path("app_log.log").toStdString(), "isolate:");
        Logger::get("sync_service").fine("worker fine");
        Logger::get("sync_service").info("worker info");
        logging::tearDownThreadLogging();
    });
    worker.join();
    // A worker that calls the set-up without a prefix still changes nothing outside its own thread.
    std::thread plain([&] { logging::setupLogging(path("other.log").toStdString(), "", Level::OFF); });
    plain.join();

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
    test::LogCapture capture("error_handler");
    qCritical("painter is not active");
    ASSERT_EQ(capture.records().size(), 1u);
    const auto record = capture.records()[0];
    EXPECT_EQ(record.level.name, "SEVERE");
    EXPECT_EQ(record.message, "Qt Exception: painter is not active");
    EXPECT_TRUE(record.stackTrace.has_value());
}

// A log on a full disk says so on standard error, once per outage, and takes lines again as soon as there is room.
TEST_F(LoggingSetupTest, ALogThatCannotBeWrittenSaysSoOncePerOutage) {
    test::FullFileSystem disk;
    if (!disk.mounted()) GTEST_SKIP() << disk.skipReason();
    auto& logger = Logger::get("logging_test");
    for (int outage = 0; outage < 2; ++outage) {
        SCOPED_TRACE(outage);
        // A new file each time: the last page of a file written before could still take a line or two.
        const std::string log = disk.filePath(QString("app_log_%1.log").arg(outage)).toStdString();
        logging::setupLogging(log, "", Level::INFO);
        disk.fill();
        ::testing::internal::CaptureStderr();
        for (int i = 0; i < 3; ++i) logger.info("lost");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "Could not write the log file " + log + ": No space left on device\n");
        disk.makeRoom();
        ::testing::internal::CaptureStderr();
        logger.info("back");
        logger.info("again");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        const std::string text = readFile(QString::fromStdString(log));
        EXPECT_EQ(text.find("lost"), std::string::npos) << text;
        EXPECT_NE(text.find(": logging_test: back\nINFO: "), std::string::npos) << text;
        EXPECT_NE(text.find(": logging_test: again\n"), std::string::npos) << text;
    }
}

// Past its size the log moves to app_log.log.1 and a new one begins, between two lines: the UI thread and workers
// writing at once lose no line and tear none, and only one older file is kept.
TEST_F(LoggingSetupTest, AFullLogMovesAsideAtALineEndAndANewOneBegins) {
    constexpr std::uint64_t kLimit = 64 * 1024;
    logging::setMaxLogFileBytes(kLimit);
    const QString log = path("app_log.log");
    logging::setupLogging(log.toStdString(), "", Level::INFO);
    // About 1.5 limits of lines from four writers: one switch.
    constexpr int kWorkers = 3;
    constexpr int kLines = 180;
    const auto write = [](const std::string& who) {
        for (int i = 0; i < kLines; ++i)
            Logger::get("logging_test").info(who + " line " + std::to_string(i) + " " + std::string(80, 'x') + ".");
    };
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
        workers.emplace_back([&, w] {
            logging::setupLogging(log.toStdString(), "isolate:");
            write("worker" + std::to_string(w));
            logging::tearDownThreadLogging();
        });
    write("ui");
    for (auto& worker : workers) worker.join();

    const auto lines = [](const QString& file) {
        std::vector<std::string> all;
        std::string text = readFile(file);
        EXPECT_TRUE(text.empty() || text.back() == '\n') << "a file ends inside a line";
        for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            all.push_back(text.substr(start, end - start));
        return all;
    };
    const std::vector<std::string> older = lines(log + ".1");
    const std::vector<std::string> newer = lines(log);
    ASSERT_FALSE(older.empty());
    ASSERT_FALSE(newer.empty());
    EXPECT_LE(QFileInfo(log + ".1").size(), qint64(kLimit));
    std::set<std::string> seen;
    for (const auto* file : {&older, &newer})
        for (const std::string& line : *file) {
            EXPECT_TRUE(line.rfind("INFO: ", 0) == 0 || line.rfind("isolate:INFO: ", 0) == 0) << line;
            EXPECT_EQ(line.back(), '.') << line;
            const size_t who = line.find(": logging_test: ");
            ASSERT_NE(who, std::string::npos) << line;
            EXPECT_TRUE(seen.insert(line.substr(who)).second) << line;
        }
    EXPECT_EQ(seen.size(), size_t((kWorkers + 1) * kLines));

    // Another switch replaces the older file; no third file is made.
    write("ui again");
    write("ui again");
    Logger::get("logging_test").info("after the second switch");
    EXPECT_EQ(readFile(log + ".1").find(older.front()), std::string::npos);
    EXPECT_EQ(QDir(m_folder.path()).entryList({"app_log.log*"}, QDir::Files),
              (QStringList{"app_log.log", "app_log.log.1"}));
    EXPECT_NE(readFile(log).find("after the second switch"), std::string::npos);
    logging::setMaxLogFileBytes(logging::kDefaultMaxLogFileBytes);
}

TEST_F(LoggingSetupTest, UnopenableLogFileFails) {
    EXPECT_THROW(logging::setupLogging(path("missing-folder/app_log.log").toStdString(), "", Level::INFO), Error);
}

}  // namespace
}  // namespace mivra
