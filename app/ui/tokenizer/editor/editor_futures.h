#pragma once

#include <QFuture>
#include <QPromise>
#include <exception>
#include <functional>
#include <memory>

namespace mivra::editor_futures {

// A future that has already failed with `error`.
template <typename T>
QFuture<T> failed(std::exception_ptr error) {
    QPromise<T> promise;
    promise.start();
    promise.setException(error);
    promise.finish();
    return promise.future();
}

// The future `start` gives, or the failure it throws as a failed future: callers handle one path only.
template <typename T>
QFuture<T> started(const std::function<QFuture<T>()>& start) {
    try {
        return start();
    } catch (...) {
        return failed<T>(std::current_exception());
    }
}

}  // namespace mivra::editor_futures
