// The range getter: fetches one inclusive byte range of the file from one
// mirror, on a worker thread of its own, and writes each chunk at its offset
// into the task's open data file as libcurl hands it over. A connection that
// breaks after delivering data is continued at once on a new one; anything
// else ends the getter with a failure the task judges.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "AnswerCheck.h"
#include "CurlHandles.h"
#include "CurlOptions.h"
#include "DataFile.h"
#include "PieceCheck.h"
#include "RangeSet.h"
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
    Pending = 0,  // no complete head yet
    Partial = 1,  // 206 with the requested start: written
    Whole = 2,    // 200 with the whole file for a range from byte 0: written
    Refused = 3,  // anything else: nothing written
};

// Why a getter ended with bytes outstanding.
enum class GetterFailure : int32_t {
    None = 0,
    HttpStatus,    // an error status; see GetAnswerCode
    Changed,       // the file on the mirror is another one now
    NoRanges,      // the mirror answered a later range with the whole file
    BadAnswer,     // wrong range, coded body, no length
    Network,       // the connection failed or broke (refused, host not found, timed out, ...)
    CannotWrite,   // the data file refused the bytes
    NoSpace,       // the data file's file system is full
    FileChanged,   // the data file shrank under the engine: another program changed it
    CannotResume,  // a mirror without ranges broke off the whole file again and again
    BadPiece,      // a piece did not match its hash; see GetBadPiece
};

// What a getter is given to work with.
struct GetterSetup {
    FileHandle dataFile = kNoFile;  // the task's data file, open for writing
    std::string url;                // the mirror's address as given
    std::string validator;          // sent as If-Range; empty: none
    int64_t totalSize = 0;          // the file's size as probed
    int64_t speedLimit = 0;         // bytes per second, 0 = none; the task may change it (SetSpeedLimit)
    int mirror = -1;                // the mirror's index in the task's list
    // The task's piece checks, or null for none. With checks every range
    // starts at a piece's start and ends at a piece's end.
    CPieceCheck* pieces = nullptr;
    TransportOptions transport;
    // A download of some ranges of the file: of the getter's span only the
    // bytes of `parts` are fetched, one request for each part (on the same
    // connection while the mirror keeps it open); the bytes between are
    // skipped. Every part lies inside the span. Not ranged: every byte.
    bool ranged = false;
    ByteRanges parts;
    // The task's ledger of requested ranges, told of every write; null: none.
    CRangeLedger* ledger = nullptr;
};

class CSingleGetter : public CWorkerJob
{
public:
    explicit CSingleGetter(CSingleTask& task);
    ~CSingleGetter() override;
    CSingleGetter(const CSingleGetter&) = delete;
    CSingleGetter& operator=(const CSingleGetter&) = delete;

    bool Create(uint64_t start, uint64_t end, const GetterSetup& setup);
    int Execute();
    void RunOnWorker() override;

    GetterStatus GetStatus() const { return m_status.load(); }
    void SetStatus(GetterStatus status);
    bool IsFinished() const { return GetStatus() == GetterStatus::Finished; }
    bool IsActive() const;
    // A stop request: NeedStop for a getter still transferring (its wait
    // ends at once); a getter already waiting for its retry counts as
    // stopped. Final states stay.
    void RequestStop();

    double GetSpeed() const { return m_speed.load(); }
    // Bytes a second over the time this getter received data (kept after it
    // ended); 0 until it received kRateSample bytes.
    double GetDeliveredRate() const;
    // Tick at which the transfer began (0 before).
    uint32_t GetStartTick() const { return m_startTick.load(); }
    // This connection's share of the task's limit; applied by the getter's
    // own thread at its next pass. 0 = none.
    void SetSpeedLimit(int64_t bytesPerSecond);
    // The limit the transfer has set on itself (CURLOPT_MAX_RECV_SPEED_LARGE), 0 = none.
    int64_t GetAppliedLimit() const { return m_appliedLimit.load(); }
    // The wait the mirror asked for with its refusal (Retry-After); -1: none.
    int64_t GetRetryAfterMs() const { return m_retryAfterMs.load(); }
    uint64_t GetLeftSize();
    void GetRange(uint64_t& position, uint64_t& end);
    // Moves the range's end; a position past the new end is pulled back to it.
    void SetRangeEnd(uint64_t newEnd);
    // Ends the range one byte before newStart, when newStart still lies
    // after the next byte to arrive; false (nothing changed) otherwise.
    bool SplitAt(uint64_t newStart);
    void Abandon() { m_abandoned = true; }
    bool IsAbandoned() const { return m_abandoned.load(); }
    const std::string& GetURL() const { return m_setup.url; }
    bool IsRanged() const { return m_setup.ranged; }
    // The bytes this getter fetches of its span (ranged getters); constant.
    const ByteRanges& GetParts() const { return m_setup.parts; }
    int GetMirror() const { return m_setup.mirror; }
    uint32_t GetRangeTick() const { return m_rangeTick.load(); }
    GetterAnswer GetAnswer() const { return m_answer.load(); }
    long GetAnswerCode() const { return m_answerCode.load(); }
    // Why the getter ended with bytes outstanding, and the reason text;
    // valid once the status is no longer Ready or NeedStop.
    GetterFailure GetFailure() const { return m_failure.load(); }
    EngineReason GetReason() const;
    bool DeliveredData() const { return m_delivered.load(); }
    // The connection was given up as too slow: bytes trickled in, but fewer
    // over a stall period than the floor speed asks, or none for that long.
    bool EndedTooSlow() const { return m_tooSlow.load(); }
    // Some stall period of a request brought the floor speed's worth of bytes:
    // the mirror can serve at that speed.
    bool ReachedFloorSpeed() const { return m_reachedFloor.load(); }
    // The piece that did not match (failure BadPiece); the range then starts
    // at that piece again.
    uint32_t GetBadPiece() const { return m_badPiece.load(); }
    // The address of the requests: the mirror's URL, with a fresh query
    // value only when it has no query of its own.
    const std::string& GetRequestUrl() const { return m_requestUrl; }
    // Set by the task once it has counted this getter's failure (task thread only).
    bool failureNoted = false;
    // Set by the task once it has noted ReachedFloorSpeed (task thread only).
    bool floorSpeedNoted = false;

