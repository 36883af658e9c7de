// A fixed set of threads that run the indexes of one job at a time.
#include "core/db/parallel_runner.h"

namespace mivra {

ParallelRunner::ParallelRunner(std::size_t threads) {
    for (std::size_t i = 0; i < threads; ++i) m_threads.emplace_back([this] { work(); });
}

ParallelRunner::~ParallelRunner() {
    {
        // The flag is set under m_mutex, so a worker that has just tested its wait condition
        // cannot miss it and sleep on.
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    for (std::thread& thread : m_threads) thread.join();
}

void ParallelRunner::run(std::size_t count, const std::function<void(std::size_t)>& fn) {
    if (count == 0) return;
    std::lock_guard serial(m_run);
    if (count == 1 || m_threads.empty()) {
        for (std::size_t i = 0; i < count; ++i) fn(i);
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_fn = &fn;
        m_count = count;
        m_next = 0;
        m_error = nullptr;
        ++m_generation;
    }
    m_wake.notify_all();
    take();
    std::unique_lock lock(m_mutex);
    // Once m_next reaches m_count every index is taken, but some may still be running; m_running
    // covers those. Returning earlier would leave threads calling a function that belongs to the
    // caller.
    m_done.wait(lock, [&] { return m_next >= m_count && m_running == 0; });
    m_fn = nullptr;
    if (m_error) std::rethrow_exception(std::exchange(m_error, nullptr));
}

// Runs indexes of the current job until none is left.
void ParallelRunner::take() {
    std::unique_lock lock(m_mutex);
    while (m_fn && m_next < m_count) {
        const std::size_t index = m_next++;
        const std::function<void(std::size_t)>& fn = *m_fn;
        ++m_running;
        // The lock is released for the call, so indexes run side by side. The reference to the
        // function stays valid because run() waits while m_running is above 0.
        lock.unlock();
        std::exception_ptr error;
        try {
            fn(index);
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        if (error && !m_error) m_error = error;
        if (--m_running == 0 && m_next >= m_count) m_done.notify_all();
    }
}

void ParallelRunner::work() {
    std::uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            // Comparing generations catches a job posted while this worker was not waiting, and
            // keeps it asleep once it has seen the current one. A worker that wakes late finds no
            // index left and take() returns at once.
            m_wake.wait(lock, [&] { return m_stop || m_generation != seen; });
            if (m_stop) return;
            seen = m_generation;
        }
        take();
    }
}

}  // namespace mivra
