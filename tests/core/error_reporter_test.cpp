/*
 * These tests run the error reporter against a loopback HTTP server and judge it by two things:
 * the requests the server received and the log lines captured on the way. The reporter's clock is
 * a lambda over m_now, so the five-minute duplicate window is crossed by moving that value, while
 * request time-outs run in real time. A report's future finishes normally even when sending fails,
 * so failures show up only in the log. Tests of the report log use an empty URL and need no
 * network, and the hash and stack-parsing helpers are called as static functions without a
 * service.
 */
#include "core/error_reporter.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "base/log/logging.h"
#include "support/log_capture.h"
#include "support/loopback_http_server.h"
#include "support/test_support.h"

namespace mivra {
namespace {

using namespace std::chrono_literals;
using Service = GoogleCloudErrorReporterService;

const std::string kStack =
    "#0      parse (/src/app/core/tokenizer.cpp:41:7)\n#1      run (/src/app/main.cpp:12:5)\n#2 c\n#3 d\n#4 e\n#5 f";

// A reporter against a loopback server, with a clock the test moves by hand.
class ErrorReporterTest : public ::testing::Test {
protected:
    // Many expectations look for FINE lines, which the INFO level restored in TearDown() would
    // hold back. A fatal failure here also keeps the test body from running without a server.
    void SetUp() override {
        ASSERT_TRUE(m_server.isListening());
        logging::setRootLevel(Level::FINE);
    }
    void TearDown() override { logging::setRootLevel(Level::INFO); }

    // An empty loader is replaced by fixed package data, which the reports show as version
    // "1.2.3:42". The clock lambda captures the fixture and reads m_now on each call, so the
    // service must not outlive the fixture and a later change of m_now takes effect at once.
    std::unique_ptr<Service> makeService(Service::PackageInfoLoader info = {},
                                         std::chrono::milliseconds timeout = 10s) {
        if (!info) info = [] { return Service::PackageInfo{"Mivra", "1.2.3", "42"}; };
        return std::make_unique<Service>(
            QUrl(m_server.baseUrl() + "/reportError"), [this] { return m_now; }, std::move(info), timeout);
    }
    // The limit is longer than the default 10 s time-out of makeService(), so a request that runs
    // into its own time-out still ends as a finished future.
    static bool finish(QFuture<void> future) {
        return test::waitUntil([&] { return future.isFinished(); }, 15000);
    }

    test::LoopbackHttpServer m_server;
    test::LogCapture m_log{"error_reporting_service"};
    std::chrono::system_clock::time_point m_now = std::chrono::system_clock::now();
};

TEST_F(ErrorReporterTest, PostsTheReportBody) {
    auto service = makeService();
    ASSERT_TRUE(finish(service->reportError("boom", kStack, {{"b", "2"}, {"a", std::nullopt}})));
    ASSERT_EQ(m_server.requests().size(), 1u);
    const auto& request = m_server.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/reportError");
    EXPECT_EQ(request.headers.at("content-type"), "application/json");

    // The ordered variant keeps keys as they stand in the text. The default nlohmann::json sorts
    // them, and the order checks below would then say nothing about what was sent.
    const auto body = nlohmann::ordered_json::parse(request.body);
    std::vector<std::string> keys;
    for (const auto& item : body.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"message", "serviceContext", "context"}));
    // Additional data is listed in the order it was passed, b before a, and a missing value is
    // printed as null. The hash, in contrast, does not depend on that order.
    EXPECT_EQ(body["message"], "boom\n" + kStack + "\n\nAdditional Data:\n  b: 2\n  a: null\n");
    EXPECT_EQ(body["serviceContext"].dump(), R"({"service":"Mivra","version":"1.2.3:42"})");
    // rfind() with position 0 can match only at the start, so this is a prefix test; the rest of
    // the user agent is left open.
    EXPECT_EQ(body["context"]["httpRequest"]["userAgent"].get<std::string>().rfind("linux/", 0), 0u);
    EXPECT_EQ(body["context"]["reportLocation"].dump(),
              R"({"filePath":"tokenizer.cpp","lineNumber":41,"functionName":"parse"})");
    // dump() without an indent writes no white space between tokens, so a pretty-printed body
    // would differ here although it parses to the same value.
    EXPECT_EQ(request.body, body.dump()) << "compact JSON";

