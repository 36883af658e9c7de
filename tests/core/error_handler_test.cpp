/*
 * Drives the error handler through direct calls, guarded Qt callbacks and a dying process, then
 * checks what reaches the log and what reaches a loopback HTTP server. The fixture's tests share
 * that server and the process-wide reporting switch, so each takes a request count first if it
 * checks sending, and the switch is turned off after each. Reports and queued callbacks arrive
 * later, so results are polled with a wait rather than read straight after the call. The terminate
 * handler is tested outside the fixture, in forked children whose log file the parent reads back.
 */
#include "core/error_handler.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <thread>

#include "base/log/logging.h"
#include "base/utils/error.h"
#include "support/log_capture.h"
#include "support/loopback_http_server.h"
#include "support/test_support.h"

namespace mivra {
namespace {

// The process's reporter sends to the back end named by MIVRA_BACKEND_URL, set here before its first use.
class ErrorHandlerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_server = new test::LoopbackHttpServer();
        qputenv("MIVRA_BACKEND_URL", s_server->baseUrl().toUtf8());
    }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }
    // The switch outlives a test, so without this reset a later test would start with reporting
    // on.
    void TearDown() override { setAutoReportErrors(false); }

    // The predicate is never true, so the wait runs to its limit of 300. That gives a report sent
    // by mistake time to arrive before a test claims none did.
    static size_t requestsAfterSettling() {
        test::waitUntil([] { return false; }, 300);
        return s_server->requests().size();
    }

    static inline test::LoopbackHttpServer* s_server = nullptr;
    // GoogleTest builds a new fixture object for each test, so exact record counts start from
    // zero.
    test::LogCapture m_log{"error_handler"};
};

TEST_F(ErrorHandlerTest, LogsAndReportsOnlyWhileAutoReportingIsOn) {
    const size_t before = s_server->requests().size();
    ErrorHandler::handleError("disk full", "#0 a\n#1 b");
    ASSERT_EQ(m_log.records().size(), 1u);
    const auto record = m_log.records()[0];
    EXPECT_EQ(record.level.name, "SEVERE");
    EXPECT_EQ(record.message, "Exception: disk full");
    EXPECT_EQ(record.error, "disk full");
    EXPECT_EQ(record.stackTrace, "#0 a\n#1 b");
    EXPECT_EQ(requestsAfterSettling(), before) << "errors before the settings are read are never sent";

    setAutoReportErrors(true);
    ErrorHandler::handleError("disk full", "#0 a\n#1 b");
    ASSERT_TRUE(test::waitUntil([&] { return s_server->requests().size() == before + 1; }));
    // The doubled backslashes match the JSON-escaped line breaks in the body. Message and trace
    // are joined by a line break, and another one ends the text.
    EXPECT_NE(s_server->requests().back().body.find("\"message\":\"disk full\\n#0 a\\n#1 b\\n\""), std::string::npos);
}

TEST_F(ErrorHandlerTest, FrameworkErrorsCarryTheirDetailsAndOverflowIsNeverSent) {
    setAutoReportErrors(true);
    const size_t before = s_server->requests().size();
    FrameworkErrorDetails overflow;
    // The prefix comes from the handler's own constant, while the log check below spells the
    // wording out, so changing the constant fails this test.
    overflow.exception = std::string(FrameworkErrorDetails::kLayoutOverflowWording) + " by 12 pixels";
    overflow.library = "rendering library";
    overflow.isToolkitError = true;
    ErrorHandler::handleFrameworkError(overflow);
    EXPECT_TRUE(m_log.contains("SEVERE: Qt Exception: A layout overflowed by 12 pixels"));
    EXPECT_EQ(requestsAfterSettling(), before);

    FrameworkErrorDetails details;
    details.exception = "bad paint";
    details.library = "Qt event handling";
    details.context = "while painting";
    details.stackTrace = "#0 paint";
    ErrorHandler::handleFrameworkError(details);
    ASSERT_TRUE(test::waitUntil([&] { return s_server->requests().size() == before + 1; }));
    const std::string body = s_server->requests().back().body;
    // The information field was never set and is still listed, as null.
    EXPECT_NE(body.find("Additional Data:\\n  frameworkContext: while painting\\n  library: Qt event handling\\n"
                        "  information: null\\n  exception: bad paint\\n"),
              std::string::npos)
        << body;

    // Without a stack trace the report says so, as the log line does.
    FrameworkErrorDetails withoutStack;
    withoutStack.exception = "bad layout";
    withoutStack.library = "Qt event handling";
    ErrorHandler::handleFrameworkError(withoutStack);
    ASSERT_TRUE(test::waitUntil([&] { return s_server->requests().size() == before + 2; }));
    const std::string second = s_server->requests().back().body;
    // Here null stands where the trace would be, and the blank line before the additional data
    // stays.
    EXPECT_NE(second.find("bad layout\\nnull\\n\\nAdditional Data:\\n"), std::string::npos) << second;
}

