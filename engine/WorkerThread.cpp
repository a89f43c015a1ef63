#include "WorkerThread.h"

#include <thread>

#include "EngineCommon.h"

bool CWorkerQueue::Post(unsigned message)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_created)
            return false;
        m_messages.push_back(message);
    }
    m_changed.notify_all();
    return true;
}

bool CWorkerQueue::Peek()
{
    bool waiting;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_created = true;
        waiting = !m_messages.empty();
    }
    m_changed.notify_all();  // a poster waiting for the queue may post now
    return waiting;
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

unsigned CWorkerQueue::WaitAndTake()
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (!m_created) {
        m_created = true;
        m_changed.notify_all();
    }
    m_changed.wait(lock, [this] { return !m_messages.empty(); });
    unsigned message = m_messages.front();
    m_messages.pop_front();
    return message;
}

void CWorkerQueue::PostOnceCreated(unsigned message)
{
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [this] { return m_created; });
        m_messages.push_back(message);
    }
    m_changed.notify_all();
}

void WorkerThreadProc(CWorkerJob* param, std::shared_ptr<CWorkerQueue> queue)
{
    for (;;) {
        unsigned message = queue->WaitAndTake();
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
    queue.PostOnceCreated(message);
}

void StartWorker(CWorkerJob* job, unsigned runMessage)
{
    // The temporary pointer lives to the end of this statement, so the queue outlasts the post.
    PostWorkerMessage(*CreateWorkerThread(job), runMessage);
}
