#pragma once

#include <exception>
#include <string>
#include <utility>
#include <variant>

// The outcome of a call that returns its failure instead of throwing it. Kept in its own namespace: its Error is not
// mivra::Error.
namespace mivra::result {

template <typename T>
struct Ok {
    T value;
};

struct Error {
    std::exception_ptr exception;

    // "Exception: <message>" (the what() text of the exception).
    std::string toString() const {
        try {
            if (exception) std::rethrow_exception(exception);
        } catch (const std::exception& e) {
            return std::string("Exception: ") + e.what();
        } catch (...) {
        }
        return "Exception: unknown";
    }
};

template <typename T>
class Result {
public:
    static Result ok(T value) { return Result(Ok<T>{std::move(value)}); }
    static Result error(std::exception_ptr exception) { return Result(Error{std::move(exception)}); }
    template <typename E>
    static Result error(E exception) {
        return error(std::make_exception_ptr(std::move(exception)));
    }

    bool isOk() const { return std::holds_alternative<Ok<T>>(m_outcome); }
    // The Ok or the Error; null for the other kind.
    const Ok<T>* asOk() const { return std::get_if<Ok<T>>(&m_outcome); }
    const Error* asError() const { return std::get_if<Error>(&m_outcome); }

private:
    explicit Result(std::variant<Ok<T>, Error> outcome) : m_outcome(std::move(outcome)) {}
    std::variant<Ok<T>, Error> m_outcome;
};

}  // namespace mivra::result
