/*
 * Runs a detached thread that writes the newest submitted record to disk. Submit fills a single
 * slot in a state block shared with the thread, which empties the slot, syncs the data file,
 * writes temporary files and renames them into place. Slow disk writes happen with the lock
 * released, while creating and renaming the files happen under it, so Cancel can cut in between.
 * The shared pointer keeps the state alive until both the owner and the thread have let go.
 */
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
    std::string pendingPieces;
    bool hasPending = false;
    bool cancelled = false;
    FileHandle dataFile = kNoFile;  // the saver's own duplicate, closed by its thread
    std::string recordPath;
    std::string tempPath;
    std::string piecesPath;  // "" : none
    std::string piecesTempPath;
};

namespace {

void SaverThread(std::shared_ptr<CRecordSaver::State> state)
{
    std::unique_lock<std::mutex> lock(state->lock);
    for (;;) {
        // The predicate also catches a Submit made before the thread got here or during a save.
        // Cancellation is tested first, so a record still waiting then is dropped.
        state->wake.wait(lock, [&] { return state->cancelled || state->hasPending; });
        if (state->cancelled)
            break;
        std::string bytes = std::move(state->pending);
        std::string pieces = std::move(state->pendingPieces);
        state->hasPending = false;
        // The temporary files are made under the lock, so that Cancel can
        // always remove them.
        FileHandle tempFile = OpenFileNoFollow(state->tempPath, FileOpen::CreatePrivate);
        FileHandle piecesFile = kNoFile;
        if (!pieces.empty())
            piecesFile = OpenFileNoFollow(state->piecesTempPath, FileOpen::CreatePrivate);
        lock.unlock();
        // The order matters: the data file is synced before the record that vouches for its bytes
        // is written.
        bool ok = tempFile != kNoFile && SyncFileData(state->dataFile) && WriteAllAndSync(tempFile, bytes);
        if (tempFile != kNoFile && !CloseFile(tempFile))
            ok = false;
        if (!pieces.empty()) {
            ok = ok && piecesFile != kNoFile && WriteAllAndSync(piecesFile, pieces);
            if (piecesFile != kNoFile && !CloseFile(piecesFile))
                ok = false;
        }
        lock.lock();
        // The renames below run under this same lock hold, so once Cancel has returned, none can
        // follow.
        if (state->cancelled)
            break;  // Cancel removed the temporary files
        // The pieces file goes first, and a failure here also holds back the record; the old
        // record then stays in place.
        if (ok && !pieces.empty() && !ReplaceFileWith(state->piecesTempPath, state->piecesPath))
            ok = false;
        if (!pieces.empty())
            RemoveFile(state->piecesTempPath);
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

bool CRecordSaver::Start(FileHandle dataFile, const std::string& recordPath, const std::string& piecesPath)
{
    Cancel();
    auto state = std::make_shared<State>();
    state->recordPath = recordPath;
    state->tempPath = recordPath + ".tmp";
    state->piecesPath = piecesPath;
    state->piecesTempPath = piecesPath.empty() ? std::string() : piecesPath + ".tmp";
    state->dataFile = DuplicateFile(dataFile);
    if (state->dataFile == kNoFile)
        return false;
    try {
        // Detached: a sync under way when the task ends may finish alone.
        std::thread(SaverThread, state).detach();
    } catch (...) {
        // No thread exists to close the duplicate, so it is closed here. m_state stays empty,
        // which makes later Submit calls do nothing.
        CloseFile(state->dataFile);
        return false;
    }
    m_state = std::move(state);
    return true;
}

void CRecordSaver::Submit(std::string recordBytes, std::string piecesBytes)
{
    if (!m_state)
        return;
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        m_state->pending = std::move(recordBytes);
        // Empty pieces make the thread leave the pieces file alone.
        m_state->pendingPieces = m_state->piecesPath.empty() ? std::string() : std::move(piecesBytes);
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
        // Setting the flag and removing the files under one lock hold keeps the thread from
        // creating them again afterwards.
        RemoveFile(m_state->tempPath);
        if (!m_state->piecesTempPath.empty())
            RemoveFile(m_state->piecesTempPath);
    }
    m_state->wake.notify_one();
    m_state.reset();
}