    const std::string hash = Service::generateErrorHash("boom", kStack, {{"b", "2"}, {"a", std::nullopt}});
    EXPECT_TRUE(m_log.contains("FINE: Generated error hash: " + hash));
    EXPECT_TRUE(m_log.contains("FINE: Error reported successfully via Firebase Function"));
    EXPECT_TRUE(m_log.contains("FINE: Error reported successfully (hash: " + hash + "...)"));
    EXPECT_EQ(m_log.countStartingWith("FINE: Reporting error to Firebase Function: {\"message\""), 1u);
}

TEST_F(ErrorReporterTest, SameErrorIsSentAtMostOncePerFiveMinutes) {
    auto service = makeService();
    ASSERT_TRUE(finish(service->reportError("boom", kStack)));
    // 200 s is inside the window of 300 s, so the next report of the same error must be held back.
    m_now += 200s;
    // Same text and first five stack lines; a different sixth line is the same error.
    ASSERT_TRUE(finish(service->reportError("boom", kStack + "\n#6 other")));
    EXPECT_EQ(m_server.requests().size(), 1u);
    EXPECT_TRUE(m_log.contains("FINE: Error bounced (duplicate within 5 minutes): boom"));
    // The bounce did not renew the entry: 5 minutes after the first report it is sent again.
    m_now += 100s;
    // The first report is now exactly 300 s old, which already counts as expired. Had the bounce
    // at 200 s renewed the entry, it would be only 100 s old and this report would bounce too.
    ASSERT_TRUE(finish(service->reportError("boom", kStack)));
    EXPECT_EQ(m_server.requests().size(), 2u);
    // The clock has not moved since the last send, so only the different text, and with it a
    // different hash, lets this one through.
    ASSERT_TRUE(finish(service->reportError("other error", kStack)));
    EXPECT_EQ(m_server.requests().size(), 3u);
}

TEST_F(ErrorReporterTest, BounceLineShortensLongTexts) {
    auto service = makeService();
    const std::string text(150, 'x');
    // Both reports carry the same clock value, so the second is a duplicate. Its log line keeps
    // 100 of the 150 characters and adds three dots.
    ASSERT_TRUE(finish(service->reportError(text, kStack)));
    ASSERT_TRUE(finish(service->reportError(text, kStack)));
    EXPECT_TRUE(m_log.contains("FINE: Error bounced (duplicate within 5 minutes): " + std::string(100, 'x') + "..."));
}

TEST_F(ErrorReporterTest, RejectedReportIsLoggedAndStillCounts) {
    m_server.answer(500, "server broke");
    auto service = makeService();
    ASSERT_TRUE(finish(service->reportError("boom", kStack)));
    // The line holds the status, the answer's body and then the stack on a new line. Only the
    // start is compared, so the frames after "#0" may vary.
    EXPECT_EQ(m_log.countStartingWith("SEVERE: Failed to report error: 500 - server broke\n#0"), 1u)
        << ::testing::PrintToString(m_log.lines());
    EXPECT_EQ(m_log.countStartingWith("FINE: Error reported successfully"), 0u);
    // The entry made for the rejected report stays in the log, so a failing back end is not hit
    // again by the same error within the window.
    ASSERT_TRUE(finish(service->reportError("boom", kStack)));
    EXPECT_EQ(m_server.requests().size(), 1u) << "a failed send also holds back the same error";
}

