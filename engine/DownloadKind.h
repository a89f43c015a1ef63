// The kinds of download a task runs, one type each: the whole file
// (WholeFileKind), the whole file checked piece by piece against signed
// hashes (PieceCheckedKind.h), or some byte ranges of it (ByteRangesKind.h).
// The task picks one from the request once (MakeDownloadKind) and asks it
// every question whose answer depends on the kind: which bytes a start
// fetches, what a resume keeps, what a getter checks, which mirror may send
// which bytes, what "complete" means and what is saved beside the record.
// The kind holds the state behind those answers; the task holds the rest.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DownloadEngine.h"
#include "EngineCommon.h"
#include "MirrorProbe.h"
#include "RangeGetter.h"
#include "RangeSet.h"
#include "ResumeRecord.h"
#include "TaskDecisions.h"

// One getter a plan asks for: [first, last] from the mirror with this index;
// a ranged getter fetches only `parts` of it.
struct GetterPlan {
    uint64_t first = 0;
    uint64_t last = 0;
    int mirror = -1;
    ByteRanges parts;
};

// What a kind may ask of the task that runs it (the task's own thread,
// except WakeStatusLoop).
class CKindHost
{
public:
    // The task's mirrors, in the caller's order (indexes name them).
    virtual const std::vector<MirrorRecord>& Mirrors() const = 0;
    // The mirrors as the retry choice sees them now, in the same order.
    virtual std::vector<MirrorView> MirrorViews() = 0;
    // True while a mirror's probe may still bring a usable mirror.
    virtual bool ProbesRunning() const = 0;
    // True once the caller asked the task to stop.
    virtual bool Stopping() const = 0;
    // Starts a getter for [first, last] of `mirror`, fetching only `parts`.
    virtual void StartPlannedGetter(const GetterPlan& plan) = 0;
    // Counts one bad piece or range against the mirror (see kBadPieceLimit).
    virtual void NoteBadMirror(int mirror) = 0;
    // The reason of the latest failed range, told to the task.
    virtual void NoteFailure(const EngineReason& why) = 0;
    virtual const EngineReason& LastFailure() const = 0;
    // Any thread: ends the status loop's current wait.
    virtual void WakeStatusLoop() = 0;

protected:
    ~CKindHost() = default;
};

class CDownloadKind
{
public:
    virtual ~CDownloadKind() = default;

    // Why the request cannot run (a file of expectedSize bytes; -1: not
    // known); no reason when it can.
    virtual EngineReason RequestProblem(int64_t expectedSize) const = 0;
    // The start of a run over a file of fileSize bytes: an earlier run's
    // state is forgotten.
    virtual void Reset(int64_t fileSize) = 0;

    // The bytes that reports and the record count: the file's size, or the
    // sum of the requested ranges.
    virtual int64_t CountedBytes(int64_t fileSize) const { return fileSize; }
    // True when the bytes themselves prove the file right (piece hashes),
    // so that it need not wait for every mirror's probe to agree.
    virtual bool ProvesContent() const { return false; }
    // True when a mirror that sends only whole files cannot serve it.
    virtual bool NeedsRanges() const { return false; }
    // True when the data file is made without reserving its blocks.
    virtual bool SparseDataFile() const { return false; }
    // What the validator file records about the bytes this download
    // fetches (a ranged download's digest of its ranges); "" for the whole
    // file. A record made under another tag is never continued.
    virtual std::string RecordTag() const { return std::string(); }
    // True when a pieces file is kept beside the record; its bytes now.
    virtual bool SavesPieces() const { return false; }
    virtual std::string PiecesToSave() const { return std::string(); }

