// The process's end on the interrupt, terminate and hang-up signals: the handler only writes to a pipe, and the UI
// thread ends the process in order from the event loop.
#include "providers/exit_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <mutex>

#include "base/log/logging.h"

namespace mivra {

namespace {

// A second interrupt while the UI thread is busy (or before there is an event loop) ends the process from the
// handler itself, and so does the first when the UI thread has not taken it up within kInterruptGraceSeconds: the
// start-up runs before the event loop does, and a blocking call there must not keep the process from ending.
constexpr unsigned kInterruptGraceSeconds = 2;
int g_interruptPipe[2] = {-1, -1};
std::atomic<bool> g_interruptPending{false};
std::atomic<bool> g_interruptNotifierReady{false};
std::atomic<bool> g_interruptTakenUp{false};

[[noreturn]] void endFromSignalHandler() {
    logging::closeLogFromSignalHandler();
    ::_exit(0);
}

void onInterrupt(int) {
    const int savedErrno = errno;
    if (g_interruptPending.exchange(true) || !g_interruptNotifierReady.load()) endFromSignalHandler();
    char byte = 1;
    [[maybe_unused]] auto written = ::write(g_interruptPipe[1], &byte, 1);
    ::alarm(kInterruptGraceSeconds);
    errno = savedErrno;
}

void onInterruptGraceOver(int) {
    if (!g_interruptTakenUp.load()) endFromSignalHandler();
}

std::function<void()>& signalExitHook() {
    static std::function<void()> hook;
    return hook;
}

}  // namespace

void watchExitSignals() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (::pipe2(g_interruptPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
        if (QCoreApplication::instance()) {
            // Never destroyed: it must outlive everything else that runs on the event loop.
            auto* notifier = new QSocketNotifier(g_interruptPipe[0], QSocketNotifier::Read);
            QObject::connect(notifier, &QSocketNotifier::activated, [] {
                g_interruptTakenUp = true;
                endProcess(0);
            });
            g_interruptNotifierReady = true;
        }
        struct sigaction grace {};
        grace.sa_handler = onInterruptGraceOver;
        sigemptyset(&grace.sa_mask);
        ::sigaction(SIGALRM, &grace, nullptr);
        struct sigaction action {};
        action.sa_handler = onInterrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &action, nullptr);
        // A desktop session ends its programs with SIGTERM at logout: the same orderly end, not exit code 143.
        ::sigaction(SIGTERM, &action, nullptr);
        // The end of the terminal session it was started from, likewise; unless it was started to outlive that
        // session (nohup), which leaves the hang-up ignored.
        struct sigaction hangUp {};
        if (::sigaction(SIGHUP, nullptr, &hangUp) != 0 || hangUp.sa_handler != SIG_IGN)
            ::sigaction(SIGHUP, &action, nullptr);
    });
}

void setSignalExitHook(std::function<void()> hook) {
    signalExitHook() = std::move(hook);
}

void endProcess(int exitCode) {
    if (signalExitHook()) {
        try {
            signalExitHook()();
        } catch (...) {
            // The process ends anyway; the log is closed below.
        }
    }
    logging::closeLogAndExit(exitCode);
}

}  // namespace mivra
