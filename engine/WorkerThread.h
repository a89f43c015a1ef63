// The engine's worker threads. Every task and every range getter runs on a
// worker of its own that serves exactly one run message and then ends.
#pragma once

#include <condition_variable>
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
// its queue once, as a thread's queue exists only after its first poll. Both
// sides wait on a signal rather than a timer: the worker for a message, the
// poster for the queue to exist.
class CWorkerQueue
{
public:
    // False (and nothing queued) while the queue does not exist yet.
    bool Post(unsigned message);
    // Creates the queue on first use; true when a message is waiting.
    bool Peek();
    // The oldest message; only after Peek said one is waiting.
    unsigned Take();
    // Worker side: creates the queue, waits until a message is waiting and
    // takes it.
    unsigned WaitAndTake();
    // Poster side: waits until the worker has created the queue, then posts.
    void PostOnceCreated(unsigned message);

private:
    std::mutex m_lock;
    std::condition_variable m_changed;  // the queue was created, or a message arrived
    bool m_created = false;
    std::deque<unsigned> m_messages;
};

// The routine of every worker thread: waits for messages, ignores those
// other than MSG_RUN_TASK and MSG_RUN_GETTER, runs `param` once for a run
// message and returns. An empty param ends the thread without running anything.
void WorkerThreadProc(CWorkerJob* param, std::shared_ptr<CWorkerQueue> queue);

// Starts a detached worker thread for `job` and returns its queue.
std::shared_ptr<CWorkerQueue> CreateWorkerThread(CWorkerJob* job);

// Posts `message` as soon as the worker has created its queue.
void PostWorkerMessage(CWorkerQueue& queue, unsigned message);

// Both steps: the usual way to start a task or a getter.
void StartWorker(CWorkerJob* job, unsigned runMessage);