    // The task marks a getter before it starts its thread; afterwards the
    // getter may be destroyed only once IsThreadDone.
    void MarkStarted() { m_started = true; }
    bool IsThreadDone() const { return !m_started.load() || m_threadDone.load(); }

private:
    // NewLimit: another speed limit came mid-answer; the rest goes on a new request.
    enum class RequestEnd { Done, Refused, Stalled, Broken, WriteFailed, Stopped, BadPiece, NewLimit };

    static size_t WriteCallback(char* data, size_t size, size_t count, void* getter);
    static size_t HeaderCallback(char* line, size_t size, size_t count, void* getter);
    bool SetOptions();
    bool JudgeAnswer();
    EngineReason BadAnswerReason() const;
    size_t OnData(const char* data, size_t n);
    // Hashes bytes just written at `at`, judging each piece they complete;
    // false at a piece that does not match. Under m_rangeLock.
    bool CheckPieces(const char* data, size_t n, uint64_t at);
    // A range that starts inside a piece: the piece's head, written before,
    // is read back from the data file into the piece's digest (the piece is
    // then judged whole). Unreadable, the piece is fetched from its start.
    void HashWrittenHead();
    void UpdateSpeed(uint32_t now, bool force);
    // One request for what is left of the range.
    RequestEnd RunRequest(CURLcode& result);
    void Fail(GetterFailure failure, const EngineReason& reason);
    // Sleeps up to ms, ending early on a stop request.
    void PauseMs(uint32_t ms);

    CSingleTask& m_task;
    GetterSetup m_setup;
    bool m_created = false;
    CurlEasy m_easy;
    CurlMulti m_multi;  // lives as long as the getter, so that RequestStop can always wake it
    CurlList m_headers;
    std::string m_requestUrl;
    std::string m_proxy;  // the proxy of the current request ("" = none)
    std::string m_rangeText;
    AnswerHead m_head;
    RangeRequest m_request;
    uint64_t m_firstByte = 0;  // the range's start when the getter was made
    // The last byte the current request asks for (getter thread only).
    uint64_t m_requestEnd = 0;
    // Ranged: moves the position forward over bytes that are not wanted, to
    // the next part's first byte (or past the end); false when nothing of
    // the span is left, else the part's last byte within the span.
    bool SkipToWanted(uint64_t& requestEnd);
    std::vector<size_t> m_completed;  // ranges this write completed (getter thread only)

    // Lock order: m_statusLock and m_rangeLock are leaves, never held together.
    std::mutex m_rangeLock;  // m_pos and m_end together, and the write at m_pos
    std::atomic<uint64_t> m_pos{0};
    std::atomic<uint64_t> m_end{0};
    std::mutex m_statusLock;  // status changes from the getter's and the task's threads
    std::atomic<GetterStatus> m_status{GetterStatus::Ready};

    std::atomic<double> m_speed{0};
    std::atomic<int64_t> m_speedLimit{0};
    std::atomic<uint32_t> m_startTick{0};
    std::atomic<uint32_t> m_firstDataTick{0};
    std::atomic<uint64_t> m_totalBytes{0};
    std::atomic<int64_t> m_appliedLimit{0};  // written by the getter's thread only
    std::atomic<int64_t> m_retryAfterMs{-1};
    int m_wholeBreaks = 0;      // whole-file answers from byte 0 that broke off (getter thread only)
    uint64_t m_speedBytes = 0;  // getter thread only
    uint32_t m_speedTick = 0;
    uint64_t m_requestBytes = 0;
    bool m_multipart = false;  // the current answer's body is multipart (its head said so)
    FileError m_writeError = 0;
    bool m_fileShrank = false;  // the data file was found shorter than the size it was made with
    std::atomic<uint32_t> m_lastDataTick{0};
    std::atomic<uint32_t> m_rangeTick{0};
    std::atomic<bool> m_abandoned{false};
    std::atomic<GetterAnswer> m_answer{GetterAnswer::Pending};
    std::atomic<long> m_answerCode{0};
    std::atomic<GetterFailure> m_failure{GetterFailure::None};
    EngineReason m_reason;  // written before the final status, read after it
    std::atomic<bool> m_delivered{false};
    std::atomic<bool> m_tooSlow{false};
    std::atomic<bool> m_reachedFloor{false};
    // The running digest of the piece that holds m_pos (under m_rangeLock).
    std::unique_ptr<CPieceDigest> m_digest;
    bool m_pieceFailed = false;  // getter thread only
    // The digest holds bytes read back from the data file, which this
    // mirror did not send: a mismatch then fetches the piece whole from it
    // once before the mirror is blamed (under m_rangeLock).
    bool m_headFromDisk = false;
    std::atomic<uint32_t> m_badPiece{0};
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_threadDone{false};
};
