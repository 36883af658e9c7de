// The host's application object: an exception thrown by an event handler stops here and goes to the uncaught-
// exception handler instead of unwinding through Qt's event loop.
#include "engine/engine_application.h"

#include <iostream>
#include <mutex>

namespace mivra::engine {
namespace {

std::mutex g_mutex;
std::function<void(std::exception_ptr)>& handlerSlot() {
    static std::function<void(std::exception_ptr)> handler;
    return handler;
}

}  // namespace

void setUncaughtExceptionHandler(std::function<void(std::exception_ptr)> handler) {
    std::lock_guard lock(g_mutex);
    handlerSlot() = std::move(handler);
}

void handleUncaughtException(std::exception_ptr exception) noexcept {
    std::function<void(std::exception_ptr)> handler;
    {
        std::lock_guard lock(g_mutex);
        handler = handlerSlot();
    }
    try {
        if (handler) {
            handler(exception);
            return;
        }
        std::rethrow_exception(exception);
    } catch (const std::exception& e) {
        std::cerr << "Uncaught exception: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "Uncaught exception" << std::endl;
    }
}

bool EngineApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        handleUncaughtException(std::current_exception());
        return true;
    }
}

}  // namespace mivra::engine
