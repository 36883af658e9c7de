#pragma once

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

namespace mivra {

// The root of the program's own exceptions: a message, optional details and the stack at the throw site.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message, std::string details = {});
    const std::string& details() const { return m_details; }
    const std::string& stackTrace() const { return m_stackTrace; }

private:
    std::string m_details;
    std::string m_stackTrace;
};

// The current call stack as text, one frame per line ("#0 ..."), for records and error reports.
std::string currentStackTrace(int skipFrames = 1);

// The text and stack of an exception: "what()" for our own errors, "<type>: what()" for others (with the stack where
// it was caught). The one place that turns an exception into text; ErrorHandler::describe is the same.
std::pair<std::string, std::string> describeError(std::exception_ptr exception);
// The readable (demangled) name of a type; "unknown" for none.
std::string demangledTypeName(const std::type_info* type);

// An error that the toolkit layer caught: a Qt critical or fatal message, or an exception that escaped an event
// handler.
struct FrameworkErrorDetails {
    // Text of our own layout code when content does not fit; such errors are logged but never reported.
    static constexpr std::string_view kLayoutOverflowWording = "A layout overflowed";

    std::string exception;  // the exception's text
    std::optional<std::string> stackTrace;
    std::optional<std::string> context;  // where it happened
    std::string library;                 // the part of the toolkit that caught it
    std::optional<std::string> information;
    bool isToolkitError = false;  // raised by the toolkit layer itself, not an exception of ours passing through

    // The full report: what was caught, by whom, where, and the extra information.
    std::string toString() const;
};

}  // namespace mivra
