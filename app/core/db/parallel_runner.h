#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace mivra {

// Runs fn(0) ... fn(count - 1) at once on threads kept for the runner's life, the caller's among them: starting a
// thread costs more than a short search's whole part of the work. Each index runs once, on any of the threads, so an
// index may stand for a resource of its own (a connection). One run at a time; the first exception of a run is
// thrown to its caller once every index has ended.
class ParallelRunner {
public:
    explicit ParallelRunner(std::size_t threads);
    ~ParallelRunner();
    ParallelRunner(const ParallelRunner&) = delete;
    ParallelRunner& operator=(const ParallelRunner&) = delete;

    void run(std::size_t count, const std::function<void(std::size_t)>& fn);

private:
    void work();
    void take();

    std::mutex m_run;  // one run at a time
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    const std::function<void(std::size_t)>* m_fn = nullptr;
    std::size_t m_count = 0;
    std::size_t m_next = 0;
    std::size_t m_running = 0;
    std::uint64_t m_generation = 0;
    std::exception_ptr m_error;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

}  // namespace mivra
