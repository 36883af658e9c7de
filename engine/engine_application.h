#pragma once

#include <QApplication>
#include <exception>
#include <functional>

namespace mivra::engine {

// Where exceptions go that escape code the host calls on App's behalf (event handlers, channel handlers). App points
// it at its error handler at start-up; until then they are written to stderr.
void setUncaughtExceptionHandler(std::function<void(std::exception_ptr)> handler);
void handleUncaughtException(std::exception_ptr exception) noexcept;

// The host's application object: an exception thrown by an event handler stops here and goes to the uncaught
// exception handler instead of unwinding through Qt's event loop, which Qt does not support.
class EngineApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace mivra::engine
