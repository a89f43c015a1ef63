#include "RecordSaver.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "DataFile.h"
#include "EngineCommon.h"
#include "EngineStats.h"
#include "ResumeRecord.h"

struct CRecordSaver::State {
    std::mutex lock;  // everything below; taken alone
    std::condition_variable wake;
    std::string pending;
    bool hasPending = false;
    bool cancelled = false;
    FileHandle dataFile = kNoFile;  // the saver's own duplicate, closed by its thread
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
        FileHandle tempFile = OpenFileNoFollow(state->tempPath, FileOpen::CreatePrivate);
        lock.unlock();
        bool ok = tempFile != kNoFile && SyncFileData(state->dataFile) && WriteAllAndSync(tempFile, bytes);
        if (tempFile != kNoFile && !CloseFile(tempFile))
            ok = false;
        lock.lock();
        if (state->cancelled)
            break;  // Cancel removed the temporary file
        if (ok && ReplaceFileWith(state->tempPath, state->recordPath)) {
            CountEngineEvent(EngineCounter::RecordSaves);
        } else {
            RemoveFile(state->tempPath);
            ENGINE_LOG("the resume record %s cannot be saved\n", state->recordPath.c_str());
        }
    }
    CloseFile(state->dataFile);
    state->dataFile = kNoFile;
}

}  // namespace

CRecordSaver::~CRecordSaver()
{
    Cancel();
}

bool CRecordSaver::Start(FileHandle dataFile, const std::string& recordPath)
{
    Cancel();
    auto state = std::make_shared<State>();
    state->recordPath = recordPath;
    state->tempPath = recordPath + ".tmp";
    state->dataFile = DuplicateFile(dataFile);
    if (state->dataFile == kNoFile)
        return false;
    try {
        // Detached: a sync under way when the task ends may finish alone.
        std::thread(SaverThread, state).detach();
    } catch (...) {
        CloseFile(state->dataFile);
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
        RemoveFile(m_state->tempPath);
    }
    m_state->wake.notify_one();
    m_state.reset();
}
