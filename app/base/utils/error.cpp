// The program's own exception root and the call-stack text that error records and reports carry.
#include "base/utils/error.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>

namespace mivra {

// Skipping 2 frames drops currentStackTrace() and this constructor, so the trace begins at their
// caller, which for a derived class is its own constructor.
Error::Error(const std::string& message, std::string details)
    : std::runtime_error(message), m_details(std::move(details)), m_stackTrace(currentStackTrace(2)) {}

std::string currentStackTrace(int skipFrames) {
    void* frames[64];
    // At most 64 frames are collected, the innermost first; deeper callers are cut off.
    int count = backtrace(frames, 64);
    // The strings share one block with the array, so a single free releases them all. On a null
    // result each frame prints as "?".
    std::unique_ptr<char*, decltype(&std::free)> symbols(backtrace_symbols(frames, count), &std::free);
    std::string text;
    int index = 0;
    for (int i = skipFrames; i < count; ++i) {
        std::string line = symbols ? symbols.get()[i] : "?";
        // Demangle "module(mangled+0x12)" when possible.
        auto open = line.find('('), plus = line.find('+', open == std::string::npos ? 0 : open);
        // An empty name, as in "module(+0x12)", has plus == open + 1 and is left as it is.
        if (open != std::string::npos && plus != std::string::npos && plus > open + 1) {
            std::string mangled = line.substr(open + 1, plus - open - 1);
            int status = 0;
            std::unique_ptr<char, decltype(&std::free)> demangled(
                abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
            if (status == 0 && demangled) line = line.substr(0, open + 1) + demangled.get() + line.substr(plus);
        }
        text.append("#").append(std::to_string(index++)).append("      ").append(line).append("\n");
    }
    return text;
}

std::string FrameworkErrorDetails::toString() const {
    std::string text = "Exception caught by " + library + "\n" + exception;
    if (context) text += "\nThe exception was thrown " + *context;
    if (information) text += "\n" + *information;
    return text;
}

// The pointer must not be null, as rethrowing a null one is undefined.
std::pair<std::string, std::string> describeError(std::exception_ptr exception) {
    try {
        std::rethrow_exception(exception);
    } catch (const Error& e) {
        // Must precede the std::exception handler, which would also catch an Error and lose the
        // trace stored at construction. The other handlers can only give the stack of this call.
        return {e.what(), e.stackTrace()};
    } catch (const std::exception& e) {
        return {demangledTypeName(&typeid(e)) + ": " + e.what(), currentStackTrace(2)};
    } catch (...) {
        // The current exception's type is available only inside a handler.
        return {"Unknown exception of type " + demangledTypeName(abi::__cxa_current_exception_type()),
                currentStackTrace(2)};
    }
}

std::string demangledTypeName(const std::type_info* type) {
    if (!type) return "unknown";
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status),
                                                          &std::free);
    // The result is copied into the returned string before `demangled` frees its buffer; if
    // demangling fails, the raw name is used.
    return status == 0 && demangled ? demangled.get() : type->name();
}

}  // namespace mivra
