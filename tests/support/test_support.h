#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QString>
#include <QThread>
#include <functional>

namespace mivra::test {

// Runs the event loop until `done` holds or the time is up; returns whether it held. Between two looks it gives its
// processor up for a millisecond: a loop that looked again at once would keep a core busy (reading a log file, say)
// beside the program under test, and slow it.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// The build folder (Runner, libApp.so) and the source folder, as CTest passes them.
inline QString buildDir() {
    return qEnvironmentVariable("MIVRA_BUILD_DIR");
}
inline QString sourceDir() {
    return qEnvironmentVariable("MIVRA_SOURCE_DIR");
}

// The environment a test starts Runner in: the test's own, with a session bus address where no bus listens. With no
// address at all, the bus library forks a bus launcher from Runner's start while its other threads run, and the
// forked child allocates memory before it runs the launcher: under the sanitizers' allocator that child can wait
// forever for a lock another thread held at the fork, and the start with it.
inline QProcessEnvironment runnerEnvironment() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/mivra-test-session-bus");
    return environment;
}

}  // namespace mivra::test
