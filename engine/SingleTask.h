// One download task: probes its mirrors, starts or resumes the download,
// watches its range getters once a second, retries failed ranges, splits the
// range that needs help most up to ten connections, and reports progress.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "EngineCommon.h"
#include "ResumeRecord.h"
#include "SingleThreadGet.h"
#include "WorkerThread.h"

enum class MirrorState : int32_t {
    Unchecked = 1,  // no probe answer yet
    Usable = 2,     // answered with the task's file size
    Unusable = 3,   // 404, no length, another length, or no answer
};

struct MirrorRecord {
    std::string url;
    MirrorState state = MirrorState::Unchecked;
    CURL* probe = nullptr;
    int32_t reserved = 0;
    int32_t headerOk = 1;
};

// Scheduler constants.
constexpr int kGetterCap = 10;
constexpr int kSpeedLimitDivisor = 10;
constexpr uint64_t kSplitThreshold = 2048;
constexpr int64_t kSplitSentinel = -100000;

class CSingleTask : public CWorkerJob {
public:
    CSingleTask();
    ~CSingleTask() override;
    CSingleTask(const CSingleTask&) = delete;
    CSingleTask& operator=(const CSingleTask&) = delete;

    void Init(std::vector<std::string> urls, const std::string& targetPath, DownloadProgressCallback callback,
              int speedLimit, bool resolveRedirects);
    void Run();
    // Runs the download, then unregisters (and so destroys) the task.
    void RunOnWorker() override;
    void Stop();
    void ReleaseGetters();
    bool IsDone() const { return m_done.load(); }
    const std::string& GetTargetPath() const { return m_targetPath; }

    // Rebuilds the resume record from the getters and stores it; the caller
    // holds the file lock.
    void SaveResumeRecord();
    // Renames the data file to the target and deletes the record; false when
    // the rename fails (the record then stays).
    bool FinishDownload();

    // Used by the probes, the getters and tests.
    std::mutex& FileLock() { return m_fileLock; }
    int64_t GetTotalSize() const { return m_totalSize.load(); }
    void SetTotalSize(int64_t size) { m_totalSize = size; }
    CSingleGetter* CreateGetter(uint64_t start, uint64_t end, const std::string& filePath, const std::string& url);
    void StartGetter(CSingleGetter* getter);
    // The getters, for the task's own thread.
    const std::vector<std::unique_ptr<CSingleGetter>>& Getters() const { return m_getters; }
    const std::vector<MirrorRecord>& Mirrors() const { return m_mirrors; }

    // Mirror probing.
    void ResolveRedirects(std::vector<std::string>& urls);
    void StartChecker();
    void RunChecker();
    int GetUsableMirrorCount() const;
    static size_t ProbeHeaderCallback(char* line, size_t size, size_t count, void* flag);

private:
    bool FirenewDownload(const std::string& tempPath);
    bool ResumeDownload();
    void RetryFailedDownload();
    void TryOptimize();
    void OptimizeUseSpecialURL(const std::string& url);
    // The URL of the fastest getter; mirrors that ignore ranges are left out
    // unless the range to fetch starts at byte 0.
    std::string GetFastestURL(bool rangeFromZero = false);
    void NoteRangeSupport();
    bool IgnoresRanges(const std::string& url) const { return m_noRangeUrls.count(url) != 0; }
    void StopProbes();

    double GetTotalSpeed();
    uint64_t GetTotalLeftSize() const;
    bool IsAllFinished() const;
    bool IsAllStopped() const;
    bool HasActiveGetter() const;
    int GetUnfinishedCount() const;
    void FillProgress(TaskStatus status);
    void Report();

    std::mutex m_fileLock;
    std::mutex m_gettersLock;  // the list's shape, for threads other than the task's
    std::vector<std::unique_ptr<CSingleGetter>> m_getters;
    std::atomic<int64_t> m_totalSize{-1};
    std::vector<MirrorRecord> m_mirrors;
    ResumeRecord m_resume;
    DownloadProgress m_progress;
    std::string m_targetPath;
    DownloadProgressCallback m_callback = nullptr;
    std::atomic<bool> m_stop{false};
    CURLM* m_probeMulti = nullptr;
    int m_probesRunning = 0;
    std::atomic<bool> m_done{false};
    int m_getterSpeedLimit = 0;

    std::set<std::string> m_noRangeUrls;  // mirrors that answered a range request with the whole file
    std::atomic<bool> m_recordRefused{false};
};
