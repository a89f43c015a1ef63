// The engine's worker threads. Every task and every range getter runs on a
// worker of its own that serves exactly one run message and then ends.
#pragma once

#include <deque>
#include <memory>
#include <mutex>

// What a worker runs when its run message arrives: a task's download or a
// getter's transfer.
class CWorkerJob
{
public:
    virtual ~CWorkerJob() = default;
    virtual void RunOnWorker() = 0;
};

// A worker thread's message queue. Posting fails until the worker has polled
// its queue once, as a thread's queue exists only after its first poll.
class CWorkerQueue
{
public:
    bool Post(unsigned message);
    // Creates the queue on first use; true when a message is waiting.
    bool Peek();
    unsigned Take();

private:
    std::mutex m_lock;
    bool m_created = false;
    std::deque<unsigned> m_messages;
};

// The routine of every worker thread: polls every 20 ms, ignores messages
// other than MSG_RUN_TASK and MSG_RUN_GETTER, runs `param` once for a run
// message and returns. An empty param ends the thread without running anything.
void WorkerThreadProc(CWorkerJob* param, std::shared_ptr<CWorkerQueue> queue);

// Starts a detached worker thread for `job` and returns its queue.
std::shared_ptr<CWorkerQueue> CreateWorkerThread(CWorkerJob* job);

// Posts `message`, then waits 10 ms and posts again until a post succeeds.
void PostWorkerMessage(CWorkerQueue& queue, unsigned message);

// Both steps: the usual way to start a task or a getter.
void StartWorker(CWorkerJob* job, unsigned runMessage);
