// One download task: probes its mirrors, starts or resumes the download,
// watches its range getters, retries failed ranges on usable mirrors with a
// back-off, splits the range that needs help most (one more connection a
// second, up to ten) and reports progress. Run goes through its phases:
// resolve, wait for a mirror, start or resume, status loop, wind-down; and
// Finish is the one place that reports how the task ended.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "DownloadEngine.h"
#include "EngineCommon.h"
#include "MirrorProbe.h"
#include "PieceCheck.h"
#include "RecordSaver.h"
#include "ResumeRecord.h"
#include "RangeGetter.h"
#include "RangeSet.h"
#include "WorkerThread.h"

// Scheduler constants.
constexpr int kGetterCap = 10;
// How often a download may begin again from scratch in one run before the
// task gives up (a file that keeps changing on the server).
constexpr int kRestartLimit = 3;
// Pieces that did not match their hash after which a mirror is no longer used.
constexpr int kBadPieceLimit = 2;

class CSingleTask : public CWorkerJob
{
public:
    CSingleTask();
    ~CSingleTask() override;
    CSingleTask(const CSingleTask&) = delete;
    CSingleTask& operator=(const CSingleTask&) = delete;

    // Takes the task's inputs; nothing touches the network or the disk yet.
    // `key` is the registry's name of the target (SameFileKey).
    void Init(const DownloadRequest& request, const std::string& key);
    void Init(std::vector<std::string> urls, const std::string& targetPath, DownloadProgressCallback callback,
              int speedLimit, bool resolveRedirects);
    void Run();
    // Runs the download, then unregisters (and so destroys) the task.
    void RunOnWorker() override;
    // Any thread: asks every part of the task to end at once.
    void Stop();
    void ReleaseGetters();
    bool IsDone() const { return m_done.load(); }
    const std::string& GetTargetPath() const { return m_targetPath; }
    // Any thread: ends the status loop's current wait (a getter ended).
    void WakeStatusLoop();
    // Getter threads: bytes that arrived and were written.
    void NoteArrived(uint64_t bytes) { m_arrived += bytes; }
    // Any of the task's threads: runs the caller's check of requested
    // ranges (by index) that are written whole, and notes the outcome.
    void CheckWrittenRanges(const std::vector<size_t>& indexes);

    // Writes the resume record from the getters, after the data it lists
    // as written is on disk: through the saver thread while the status loop
    // runs, else at once. False when it cannot be written.
    bool SaveResumeRecord();
    // Renames the data file to the target and deletes the record and the
    // validator file; false when the rename fails (they then stay, and the
    // reason names the failure).
    bool FinishDownload();

    // Used by the getters and tests.
    int64_t GetTotalSize() const { return m_totalSize.load(); }
    void SetTotalSize(int64_t size) { m_totalSize = size; }
    // A getter for [start, end]; a ranged download fetches only `parts` of it
    // (inside the span).
    CSingleGetter* CreateGetter(uint64_t start, uint64_t end, const std::string& url,
                                const ByteRanges& parts = ByteRanges());
    void StartGetter(CSingleGetter* getter);
    const std::vector<std::unique_ptr<CSingleGetter>>& Getters() const { return m_getters; }
    const std::vector<MirrorRecord>& Mirrors() const { return m_probe.Mirrors(); }
    // Resolves redirect chains of all URLs in parallel (see CMirrorProbe).
    void ResolveRedirects(std::vector<std::string>& urls);

private:
    enum class Outcome {
        Proceed,       // the phase is done; go on
        StoppedEarly,  // stopped before a mirror answered
        NoMirror,      // no mirror answered with a usable size
        CannotStart,   // the data file could not be made
        Completed,
        Stopped,  // stopped, or no mirror left, or the data file failed
        Restart,  // begin again from scratch
    };