    // A fresh start: the getters over `mirrors` (indexes of usable mirrors,
    // those that send ranges first; never empty).
    virtual std::vector<GetterPlan> FreshPlan(int64_t fileSize, const std::vector<int>& mirrors) const = 0;
    // A resume from a record of this download: `left` holds the record's
    // entries and becomes what this kind still fetches of them; false
    // refuses the resume (the download then starts afresh).
    virtual bool KeepFromRecord(std::vector<ResumeEntry>& /*left*/, const std::string& /*targetPath*/,
                                const std::atomic<bool>& /*stop*/)
    {
        return true;
    }
    // The getters of a resume over `left`; `recorded` holds each entry's
    // recorded mirror (an index, -1 when it is not among them any more).
    virtual std::vector<GetterPlan> ResumePlan(const std::vector<ResumeEntry>& left,
                                               const std::vector<int>& recorded,
                                               const std::vector<MirrorView>& views,
                                               const std::vector<MirrorRecord>& mirrors) = 0;

    // Fills the kind's part of a getter's setup; may move `start` (to the
    // start of its piece).
    virtual void SetUpGetter(GetterSetup& /*setup*/, uint64_t& /*start*/, const ByteRanges& /*parts*/) {}
    // False when `mirror` must not send the bytes from `start` (it sent them
    // wrong before, or they come again from another mirror alone).
    virtual bool MaySend(int /*mirror*/, uint64_t /*start*/,
                         const std::vector<MirrorRecord>& /*mirrors*/) const
    {
        return true;
    }
    // The one mirror the bytes at `at` come from again while it is usable,
    // else `otherwise`.
    virtual int SourceAt(uint64_t /*at*/, int otherwise, const std::vector<MirrorRecord>& /*mirrors*/) const
    {
        return otherwise;
    }
    // A split point moved where this kind can check what a new getter
    // fetches (a piece boundary inside (current, end]); false when there is
    // none.
    virtual bool AlignSplit(uint64_t /*current*/, uint64_t /*end*/, uint64_t& /*newStart*/) const
    {
        return true;
    }
    // A retry of a failed getter's bytes from `current`: may move `current`
    // (to its piece) and take mirrors out of `choices`; the reason when no
    // usable mirror can ever send them (and no probe is `probing` still).
    virtual EngineReason ChooseRetry(uint64_t& /*current*/, std::vector<MirrorView>& /*choices*/,
                                     bool /*probing*/) const
    {
        return EngineReason();
    }
    // The piece starting a getter's failed range did not match its hash.
    virtual void NoteBadPiece(uint32_t /*piece*/, int /*mirror*/) {}

    // Any of the task's threads: requested ranges (by index) written whole.
    virtual void CheckWritten(const std::vector<size_t>& /*indexes*/, CKindHost& /*host*/) {}
    // Each pass of the status loop: the kind's own work; a reason ends the
    // task (Stopped).
    virtual EngineReason Pass(CKindHost& /*host*/) { return EngineReason(); }
    // True while the kind has work left beside its getters.
    virtual bool WorkPending() const { return false; }
    // How soon the status loop must come back for that work, in ms; -1: no need.
    virtual int64_t WakeInMs() const { return -1; }
    // Once every getter finished: why the file is not complete; no reason
    // when it is.
    virtual EngineReason Unfinished() const { return EngineReason(); }
};

// The whole file, every byte from any mirror, nothing checked on the way.
class CWholeFileKind : public CDownloadKind
{
public:
    EngineReason RequestProblem(int64_t /*expectedSize*/) const override { return EngineReason(); }
    void Reset(int64_t /*fileSize*/) override {}
    std::vector<GetterPlan> FreshPlan(int64_t fileSize, const std::vector<int>& mirrors) const override;
    // Each entry goes to its recorded mirror while that is usable, else to
    // the usable mirrors in turn.
    std::vector<GetterPlan> ResumePlan(const std::vector<ResumeEntry>& left, const std::vector<int>& recorded,
                                       const std::vector<MirrorView>& views,
                                       const std::vector<MirrorRecord>& mirrors) override;
};

// The kind the request asks for: its ranges, else its piece hashes, else
// the whole file.
std::unique_ptr<CDownloadKind> MakeDownloadKind(const DownloadRequest& request);