TEST_F(ErrorHandlerTest, ExceptionsFromQueuedCallsSignalsAndEventsStopAtTheHandler) {
    // Nothing throws yet: the queued call, the timer and the posted event all run once the wait
    // below processes events.
    QMetaObject::invokeMethod(qApp, guarded([] { throw Error("queued failed"); }), Qt::QueuedConnection);
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &timer, guarded([] { throw std::out_of_range("index 7"); }));
    timer.start(0);

    struct Thrower : QObject {
        void customEvent(QEvent*) override { throw Error("event failed"); }
    };
    ErrorGuarded<Thrower> receiver;
    // Qt takes ownership of a posted event and deletes it after delivery, so it must be on the
    // heap.
    QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));

    ASSERT_TRUE(test::waitUntil([&] { return m_log.records().size() == 3; }))
        << ::testing::PrintToString(m_log.lines());
    EXPECT_TRUE(m_log.contains("SEVERE: Exception: queued failed"));
    // The standard exception is logged with its type name in front, unlike the Error above.
    EXPECT_TRUE(m_log.contains("SEVERE: Exception: std::out_of_range: index 7"));
    EXPECT_TRUE(m_log.contains("SEVERE: Qt Exception: event failed"));
    // None of the throws passes a trace, so it must be filled in on the way to the log.
    for (const auto& record : m_log.records()) EXPECT_TRUE(record.stackTrace && !record.stackTrace->empty());
}

TEST_F(ErrorHandlerTest, ReportsRaisedOnAWorkerThreadAreSentFromTheUiThread) {
    setAutoReportErrors(true);
    const size_t before = s_server->requests().size();
    // The worker runs no event loop and has ended before the wait starts, so delivery can't depend
    // on it.
    std::thread([] { ErrorHandler::handleError("worker failed", "#0 job"); }).join();
    ASSERT_TRUE(test::waitUntil([&] { return s_server->requests().size() == before + 1; }));
}

TEST(TerminateHandlerTest, LogsAnUncaughtExceptionBeforeAborting) {
    // Forked without exec, so the child writes to this test's folder.
    GTEST_FLAG_SET(death_test_style, "fast");
    // The name is both the trace label and the exact text thrown, since the log check below builds
    // its expected line from it.
    struct Case {
        const char* name;
        void (*raise)();
    };
    const Case cases[] = {
        {"escaped a thread", [] { std::thread([] { throw Error("escaped a thread"); }).join(); }},
        {"escaped into the event loop",
         [] {
             // Not wrapped with guarded(): the exception unwinds through Qt's event loop and, as out of Runner's
             // exec(), reaches a frame that lets nothing through.
             QMetaObject::invokeMethod(
                 qApp, [] { throw Error("escaped into the event loop"); }, Qt::QueuedConnection);
             // An exception leaving a noexcept function calls std::terminate, which runs the
             // installed handler.
             []() noexcept { QCoreApplication::processEvents(); }();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const std::string path = (folder.path() + "/app_log.log").toStdString();
        // The block runs in the child, so the parent keeps its own logging and terminate handler.
        // The empty pattern accepts any stderr output; the log file is what gets checked.
        EXPECT_DEATH(
            {
                logging::setupLogging(path, "", Level::INFO);
                ErrorHandler::installTerminateHandler();
                c.raise();
            },
            "");
        QFile log(QString::fromStdString(path));
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        const std::string text = log.readAll().toStdString();
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test: the fatal record must come first in the file.
        EXPECT_EQ(text.rfind("SHOUT: ", 0), 0u) << text;
        EXPECT_NE(text.find(std::string(": error_handler: Uncaught exception ends the process: ") + c.name +
                            ", Error: " + c.name + " \nstackTrace:#0 "),
                  std::string::npos)
            << text;
    }
}

}  // namespace
}  // namespace mivra