    Outcome RunPhases();
    // Takes the target for this run; false (with the reason) when its files
    // cannot be had: another download holds them, or their names cannot be
    // written.
    bool HoldTarget();
    void ReleaseTarget();
    void ShareSpeedLimit();
    bool MoveLaggingRange();
    Outcome WaitForMirror();
    Outcome StartOrResume();
    bool ResumeFromRecord();
    bool StartFresh();
    Outcome StatusLoop();
    void WindDown(Outcome outcome);
    void Finish(Outcome outcome);

    // Judges getters that ended with a failure; Proceed or Stopped (the data
    // file failed). A changed file is only noted against its mirror here.
    Outcome NoteFailures();
    // Notes which mirrors served ranges of the probed file and settles
    // disagreeing mirrors: dropped while another mirror agrees, Restart when
    // none does.
    Outcome JudgeDisagreeingMirrors();
    Outcome RetryFailedRanges();
    bool NoMirrorLeft();
    void NoteRangeSupport();
    void TryOptimize();
    void OptimizeUseSpecialURL(int mirror);
    std::vector<MirrorView> MirrorViews();
    int MirrorIndex(const std::string& url) const;
    // With piece checks: false when `mirror` already sent the piece that
    // starts at `start` wrong.
    bool MaySend(int mirror, uint64_t start) const;
    // Notes a piece that did not match against the getter's mirror, which
    // is dropped after kBadPieceLimit of them.
    void NoteBadPiece(const CSingleGetter& getter);
    // Counts one bad piece (or range) against the mirror, which is no longer
    // used after kBadPieceLimit of them.
    void NoteBadMirror(int index);
    // A split point moved onto a piece boundary inside (current, end];
    // false when the range holds none.
    bool AlignSplit(uint64_t current, uint64_t end, uint64_t& newStart) const;
    bool Ranged() const { return !m_ranges.empty(); }
    // A usable mirror a download can start on (ranged: one that sends ranges).
    bool HasMirrorToStart() const;
    // Ranged: mirrors that answer ranges with the whole file are no longer used.
    void DropWholeFileMirrors();
    // Ranged: getters over `todo`, each for a run of consecutive parts, on
    // `mirrors` (indexes) in turn.
    void PlanRangeGetters(const ByteRanges& todo, const std::vector<int>& mirrors);
    // Ranged: the parts a getter made from `source` fetches of [start, end].
    ByteRanges PartsFrom(const CSingleGetter& source, uint64_t start, uint64_t end) const;
    // Ranged: the view of a getter that the split choices take, counted in
    // the bytes it still fetches rather than in file offsets (a split point
    // k of it is NthRangeByte(parts, position, k)).
    void CountInParts(CSingleGetter& getter, RangeView& view);
    // Ranged: the file offset where a split `k` bytes (of those it fetches)
    // after `current` leaves the getter's span.
    uint64_t SplitInParts(const CSingleGetter& getter, uint64_t current, uint64_t k) const;
    // Ranged: checks ranges an earlier run finished, for up to `budgetMs`;
    // fetches again the ranges whose check failed. Stopped with the reason
    // when a range cannot be had right from any mirror.
    Outcome CheckRangesFromBefore(uint32_t budgetMs);
    Outcome RefetchFailedRanges();
    bool RangeWorkPending() const;
    bool OpenDataFile();
    void CloseDataFile();
    uint32_t NextWakeTick(uint32_t now, uint32_t nextPass);
    void WaitForWake(uint32_t untilTick);

    double GetTotalSpeed();
    uint64_t GetTotalLeftSize();
    bool IsAllFinished() const;
    bool HasTransferringGetter() const;
    int GetUnfinishedCount() const;
    void FillProgress(TaskStatus status);
    // A Downloading report that says the engine waits `waitMs` as a server
    // asked (before a mirror answered: no figures, totalSize -1).
    void ReportAskedWait(uint64_t waitMs);
    // Bytes per second of the mirror's connections at work now.
    double MirrorSpeed(int mirror) const;
    // The speed below which a connection is given up (as the getters judge it).
    double FloorSpeed() const;
    // The longest wait still ahead of a usable mirror that waits as it asked; 0: none.
    uint64_t AskedWaitLeftMs();
    void Report();
    void LogPass();