TEST_F(ErrorReporterTest, TimeOutLimitsTheWholeExchange) {
    for (bool quiet : {true, false}) {
        SCOPED_TRACE(quiet ? "server never answers" : "server answers too slowly");
        // Server and service are new in each round. With a shared service the second "boom" would
        // bounce as a duplicate and never reach the slow server.
        test::LoopbackHttpServer server;
        if (quiet)
            server.stayQuiet();
        else
            server.trickle();
        m_log.clear();
        // The empty loader goes straight to the constructor here, without the replacement
        // makeService() would make. The 300 ms limit has to end both the missing and the slow
        // answer.
        Service service(
            QUrl(server.baseUrl() + "/reportError"), [this] { return m_now; }, {}, 300ms);
        ASSERT_TRUE(finish(service.reportError("boom", kStack)));
        // The request did arrive, so the time-out struck while waiting for the answer and not
        // while connecting.
        EXPECT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(m_log.countStartingWith("SEVERE: Failed to report error to GCP: Error reporting timed out\n"), 1u)
            << ::testing::PrintToString(m_log.lines());
        EXPECT_EQ(m_log.countStartingWith("FINE: Error reported successfully"), 0u);
    }
}

TEST_F(ErrorReporterTest, MissingPackageInfoIsRetriedOnTheNextReport) {
    int calls = 0;
    // The loader fails on its first call and succeeds afterwards, and the counter shows how often
    // the service asked for the data.
    auto service = makeService([&] {
        if (++calls == 1) throw std::runtime_error("no info");
        return Service::PackageInfo{"Mivra", "1.2.3", "42"};
    });
    // The three reports use different texts because the clock stands still: a repeated text would
    // bounce and send no second body to compare.
    ASSERT_TRUE(finish(service->reportError("first", kStack)));
    ASSERT_TRUE(finish(service->reportError("second", kStack)));
    ASSERT_EQ(m_server.requests().size(), 2u);
    EXPECT_EQ(m_log.countStartingWith("WARNING: Failed to get app/device info: std::runtime_error: no info\n"), 1u);
    // A failed load does not stop the report. The missing fields go out as null, and the version
    // is still joined from its two parts, giving "null:null".
    EXPECT_EQ(nlohmann::ordered_json::parse(m_server.requests()[0].body)["serviceContext"].dump(),
              R"({"service":null,"version":"null:null"})");
    EXPECT_EQ(nlohmann::ordered_json::parse(m_server.requests()[1].body)["serviceContext"]["service"], "Mivra");
    ASSERT_TRUE(finish(service->reportError("third", kStack)));
    EXPECT_EQ(calls, 2) << "loaded once it succeeded";
}

TEST_F(ErrorReporterTest, WithoutBackEndNothingIsSent) {
    Service service(QUrl(), [this] { return m_now; });
    ASSERT_TRUE(finish(service.reportError("boom", kStack)));
    EXPECT_TRUE(m_log.contains("INFO: reportError() no back end configured, report not sent"));
    // The report is entered in the log even though nothing was sent, which lets the size tests
    // below work without a server.
    EXPECT_EQ(service.reportLogSize(), 1u);
}

TEST_F(ErrorReporterTest, PlainHttpToAnotherHostIsRefused) {
    // Plain HTTP is accepted for the loopback server in the other tests, so it is the foreign host
    // that makes the difference. The refusal still ends in a finished future.
    Service service(QUrl("http://example.com/reportError"), [this] { return m_now; });
    ASSERT_TRUE(finish(service.reportError("boom", kStack)));
    EXPECT_EQ(m_log.countStartingWith("SEVERE: Failed to report error to GCP: Refusing to send"), 1u);
}

