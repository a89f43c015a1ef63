// The two-thread runner under both file checks.
#include "TwoThreadJobs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

TEST(TwoThreadJobs, EveryJobRunsOnce)
{
    for (const size_t count : {size_t{0}, size_t{1}, size_t{2}, size_t{1000}}) {
        std::unique_ptr<std::atomic<int>[]> runs(new std::atomic<int>[count + 1]());
        const std::atomic<bool> stop{false};
        EXPECT_TRUE(RunOnTwoThreads(count, stop, [&](size_t job) { ++runs[job]; })) << count << " jobs";
        for (size_t job = 0; job < count; ++job)
            ASSERT_EQ(runs[job], 1) << "job " << job << " of " << count;
    }
}

// The second thread is the point: the first job does not end before the
// second has begun, which one thread alone would never get to.
TEST(TwoThreadJobs, TwoJobsRunAtOnce)
{
    std::mutex lock;
    std::condition_variable changed;
    bool secondBegun = false;
    bool firstSawSecond = false;
    const std::atomic<bool> stop{false};
    RunOnTwoThreads(2, stop, [&](size_t job) {
        std::unique_lock<std::mutex> guard(lock);
        if (job == 1) {
            secondBegun = true;
            changed.notify_all();
            return;
        }
        // Only a guard against hanging for ever if the second job never runs.
        firstSawSecond = changed.wait_for(guard, std::chrono::seconds(60), [&] { return secondBegun; });
    });
    EXPECT_TRUE(firstSawSecond);
}

// A stop asked before takes no job; one asked by the last job still makes
// the run incomplete (the caller cannot tell how far that job got).
TEST(TwoThreadJobs, AStopEndsTheRunIncomplete)
{
    std::atomic<bool> stop{true};
    int runs = 0;
    EXPECT_FALSE(RunOnTwoThreads(5, stop, [&](size_t) { ++runs; }));
    EXPECT_EQ(runs, 0);

    stop = false;
    EXPECT_FALSE(RunOnTwoThreads(1, stop, [&](size_t) {
        ++runs;
        stop = true;
    }));
    EXPECT_EQ(runs, 1);
}
