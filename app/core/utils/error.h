#pragma once

#include <stdexcept>
#include <string>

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

}  // namespace mivra
