// The range getter: fetches one inclusive byte range of the file from one
// mirror over one connection, on a worker thread of its own, and writes it
// into the task's data file at its own offsets through a write cache.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "WorkerThread.h"

class CSingleTask;

enum class GetterStatus : int32_t {
    Ready = 1,      // created, waiting for or running its transfer
    NeedStop = 2,   // stop requested; the transfer ends at its next pass
    Stopped = 3,    // ended on a stop request with bytes outstanding
    Finished = 4,   // range complete, or handed over
    Failed = 5,     // given up
    NeedRetry = 6,  // ended with bytes outstanding; the task hands the rest on
};

// How the mirror answered the range request.
enum class GetterAnswer : int32_t {
    Pending = 0,  // no body byte yet
    Partial = 1,  // 206 with the requested start: written
    Whole = 2,    // 200 with the whole file for a range from byte 0: written
    Refused = 3,  // anything else: nothing written
};

class CSingleGetter : public CWorkerJob {
public:
    explicit CSingleGetter(CSingleTask& task);
    ~CSingleGetter() override;
    CSingleGetter(const CSingleGetter&) = delete;
    CSingleGetter& operator=(const CSingleGetter&) = delete;

    bool Create(uint64_t start, uint64_t end, int speedLimit, const std::string& filePath, const std::string& url,
                std::mutex& fileLock);
    int Execute();
    void RunOnWorker() override;

    GetterStatus GetStatus() const { return m_status.load(); }
    void SetStatus(GetterStatus status);
    bool IsFinished() const { return GetStatus() == GetterStatus::Finished; }
    bool IsActive() const;
    // A stop request: NeedStop for a getter still transferring; a getter
    // already waiting for its retry counts as stopped. Final states stay.
    void RequestStop();

    double GetSpeed();
    uint64_t GetLeftSize() const;
    int32_t GetLeftTime();
    void GetRange(uint64_t& position, uint64_t& end) const;
    void GetCurrentRange(uint64_t& current, uint64_t& end);
    void SetRangeEnd(uint64_t newEnd);
    void Abandon() { m_abandoned = true; }
    bool IsAbandoned() const { return m_abandoned.load(); }
    const std::string& GetURL() const { return m_url; }
    bool IsRangeChanged() const { return m_rangeChanged.load(); }
    uint32_t GetRangeTick() const { return m_rangeTick.load(); }
    GetterAnswer GetAnswer() const { return m_answer.load(); }
    long GetAnswerCode() const { return m_answerCode.load(); }
    // The address of the request, with its fresh query value.
    const std::string& GetRequestUrl() const { return m_requestUrl; }

    // The task marks a getter before it starts its thread; afterwards the
    // getter may be destroyed only once IsThreadDone.
    void MarkStarted() { m_started = true; }
    bool IsThreadDone() const { return !m_started.load() || m_threadDone.load(); }

    static size_t WriteCallback(char* data, size_t size, size_t count, void* getter);
    static size_t HeaderCallback(char* line, size_t size, size_t count, void* getter);

private:
    void InitBasicInfo(uint64_t start, uint64_t end, int speedLimit, const std::string& filePath,
                       const std::string& url, std::mutex& fileLock);
    bool InitCURL();
    bool InitCURLM();
    bool InitCache();
    void CallCurlMultiPerform(int& running);
    void CallCurlMultiPerformLocked(int& running);
    // Waits up to the pass's time-out for the transfer's sockets.
    void WaitForSockets(int& running);
    bool OnData(const char* data, size_t n);
    bool AppendToCache(const char* data, size_t n);
    bool FlushCache();
    bool WriteToFile(const char* buffer, size_t n, bool fromCache);
    bool JudgeAnswer();
    void Cleanup();

    bool m_created = false;
    CURL* m_easyHandle = nullptr;
    CURLM* m_multiHandle = nullptr;
    std::atomic<uint64_t> m_pos{0};
    std::atomic<uint64_t> m_end{0};
    std::string m_filePath;
    std::string m_url;
    std::string m_requestUrl;
    std::string m_rangeText;
    std::atomic<double> m_lastSpeed{0};
    std::unique_ptr<char[]> m_pCache;
    uint32_t m_cacheSize = 0;
    std::atomic<uint32_t> m_cacheUsed{0};
    std::mutex* m_fileLock = nullptr;
    std::mutex m_curlLock;
    std::mutex m_statusLock;
    std::atomic<GetterStatus> m_status{GetterStatus::Ready};
    CSingleTask& m_task;
    std::atomic<uint32_t> m_lastDataTick{0};
    int m_speedLimit = 0;
    std::atomic<bool> m_abandoned{false};
    std::atomic<uint32_t> m_rangeTick{0};
    std::atomic<bool> m_rangeChanged{false};

    uint64_t m_requestStart = 0;                   // first byte the request asked for
    int64_t m_contentRangeStart = -1;              // start named by the answer's Content-Range
    std::atomic<GetterAnswer> m_answer{GetterAnswer::Pending};
    std::atomic<long> m_answerCode{0};
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_threadDone{false};
};
