#include "RecordSaver.h"

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "EngineCommon.h"
#include "EngineStats.h"
#include "ResumeRecord.h"

struct CRecordSaver::State {
    std::mutex lock;  // everything below; taken alone
    std::condition_variable wake;
    std::string pending;
    bool hasPending = false;
    bool cancelled = false;
    int dataFd = -1;  // the saver's own duplicate, closed by its thread
    std::string recordPath;
    std::string tempPath;
};

namespace {

void SaverThread(std::shared_ptr<CRecordSaver::State> state)
{
    std::unique_lock<std::mutex> lock(state->lock);
    for (;;) {
        state->wake.wait(lock, [&] { return state->cancelled || state->hasPending; });
        if (state->cancelled)
            break;
        std::string bytes = std::move(state->pending);
        state->hasPending = false;
        // The temporary file is made under the lock, so that Cancel can
        // always remove it.
        int tempFd =
            open(state->tempPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        lock.unlock();
        bool ok = tempFd >= 0 && fdatasync(state->dataFd) == 0 && WriteAllAndSync(tempFd, bytes);
        if (tempFd >= 0 && close(tempFd) != 0)
            ok = false;
        lock.lock();
        if (state->cancelled)
            break;  // Cancel removed the temporary file
        if (ok && rename(state->tempPath.c_str(), state->recordPath.c_str()) == 0) {
            CountEngineEvent(EngineCounter::RecordSaves);
        } else {
            unlink(state->tempPath.c_str());
            ENGINE_LOG("the resume record %s cannot be saved\n", state->recordPath.c_str());
        }
    }
    close(state->dataFd);
    state->dataFd = -1;
}

}  // namespace

CRecordSaver::~CRecordSaver()
{
    Cancel();
}

bool CRecordSaver::Start(int dataFd, const std::string& recordPath)
{
    Cancel();
    auto state = std::make_shared<State>();
    state->recordPath = recordPath;
    state->tempPath = recordPath + ".tmp";
    state->dataFd = fcntl(dataFd, F_DUPFD_CLOEXEC, 0);
    if (state->dataFd < 0)
        return false;
    try {
        // Detached: a sync under way when the task ends may finish alone.
        std::thread(SaverThread, state).detach();
    } catch (...) {
        close(state->dataFd);
        return false;
    }
    m_state = std::move(state);
    return true;
}

void CRecordSaver::Submit(std::string recordBytes)
{
    if (!m_state)
        return;
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        m_state->pending = std::move(recordBytes);
        m_state->hasPending = true;
    }
    m_state->wake.notify_one();
}

void CRecordSaver::Cancel()
{
    if (!m_state)
        return;
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        m_state->cancelled = true;
        unlink(m_state->tempPath.c_str());
    }
    m_state->wake.notify_one();
    m_state.reset();
}
