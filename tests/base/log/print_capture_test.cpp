// Print routing replaces the process's standard output, so it has a test binary of its own.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <iostream>
#include <optional>

#include "base/log/logging.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace mivra {
namespace {

TEST(PrintCaptureTest, PrintsAndQtMessagesAreLoggedAtFineOnMain) {
    QTemporaryDir folder;
    logging::setupLogging((folder.path() + "/app_log.log").toStdString(), "", Level::FINE);
    test::LogCapture capture("main");
    logging::routePrintsToLog();

    std::cout << "hello print" << std::endl;
    std::printf("partial ");
    std::fflush(stdout);
    std::printf("line\n");
    qDebug("qt says %d", 42);
    qWarning("qt warns");

    const std::vector<std::string> expected = {"FINE: [PRINT] hello print", "FINE: [PRINT] partial line",
                                               "FINE: [PRINT] qt says 42", "FINE: [PRINT] qt warns"};
    EXPECT_TRUE(test::waitUntil([&] {
        for (const auto& line : expected)
            if (!capture.contains(line)) return false;
        return true;
    })) << ::testing::PrintToString(capture.lines());

    // Below FINE nothing is logged, but printing goes on.
    logging::setRootLevel(Level::INFO);
    capture.clear();
    std::cout << "quiet" << std::endl;
    test::waitUntil([] { return false; }, 200);
    EXPECT_EQ(capture.countStartingWith("FINE: [PRINT] quiet"), 0u);
}

// Ending the process hands what was printed last, even a line without its end, to the log before the log closes.
TEST(PrintCaptureTest, TheLastPrintBeforeTheEndOfTheProcessIsLogged) {
    // A fresh process (routing is set up once per process), which runs this test again up to EXPECT_EXIT: it finds
    // the parent's log path in the environment.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::optional<QTemporaryDir> folder;
    QString path = qEnvironmentVariable("MIVRA_PRINT_CAPTURE_LOG");
    if (path.isEmpty()) {
        folder.emplace();
        path = folder->path() + "/app_log.log";
        qputenv("MIVRA_PRINT_CAPTURE_LOG", path.toUtf8());
    }
    EXPECT_EXIT(
        {
            logging::setupLogging(path.toStdString(), "", Level::FINE);
            logging::routePrintsToLog();
            std::printf("last words");
            logging::closeLogAndExit(3);
        },
        ::testing::ExitedWithCode(3), "");
    QFile log(path);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains(": main: [PRINT] last words\n"));
}

}  // namespace
}  // namespace mivra
