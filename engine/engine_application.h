#pragma once

#include <QApplication>

#include "engine/uncaught_exception.h"

namespace mivra::engine {

// The host's application object: an exception thrown by an event handler stops here and goes to the uncaught
// exception handler instead of unwinding through Qt's event loop, which Qt does not support.
class EngineApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace mivra::engine
