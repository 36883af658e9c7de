#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>
#include <functional>

namespace mivra::test {

// Runs the event loop until `done` holds or the time is up; returns whether it held.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The build folder (Runner, libApp.so) and the source folder, as CTest passes them.
inline QString buildDir() { return qEnvironmentVariable("MIVRA_BUILD_DIR"); }
inline QString sourceDir() { return qEnvironmentVariable("MIVRA_SOURCE_DIR"); }

}  // namespace mivra::test