TEST_F(ErrorReporterTest, ReportLogKeepsAtMostAThousandEntries) {
    // Each report without a back end writes an INFO line; this level keeps well over a thousand of
    // them out of the capture.
    logging::setRootLevel(Level::WARNING);
    Service service(QUrl(), [this] { return m_now; });
    // The futures are dropped on purpose: the entry is made before reportError() returns, so the
    // size can be checked right after the loop.
    for (int i = 0; i < 500; ++i) service.reportError("old " + std::to_string(i), kStack);
    // One second past the window, so the 500 old entries are expired when the limit is next
    // exceeded. Until then they stay, which is why the size reaches 1000.
    m_now += 301s;
    for (int i = 0; i < 500; ++i) service.reportError("new " + std::to_string(i), kStack);
    EXPECT_EQ(service.reportLogSize(), 1000u);
    // The 1001st entry first drops everything older than 5 minutes...
    service.reportError("new 500", kStack);
    // 1001 entries minus the 500 expired ones leaves 501, "new 0" to "new 500".
    EXPECT_EQ(service.reportLogSize(), 501u);
    // ...and then, when still too many, the oldest ones.
    for (int i = 501; i < 1000; ++i) service.reportError("new " + std::to_string(i), kStack);
    EXPECT_EQ(service.reportLogSize(), 1000u);
    // The clock has not moved since "new 0", so nothing is expired and the limit can only be kept
    // by dropping the oldest entry.
    service.reportError("new 1000", kStack);
    EXPECT_EQ(service.reportLogSize(), 1000u);
    // "new 0" was the oldest and is gone, so it is not bounced; "new 1" still is.
    logging::setRootLevel(Level::FINE);
    // "new 1" has to come first. It bounces and adds nothing, whereas "new 0" is accepted as a new
    // entry and would push "new 1" out of the full log.
    service.reportError("new 1", kStack);
    EXPECT_EQ(m_log.countStartingWith("FINE: Error bounced"), 1u);
    service.reportError("new 0", kStack);
    EXPECT_EQ(m_log.countStartingWith("FINE: Error bounced"), 1u);
}

TEST(ErrorHashTest, CoversTextFirstFiveStackLinesAndSortedKeys) {
    const auto hash = [](const std::string& error, const std::string& stack, const AdditionalData& data = {}) {
        return Service::generateErrorHash(error, stack, data);
    };
    const std::string base = hash("boom", kStack);
    // regex_match() must match the whole string, so the hash is exactly eight lower-case hex
    // digits.
    EXPECT_TRUE(std::regex_match(base, std::regex("[0-9a-f]{8}")));
    EXPECT_EQ(hash("boom", kStack + "\n#6 more"), base);
    EXPECT_NE(hash("boom", "#0 x\n#1 b\n#2 c\n#3 d\n#4 e\n#5 f"), base);
    EXPECT_NE(hash("Boom", kStack), base);
    // Only the keys of the additional data count: neither the values nor the order of the pairs
    // changes the hash. The next line shows that a different key does.
    EXPECT_EQ(hash("boom", kStack, {{"a", "1"}, {"b", "2"}}), hash("boom", kStack, {{"b", "other"}, {"a", "x"}}));
    EXPECT_NE(hash("boom", kStack, {{"a", "1"}}), hash("boom", kStack, {{"c", "1"}}));
    EXPECT_EQ(hash("boom", kStack, {}), base);
}

TEST(ReportLocationTest, TakesTheFirstFrameOfOurCode) {
    struct Case {
        std::string stack;
        std::string file;
        int line;
        std::string function;
    };
    // The first stack line naming a .cpp file with a position wins, and its folder is cut off. In
    // the second case frame #0 names only a library, so frame #1 gives loader.cpp, 7, load. A line
    // number too large for an int becomes 0 while file and function are kept.
    const Case cases[] = {
        {kStack, "tokenizer.cpp", 41, "parse"},
        {"#0 libc.so.6(+0x1)\n#1      load (/a/b/loader.cpp:7:1)", "loader.cpp", 7, "load"},
        {"at /x/file_repository.cpp:99:3 somewhere", "file_repository.cpp", 99, "unknown"},  // no frame number
        {"#0 first (/lib/x.so)\n#1 second (/lib/y.so)", "unknown", 0, "unknown"},            // no .cpp line
        {"#0 first (main.cpp:99999999999:1)", "main.cpp", 0, "first"},                       // unreadable number
        {"", "unknown", 0, "unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stack);
        const auto location = Service::reportLocation(c.stack);
        EXPECT_EQ(location.filePath, c.file);
        EXPECT_EQ(location.lineNumber, c.line);
        EXPECT_EQ(location.functionName, c.function);
    }
}

}  // namespace
}  // namespace mivra
