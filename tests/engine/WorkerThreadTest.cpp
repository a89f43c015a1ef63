/*
 * Exercises the worker's message queue and the thread that serves it. A job handed to a worker
 * fulfils its promise when a run message arrives, and the test waits on the matching future with a
 * time limit. Jobs live on the test's stack, so their run has to end before the test does.
 */
#include "WorkerThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "EngineCommon.h"

namespace {

using namespace std::chrono_literals;

class RecordingJob : public CWorkerJob
{
public:
    void RunOnWorker() override
    {
        // Counted before the promise is set, so a test woken by the future already sees this run.
        // A promise can be set only once, so each run needs a fresh job.
        runs.fetch_add(1);
        done.set_value();
    }
    std::atomic<int> runs{0};
    std::promise<void> done;
};

}  // namespace

TEST(WorkerThreadTest, PostFailsUntilTheWorkerHasPolledOnce)
{
    CWorkerQueue queue;
    EXPECT_FALSE(queue.Post(MSG_RUN_TASK));
    // Finds nothing, yet this first poll makes the queue accept posts.
    EXPECT_FALSE(queue.Peek());
    EXPECT_TRUE(queue.Post(MSG_RUN_TASK));
    EXPECT_TRUE(queue.Peek());
    EXPECT_EQ(queue.Take(), MSG_RUN_TASK);
}

TEST(WorkerThreadTest, EachRunMessageRunsTheJobOnce)
{
    for (unsigned message : {MSG_RUN_TASK, MSG_RUN_GETTER}) {
        RecordingJob job;
        auto finished = job.done.get_future();
        StartWorker(&job, message);
        ASSERT_EQ(finished.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(job.runs.load(), 1);
    }
}

TEST(WorkerThreadTest, OtherMessagesAreIgnoredUntilTheRunMessage)
{
    RecordingJob job;
    auto finished = job.done.get_future();
    auto queue = CreateWorkerThread(&job);
    PostWorkerMessage(*queue, 0x0400);
    PostWorkerMessage(*queue, 0x1234);
    EXPECT_EQ(finished.wait_for(200ms), std::future_status::timeout);
    EXPECT_EQ(job.runs.load(), 0);

    PostWorkerMessage(*queue, MSG_RUN_GETTER);
    ASSERT_EQ(finished.wait_for(5s), std::future_status::ready);
    // The worker has ended: a second run message finds nobody to run it.
    ASSERT_TRUE(queue->Post(MSG_RUN_GETTER));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(job.runs.load(), 1);
}

TEST(WorkerThreadTest, EmptyParamEndsTheWorkerWithoutRunning)
{
    auto queue = CreateWorkerThread(nullptr);
    PostWorkerMessage(*queue, MSG_RUN_TASK);
    // The worker takes the message off its queue and ends, dropping its share of the queue.
    for (int i = 0; i < 250 && queue.use_count() > 1; ++i)
        std::this_thread::sleep_for(20ms);
    // The loop above waits at most 250 * 20 ms = 5 s; the one owner left is this test.
    EXPECT_EQ(queue.use_count(), 1) << "the worker thread should have ended";
    EXPECT_FALSE(queue->Peek());
}
