/*
 * Starts a thread for one job and hands it its run message through a queue both sides share. The
 * thread's first Peek opens the queue; a post made earlier fails and is repeated until it is
 * accepted.
 */
#include "WorkerThread.h"

#include <chrono>
#include <thread>

#include "EngineCommon.h"

bool CWorkerQueue::Post(unsigned message)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_created)
        return false;
    m_messages.push_back(message);
    return true;
}

bool CWorkerQueue::Peek()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_created = true;
    return !m_messages.empty();
}

// Needs a waiting message, since front on an empty deque is undefined; the worker loop calls this
// only after Peek returned true.
unsigned CWorkerQueue::Take()
{
    std::lock_guard<std::mutex> guard(m_lock);
    unsigned message = m_messages.front();
    m_messages.pop_front();
    return message;
}

void WorkerThreadProc(CWorkerJob* param, std::shared_ptr<CWorkerQueue> queue)
{
    for (;;) {
        if (!queue->Peek()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        unsigned message = queue->Take();
        if (message != MSG_RUN_GETTER && message != MSG_RUN_TASK)
            continue;
        if (param)
            param->RunOnWorker();
        return;
    }
}

std::shared_ptr<CWorkerQueue> CreateWorkerThread(CWorkerJob* job)
{
    auto queue = std::make_shared<CWorkerQueue>();
    std::thread(WorkerThreadProc, job, queue).detach();
    return queue;
}

void PostWorkerMessage(CWorkerQueue& queue, unsigned message)
{
    while (!queue.Post(message))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void StartWorker(CWorkerJob* job, unsigned runMessage)
{
    // The temporary pointer lives to the end of this statement, so the queue outlasts the post.
    PostWorkerMessage(*CreateWorkerThread(job), runMessage);
}
