// The exit signals end the process in order, each test in a process of its own.
#include "providers/exit_signals.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>

#include "base/log/logging.h"

namespace mivra {
namespace {

// On the event loop, the interrupt runs the exit hook before the log is closed (its line is in the log), and the
// process ends with exit code 0.
TEST(ExitSignalsDeathTest, TheEventLoopRunsTheExitHookThenClosesTheLog) {
    // The child runs this test again up to EXPECT_EXIT: it finds the parent's log path in the environment.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::optional<QTemporaryDir> folder;
    QString path = qEnvironmentVariable("MIVRA_EXIT_SIGNALS_LOG");
    if (path.isEmpty()) {
        folder.emplace();
        ASSERT_TRUE(folder->isValid());
        path = folder->path() + "/app_log.log";
        qputenv("MIVRA_EXIT_SIGNALS_LOG", path.toUtf8());
    }
    const std::string log = path.toStdString();
    EXPECT_EXIT(
        {
            watchExitSignals();
            logging::setupLogging(log, "", Level::INFO);
            setSignalExitHook([] { Logger::get("exit_signals_test").info("the exit hook ran"); });
            // Ends the test as a failure (killed by the alarm) if nothing else ends the process first.
            ::alarm(20);
            QTimer::singleShot(0, [] { ::raise(SIGINT); });
            QCoreApplication::exec();
            std::_Exit(4);
        },
        ::testing::ExitedWithCode(0), "");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains(": exit_signals_test: the exit hook ran\n"));
}

// The interrupt ends the process also while the UI thread is held in a call that does not return (a FIFO opened
// at the start, before the event loop runs), at once and with exit code 0.
TEST(ExitSignalsDeathTest, AnInterruptEndsTheProcessWhileTheUiThreadIsHeld) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string log = (folder.path() + "/app_log.log").toStdString();
    const std::string fifo = (folder.path() + "/catalog.json").toStdString();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EXIT(
        {
            watchExitSignals();
            logging::setupLogging(log, "", Level::INFO);
            // Ends the test as a failure (killed by the alarm) if nothing else ends the process first.
            ::alarm(20);
            ::raise(SIGINT);
            // Held here: a FIFO's open waits for a writer.
            [[maybe_unused]] const int fd = ::open(fifo.c_str(), O_RDONLY);
            std::_Exit(4);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace mivra
