// One download task: probes its mirrors, starts or resumes the download,
// watches its range getters, retries failed ranges on usable mirrors with a
// back-off, splits the range that needs help most (one more connection a
// second, up to ten) and reports progress. Run goes through its phases:
// resolve, wait for a mirror, start or resume, status loop, wind-down; and
// Finish is the one place that reports how the task ended. What depends on
// the kind of download (whole file, piece-checked, byte ranges) it asks the
// kind it chose from the request (DownloadKind.h).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "DownloadEngine.h"
#include "DownloadKind.h"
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

class CSingleTask : public CWorkerJob, private CKindHost
{
public:
    CSingleTask();
    ~CSingleTask() override;
    CSingleTask(const CSingleTask&) = delete;
    CSingleTask& operator=(const CSingleTask&) = delete;

    // Takes the task's inputs; nothing touches the network or the disk yet.
    // `key` is the registry's name of the target (SameFileKey).
    void Init(const DownloadRequest& request, const std::string& key);
    void Run();
    // Runs the download, then unregisters (and so destroys) the task.
    void RunOnWorker() override;
    // Any thread: asks every part of the task to end at once.
    void Stop();
    void ReleaseGetters();
    bool IsDone() const { return m_done.load(); }
    const std::string& GetTargetPath() const { return m_targetPath; }
    // Any thread: the task's new limit (bytes per second; 0 = none), shared
    // among the connections as soon as the status loop wakes.
    void SetSpeedLimit(int64_t bytesPerSecond);
    // Any thread: ends the status loop's current wait (a getter ended).
    void WakeStatusLoop() override;
    // Getter threads: bytes that arrived and were written.
    void NoteArrived(uint64_t bytes) { m_arrived += bytes; }
    // Any of the task's threads: requested ranges (by index) written whole,
    // for the kind to check (CDownloadKind::CheckWritten).
    void CheckWrittenRanges(const std::vector<size_t>& indexes);

    // Writes the resume record from the getters, after the data it lists
    // as written is on disk: through the saver thread while the status loop
    // runs, else at once. False when it cannot be written.
    bool SaveResumeRecord();
    // Renames the data file to the target and deletes the record and the
    // validator file; the reason when it cannot (the record then stays when
    // the rename failed, and goes when the data file is not the one written).
    EngineReason FinishDownload();

    // Used by the getters and tests.
    int64_t GetTotalSize() const { return m_totalSize.load(); }
    void SetTotalSize(int64_t size) { m_totalSize = size; }
    // A getter for [start, end]; a ranged download fetches only `parts` of it
    // (inside the span).
    CSingleGetter* CreateGetter(uint64_t start, uint64_t end, const std::string& url,
                                const ByteRanges& parts = ByteRanges());
    void StartGetter(CSingleGetter* getter);
    const std::vector<std::unique_ptr<CSingleGetter>>& Getters() const { return m_getters; }
    const std::vector<MirrorRecord>& Mirrors() const override { return m_probe.Mirrors(); }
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
    // Takes the target for this run; the reason when its files cannot be
    // had: another download holds them, or their names cannot be written.
    EngineReason HoldTarget();
    void ReleaseTarget();
    void ShareSpeedLimit();
    bool MoveLaggingRange();
    Outcome WaitForMirror();
    Outcome StartOrResume();
    bool ResumeFromRecord();
    // Makes the data file and plans the first ranges; the reason when the
    // data file cannot be made.
    EngineReason StartFresh();
    Outcome StatusLoop();
    // Ends every getter and settles the files for `outcome`: the record is
    // saved, dropped (Restart, a changed data file) or, on Completed, the
    // data file renamed. Returns the outcome, Stopped when that rename fails.
    Outcome WindDown(Outcome outcome);
    // The one place that says how the task ends: `outcome` (an early ending
    // becomes Stopped once the download loop was reached), and `why` unless
    // an earlier ending already gave a reason. Returns the outcome to pass on.
    Outcome EndWith(Outcome outcome, const EngineReason& why = EngineReason());
    // Reports the outcome with the reason EndWith kept.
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
    std::vector<MirrorView> MirrorViews() override;
    // The rest of what the kind may ask (CKindHost).
    bool ProbesRunning() const override { return m_probe.IsRunning(); }
    bool Stopping() const override { return m_stop.load(); }
    void StartPlannedGetter(const GetterPlan& plan) override;
    void NoteFailure(const EngineReason& why) override { m_lastFailure = why; }
    const EngineReason& LastFailure() const override { return m_lastFailure; }
    int MirrorIndex(const std::string& url) const;
    // Notes a piece that did not match against the getter's mirror, which
    // is dropped after kBadPieceLimit of them.
    void NoteBadPiece(const CSingleGetter& getter);
    // Counts one bad piece (or range) against the mirror, which is no longer
    // used after kBadPieceLimit of them.
    void NoteBadMirror(int index) override;
    // A usable mirror a download can start on (one that sends ranges, when
    // the kind needs them).
    bool HasMirrorToStart() const;
    // When the kind needs ranges: mirrors that answer ranges with the whole
    // file are no longer used.
    void DropWholeFileMirrors();
    // The parts a ranged getter made from `source` fetches of [start, end].
    ByteRanges PartsFrom(const CSingleGetter& source, uint64_t start, uint64_t end) const;
    // Ranged: the view of a getter that the split choices take, counted in
    // the bytes it still fetches rather than in file offsets (a split point
    // k of it is NthRangeByte(parts, position, k)).
    void CountInParts(CSingleGetter& getter, RangeView& view);
    // Ranged: the file offset where a split `k` bytes (of those it fetches)
    // after `current` leaves the getter's span.
    uint64_t SplitInParts(const CSingleGetter& getter, uint64_t current, uint64_t k) const;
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
    std::atomic<int64_t> m_speedLimit{0};     // of the whole task
    std::atomic<bool> m_limitChanged{false};  // SetSpeedLimit since the last share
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
    EngineReason m_reason;             // why the task ends without completing; set only by EndWith
    EngineReason m_lastFailure;        // reason of the latest failed range
    uint64_t m_askedWaitToReport = 0;  // a wait a mirror asked for that began in NoteFailures
    // Another program truncated or replaced the data file: its record no
    // longer describes it and goes, so that the next run starts afresh.
    bool m_dataFileChanged = false;
    bool m_recordRefused = false;  // the record cannot hold this path or a URL
    bool m_recordDirty = false;
    // The kind of download, chosen once in Init (read by the getters' threads).
    std::unique_ptr<CDownloadKind> m_kind;
    // Task thread only: each mirror's count of wrong pieces or ranges.
    std::map<int, int> m_badPieceCounts;
    uint32_t m_lastSaveTick = 0;
};
