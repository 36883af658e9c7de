// The indexes of one job at a time, run by the caller and by helpers from the application's pool.
#include "core/db/search/parallel_runner.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <utility>

#include "core/background/work_pool.h"

namespace mivra {

struct ParallelRunner::Job {
    std::mutex run;  // one run at a time
    std::mutex mutex;
    std::condition_variable done;
    const std::function<void(std::size_t)>* fn = nullptr;
    std::size_t count = 0;
    std::size_t next = 0;
    std::size_t running = 0;
    std::uint64_t generation = 0;
    std::exception_ptr error;

    // Runs indexes of run `generation` until none is left; a helper that comes after its run has ended does nothing.
    void take(std::uint64_t of) {
        std::unique_lock lock(mutex);
        while (fn && generation == of && next < count) {
            const std::size_t index = next++;
            const std::function<void(std::size_t)>& call = *fn;
            ++running;
            lock.unlock();
            std::exception_ptr failure;
            try {
                call(index);
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            if (failure && !error) error = failure;
            if (--running == 0 && next >= count) done.notify_all();
        }
    }
};

ParallelRunner::ParallelRunner(std::size_t helpers) : m_helpers(helpers), m_job(std::make_shared<Job>()) {}

ParallelRunner::~ParallelRunner() = default;

void ParallelRunner::run(std::size_t count, const std::function<void(std::size_t)>& fn) {
    run(count, fn, {});
}

void ParallelRunner::run(std::size_t count, const std::function<void(std::size_t)>& fn,
                         const std::function<void()>& first) {
    Job& job = *m_job;
    std::lock_guard serial(job.run);
    if (count == 0 || m_helpers == 0 || (count == 1 && !first)) {
        if (first) first();
        for (std::size_t i = 0; i < count; ++i) fn(i);
        return;
    }
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(job.mutex);
        job.fn = &fn;
        job.count = count;
        job.next = 0;
        job.error = nullptr;
        generation = ++job.generation;
    }
    // (With work of its own first the caller takes indexes only after it: every index may go to a helper.)
    for (std::size_t i = 0; i < std::min(first ? count : count - 1, m_helpers); ++i)
        WorkPool::start([job = m_job, generation] { job->take(generation); });
    std::exception_ptr failure;
    if (first) {
        try {
            first();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    job.take(generation);
    std::unique_lock lock(job.mutex);
    job.done.wait(lock, [&] { return job.next >= job.count && job.running == 0; });
    job.fn = nullptr;
    std::exception_ptr error = std::exchange(job.error, nullptr);
    if (failure) std::rethrow_exception(failure);
    if (error) std::rethrow_exception(error);
}

}  // namespace mivra
