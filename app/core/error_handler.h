#pragma once

#include <QEvent>
#include <QObject>
#include <concepts>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/utils/error.h"

namespace mivra {

// Whether handled errors are sent to the back end. Off until configuration loading copies it from the settings, so
// errors of the early start-up are only logged.
bool autoReportErrors();
void setAutoReportErrors(bool enabled);

// Where every error that nothing else handles ends: logged at SEVERE on "error_handler" and, while automatic
// reporting is on, sent by the error reporter without waiting. Nothing here throws.
class ErrorHandler {
public:
    // Where a report goes while automatic reporting is on (the error reporter); called on the UI thread.
    using ReportSink = std::function<void(const std::string& error, const std::string& stackTrace,
                                          const std::vector<std::pair<std::string, std::optional<std::string>>>&)>;
    static void setReportSink(ReportSink sink);

    static void handleError(const std::string& error, const std::string& stackTrace);
    // The error held by `exception`, with its stack: a mivra::Error's own, otherwise the stack where it was caught.
    static void handleException(std::exception_ptr exception);
    static void handleFrameworkError(const FrameworkErrorDetails& details);
    // An exception that escaped `receiver`'s handling of `event`.
    static void handleEventException(std::exception_ptr exception, const QObject* receiver, const QEvent* event);

    // The text and stack of an exception: "what()" for our own errors, "<type>: what()" for others.
    static std::pair<std::string, std::string> describe(std::exception_ptr exception) {
        return describeError(exception);
    }

    // Runs `body`; an exception escaping it goes to handleException and no further. Exceptions must never unwind
    // through Qt's frames, so every entry from Qt into our code (slots, timers, queued calls) goes through this.
    template <typename F>
    static void runGuarded(F&& body) noexcept {
        try {
            std::forward<F>(body)();
        } catch (...) {
            handleException(std::current_exception());
        }
    }

    // Last resort for an exception that still escapes (a thread of ours, say): log it, then abort as usual.
    static void installTerminateHandler();
};

// Wraps a callable for connect(), QTimer::singleShot() or QMetaObject::invokeMethod(): an exception it throws is
// handled by ErrorHandler instead of unwinding into Qt.
template <typename F>
auto guarded(F function) {
    return [function = std::move(function)](
               auto&&... arguments) mutable noexcept -> void requires std::invocable<F&, decltype(arguments)...> {
        ErrorHandler::runGuarded([&] { function(std::forward<decltype(arguments)>(arguments)...); });
    };
}

// A QObject or QWidget class whose event handlers (paintEvent, mousePressEvent, timerEvent, ...) may throw: the
// exception stops at event() and reaches ErrorHandler::handleFrameworkError; the event counts as handled.
template <typename Base>
class ErrorGuarded : public Base {
public:
    using Base::Base;

    bool event(QEvent* event) override {
        try {
            return Base::event(event);
        } catch (...) {
            ErrorHandler::handleEventException(std::current_exception(), this, event);
            return true;
        }
    }
};

}  // namespace mivra
