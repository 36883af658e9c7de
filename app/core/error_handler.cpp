// Where every error that nothing else handles ends: logged at SEVERE and, while automatic reporting is on, handed to
// the report sink on the UI thread. Nothing here throws.
#include "core/error_handler.h"

#include <cxxabi.h>

#include <QCoreApplication>
#include <QMetaEnum>
#include <QThread>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "base/log/logging.h"
#include "base/utils/error.h"
#include "core/error_reporter.h"

namespace mivra {

namespace {

// Atomic because an error may be handled, and this flag read, on a thread other than the one that
// sets it.
std::atomic<bool> g_autoReportErrors{false};
// Set once by the providers container before anything can fail; read on the UI thread only.
ErrorHandler::ReportSink g_reportSink;

Logger& logger() {
    return Logger::get("error_handler");
}

// The reporter lives on the UI thread; a report raised elsewhere is handed over to it.
void startReport(std::string error, std::string stackTrace, AdditionalData additionalData = {}) {
    // The lambda owns its strings because it may run from the event queue after the caller has
    // returned. The sink is looked up when it runs, not when it is queued.
    auto send = [error = std::move(error), stackTrace = std::move(stackTrace),
                 additionalData = std::move(additionalData)] {
        if (g_reportSink) g_reportSink(error, stackTrace, additionalData);
    };
    auto* application = QCoreApplication::instance();
    // Without an application object there is no UI thread to hand over to, so the report is
    // dropped; the callers have logged the error by then.
    if (!application) return;
    // Both paths stop exceptions from the sink: runGuarded() for the direct call, guarded() for
    // the queued one, which Qt would otherwise have to unwind.
    if (QThread::currentThread() == application->thread())
        ErrorHandler::runGuarded(send);
    else
        QMetaObject::invokeMethod(application, guarded(std::move(send)), Qt::QueuedConnection);
}

void onTerminate() {
    static std::atomic<bool> entered{false};
    // Only the first entry sees false and logs. A second one, from another thread or from a
    // failure while logging, goes straight to abort().
    if (!entered.exchange(true)) {
        if (auto exception = std::current_exception()) {
            auto [text, stack] = ErrorHandler::describe(exception);
            logger().shout("Uncaught exception ends the process: " + text, text, stack);
        } else {
            // std::terminate can also run with no exception, for example when a joinable
            // std::thread is destroyed; the stack taken here is then the only clue.
            logger().shout("std::terminate called without an exception", std::nullopt, currentStackTrace());
        }
    }
    std::abort();
}

}  // namespace

bool autoReportErrors() {
    return g_autoReportErrors.load();
}
void setAutoReportErrors(bool enabled) {
    g_autoReportErrors.store(enabled);
}

void ErrorHandler::setReportSink(ReportSink sink) {
    g_reportSink = std::move(sink);
}

void ErrorHandler::handleError(const std::string& error, const std::string& stackTrace) {
    try {
        // Logged before reporting, so the error is in the log even if starting the report throws.
        logger().severe("Exception: " + error, error, stackTrace);
        if (autoReportErrors()) startReport(error, stackTrace);
    } catch (...) {
        // The last handler: nothing may escape it.
    }
}

void ErrorHandler::handleException(std::exception_ptr exception) {
    try {
        // Inside the try because building the text and stack can itself throw, for instance when
        // memory runs out.
        auto [text, stack] = describe(exception);
        handleError(text, stack);
    } catch (...) {
    }
}

void ErrorHandler::handleFrameworkError(const FrameworkErrorDetails& details) {
    try {
        logger().severe("Qt Exception: " + details.exception, details.exception, details.stackTrace.value_or("null"));
        // A toolkit error with the layout overflow wording stops here: it is logged above but not
        // reported, whatever the setting.
        if (details.isToolkitError &&
            details.exception.find(FrameworkErrorDetails::kLayoutOverflowWording) != std::string::npos)
            return;
        if (!autoReportErrors()) return;
        startReport(details.toString(), details.stackTrace.value_or("null"),
                    {{"frameworkContext", details.context},
                     {"library", details.library},
                     {"information", details.information},
                     {"exception", details.exception}});
    } catch (...) {
    }
}

void ErrorHandler::handleEventException(std::exception_ptr exception, const QObject* receiver, const QEvent* event) {
    try {
        auto [text, stack] = describe(exception);
        FrameworkErrorDetails details;
        details.exception = text;
        details.stackTrace = stack;
        details.library = "Qt event handling";
        // valueToKey gives null for a type number the enum does not name, such as a custom event,
        // and the text then says "unknown". A null event is looked up as 0, which is QEvent::None.
        // A typical result is "while handling the event Paint of a QWidget".
        const char* eventName = QMetaEnum::fromType<QEvent::Type>().valueToKey(event ? event->type() : 0);
        details.context = std::string("while handling the event ") + (eventName ? eventName : "unknown") + " of a " +
                          (receiver ? receiver->metaObject()->className() : "QObject");
        handleFrameworkError(details);
    } catch (...) {
    }
}

void ErrorHandler::installTerminateHandler() {
    std::set_terminate(onTerminate);
}

}  // namespace mivra
