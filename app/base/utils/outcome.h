#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/utils/error.h"

namespace mivra {

// The end of an asynchronous step: a value, or the error that stopped it.
template <typename T = std::monostate>
class Outcome {
public:
    static Outcome success(T value = T()) { return Outcome(std::move(value), nullptr); }
    static Outcome failure(std::exception_ptr error) { return Outcome(std::move(error)); }
    template <typename E>
    static Outcome failure(const E& error) {
        return failure(std::make_exception_ptr(error));
    }

    bool ok() const { return !m_error; }
    const T& value() const { return m_value; }
    const std::exception_ptr& error() const { return m_error; }

private:
    explicit Outcome(std::exception_ptr error) : m_value(), m_error(std::move(error)) {}
    Outcome(T value, std::exception_ptr error) : m_value(std::move(value)), m_error(std::move(error)) {}
    T m_value;  // default-constructed on failure
    std::exception_ptr m_error;
};

template <typename T = std::monostate>
using Callback = std::function<void(Outcome<T>)>;

// The text of an error for logs and the status bar, and its stack when it carries one.
std::string errorText(const std::exception_ptr& error);
std::string errorStack(const std::exception_ptr& error);

}  // namespace mivra
