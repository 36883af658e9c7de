#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace mivra {

// Runs fn(0) ... fn(count - 1) of one job on the caller's thread and on up to `helpers` threads of the application's
// pool (WorkPool) at once. Each index runs once, on any of those threads, so an index may stand for a resource of its
// own (a connection); the caller takes indexes too, so a job ends even when the pool has no thread free (or is shut
// down). One run at a time; the first exception of a run is thrown to its caller once every index has ended.
class ParallelRunner {
public:
    explicit ParallelRunner(std::size_t helpers);
    ~ParallelRunner();
    ParallelRunner(const ParallelRunner&) = delete;
    ParallelRunner& operator=(const ParallelRunner&) = delete;

    void run(std::size_t count, const std::function<void(std::size_t)>& fn);
    // The same, the caller running `first` before it takes indexes (the helpers take them meanwhile). The exception
    // of `first`, if any, is the one thrown.
    void run(std::size_t count, const std::function<void(std::size_t)>& fn, const std::function<void()>& first);

private:
    struct Job;
    std::size_t m_helpers;
    std::shared_ptr<Job> m_job;  // shared with the helpers still queued when a run has ended
};

}  // namespace mivra
