#pragma once

#include <string>

#include "base/utils/error.h"

namespace mivra {

// An error answer of the native host: its upper-case code, message and details.
class PlatformException : public Error {
public:
    PlatformException(std::string code, std::string message, std::string details = {})
        : Error("PlatformException(" + code + ", " + message + ", " + details + ")", details),
          m_code(std::move(code)),
          m_message(std::move(message)) {}
    const std::string& code() const { return m_code; }
    const std::string& message() const { return m_message; }

private:
    std::string m_code;
    std::string m_message;
};

// A channel with no handler on the host side, or a method the host does not implement.
class MissingPluginException : public Error {
public:
    using Error::Error;
};

}  // namespace mivra
