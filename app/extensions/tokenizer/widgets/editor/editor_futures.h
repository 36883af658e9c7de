#pragma once

#include <QFuture>
#include <QPromise>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <variant>

#include "core/background/work_pool.h"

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

// What `work` gives, computed on the pool, as a future that ends on the UI thread; a failure of `work` fails it. Once
// `token` is no longer live the answer is dropped: the future ends cancelled and no continuation of it runs.
template <typename T>
QFuture<T> onPool(WorkPool::Token token, std::function<T()> work) {
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    struct Answer {
        Value value{};
        std::exception_ptr error;
    };
    auto answer = std::make_shared<Answer>();
    // Held by the delivery alone: a dropped delivery takes the promise with it, which cancels the future.
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    QFuture<T> future = promise->future();
    WorkPool::startThen(
        std::move(token),
        [answer, work = std::move(work)] {
            try {
                if constexpr (std::is_void_v<T>)
                    work();
                else
                    answer->value = work();
            } catch (...) {
                answer->error = std::current_exception();
            }
        },
        [answer, promise] {
            if (answer->error)
                promise->setException(answer->error);
            else if constexpr (!std::is_void_v<T>)
                promise->addResult(std::move(answer->value));
            promise->finish();
        });
    return future;
}

}  // namespace mivra::editor_futures
