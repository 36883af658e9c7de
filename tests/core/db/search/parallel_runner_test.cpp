// The runner runs every index of a job exactly once, for as many jobs as come, and a failing index neither
// stops the others nor leaves the caller before they end; the caller's own work of a job runs beside them.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/background/work_pool.h"
#include "core/db/search/parallel_runner.h"

namespace mivra {
namespace {

TEST(ParallelRunnerTest, EveryIndexRunsOnceInEveryJob) {
    ParallelRunner runner(3);
    for (const std::size_t count : {1u, 2u, 4u, 9u, 100u}) {
        for (int job = 0; job < 50; ++job) {
            std::vector<std::atomic<int>> runs(count);
            runner.run(count, [&](std::size_t i) { ++runs[i]; });
            for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(runs[i].load(), 1) << "count " << count << " index " << i;
        }
    }
}

TEST(ParallelRunnerTest, AFailureIsThrownOnceEveryIndexHasEnded) {
    ParallelRunner runner(3);
    std::atomic<int> ended{0};
    EXPECT_THROW(runner.run(8,
                            [&](std::size_t i) {
                                if (i == 2) throw std::runtime_error("index 2");
                                ++ended;
                            }),
                 std::runtime_error);
    EXPECT_EQ(ended.load(), 7);
    // The runner goes on with the next job.
    std::atomic<int> next{0};
    runner.run(4, [&](std::size_t) { ++next; });
    EXPECT_EQ(next.load(), 4);
}

// The caller's own work runs once beside the indexes, and its failure is the one thrown, once every index ended.
TEST(ParallelRunnerTest, TheCallersOwnWorkRunsBesideTheIndexes) {
    ParallelRunner runner(3);
    struct Case {
        std::size_t count;
        bool firstFails;
        bool indexFails;
        const char* thrown;
    };
    for (const Case& c : {Case{0, false, false, ""}, Case{1, false, false, ""}, Case{6, false, false, ""},
                          Case{6, false, true, "index"}, Case{6, true, true, "first"}, Case{0, true, false, "first"}}) {
        SCOPED_TRACE(std::to_string(c.count) + " indexes, thrown: " + c.thrown);
        std::vector<std::atomic<int>> runs(c.count);
        std::atomic<int> firsts{0};
        std::string thrown;
        try {
            runner.run(
                c.count,
                [&](std::size_t i) {
                    ++runs[i];
                    if (c.indexFails && i == 1) throw std::logic_error("index");
                },
                [&] {
                    ++firsts;
                    if (c.firstFails) throw std::runtime_error("first");
                });
        } catch (const std::exception& e) {
            thrown = e.what();
        }
        EXPECT_EQ(thrown, c.thrown);
        EXPECT_EQ(firsts.load(), 1);
        for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(runs[i].load(), 1) << "index " << i;
    }
}

// Once the pool is shut down no helper comes: the caller runs the whole job itself.
TEST(ParallelRunnerTest, AJobEndsWithoutThePoolsThreads) {
    ParallelRunner runner(3);
    WorkPool::shutdown();
    std::vector<std::atomic<int>> runs(6);
    runner.run(runs.size(), [&](std::size_t i) { ++runs[i]; });
    for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << "index " << i;
}

}  // namespace
}  // namespace mivra