    // Lock order: m_gettersLock, then a getter's own locks; m_wakeLock is
    // taken alone. The probe's lock is taken alone.
    std::mutex m_gettersLock;  // the list's shape, for threads other than the task's
    std::vector<std::unique_ptr<CSingleGetter>> m_getters;
    std::mutex m_wakeLock;
    std::condition_variable m_wake;
    bool m_wakePending = false;  // under m_wakeLock

    CMirrorProbe m_probe;
    std::vector<std::string> m_urls;
    std::set<std::string> m_noRangeUrls;  // mirrors that answered a range request with the whole file
    bool m_resolveRedirects = false;
    std::atomic<int64_t> m_totalSize{-1};
    int64_t m_expectedSize = -1;
    int64_t m_speedLimit = 0;  // of the whole task
    TransportOptions m_transport;
    std::string m_key;                   // the registry's name of the target
    FileHandle m_targetLock = kNoFile;   // held from start to end: no other download writes here
    bool m_lockMadeDataFile = false;     // the lock created the data file, which is still empty
    std::atomic<uint64_t> m_arrived{0};  // bytes written by getters, for the shown speed
    std::deque<std::pair<uint32_t, uint64_t>> m_arrivals;  // (tick, m_arrived) at recent reports
    FileHandle m_dataFile = kNoFile;
    CRecordSaver m_saver;
    DownloadProgress m_progress;
    std::string m_targetPath;
    DownloadProgressCallback m_callback = nullptr;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_done{false};
    bool m_reachedLoop = false;  // a Downloading report may have been made
    bool m_freshOnly = false;    // the next start ignores any record
    int m_restarts = 0;
    EngineReason m_reason;             // why the task ends without completing
    EngineReason m_lastFailure;        // reason of the latest failed range
    uint64_t m_askedWaitToReport = 0;  // a wait a mirror asked for that began in NoteFailures
    // Another program truncated or replaced the data file: its record no
    // longer describes it and goes, so that the next run starts afresh.
    bool m_dataFileChanged = false;
    bool m_recordRefused = false;  // the record cannot hold this path or a URL
    bool m_recordDirty = false;
    PieceHashes m_pieceHashes;  // as the caller gave them; empty: no checks
    CPieceCheck m_pieces;       // shared with the getters
    // Task thread only: for each piece the mirrors that sent it wrong, and
    // each mirror's count of wrong pieces.
    std::map<uint32_t, std::set<int>> m_badPieceMirrors;
    std::map<int, int> m_badPieceCounts;
    uint32_t m_lastSaveTick = 0;
    // Ranged downloads: the caller's ranges, the same with touching ones
    // joined (what the getters request), the check, and the ledger.
    ByteRanges m_ranges;
    ByteRanges m_parts;
    std::function<bool(uint64_t, uint64_t)> m_rangeCheck;
    CRangeLedger m_ledger;
    // Task thread only: ranges an earlier run finished that still need their
    // check, failed ranges waiting for a mirror, for each range the mirrors
    // that sent it wrong, and the one mirror a failed range comes from again
    // (so that its next check judges that mirror alone).
    std::vector<size_t> m_checksFromBefore;
    std::vector<size_t> m_refetch;
    std::map<size_t, std::set<int>> m_badRangeMirrors;
    std::map<size_t, int> m_rangeSource;
    // The range holding byte `at`, or m_ranges.size() when none does.
    size_t RangeIndexAt(uint64_t at) const;
    // The one mirror the range holding `at` comes from again while it is
    // usable, else `otherwise`.
    int SourceOfRangeAt(uint64_t at, int otherwise) const;
};
