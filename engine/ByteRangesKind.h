// Some byte ranges of the file (a repair's entries): the data file is made
// sparse, each getter takes a run of consecutive ranges and asks for them
// one request each, each range is handed to the caller's check once it is
// written whole (one that fails comes again from another mirror alone), the
// record lists only what is left of them, and the download is complete once
// every range was written and passed its check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "DownloadKind.h"

class CByteRangesKind : public CDownloadKind
{
public:
    explicit CByteRangesKind(const DownloadRequest& request);

    // The ranges must lie in order inside the file; piece checks cannot be
    // combined with them (pieces are whole pieces of the whole file).
    EngineReason RequestProblem(int64_t expectedSize) const override;
    void Reset(int64_t fileSize) override;
    int64_t CountedBytes(int64_t fileSize) const override;
    // Some ranges of a file can only come from a mirror that sends ranges:
    // the whole file would bring every byte between them.
    bool NeedsRanges() const override { return true; }
    bool SparseDataFile() const override { return true; }
    std::string RecordTag() const override;
    std::vector<GetterPlan> FreshPlan(int64_t fileSize, const std::vector<int>& mirrors) const override;
    // Refuses a record that lists bytes outside the requested ranges.
    bool KeepFromRecord(std::vector<ResumeEntry>& left, const std::string& targetPath,
                        const std::atomic<bool>& stop) override;
    // Ranges the record lists as finished are checked again by the status
    // loop; what is left goes to mirrors that send ranges.
    std::vector<GetterPlan> ResumePlan(const std::vector<ResumeEntry>& left, const std::vector<int>& recorded,
                                       const std::vector<MirrorView>& views,
                                       const std::vector<MirrorRecord>& mirrors) override;
    void SetUpGetter(GetterSetup& setup, uint64_t& start, const ByteRanges& parts) override;
    bool MaySend(int mirror, uint64_t start, const std::vector<MirrorRecord>& mirrors) const override;
    int SourceAt(uint64_t at, int otherwise, const std::vector<MirrorRecord>& mirrors) const override;
    // Runs the caller's check of each range and notes the outcome.
    void CheckWritten(const std::vector<size_t>& indexes, CKindHost& host) override;
    // Checks ranges an earlier run finished (for a bounded time), then
    // fetches again the ranges whose check failed; Reason::RangeUnservable
    // when a range cannot be had right from any mirror.
    EngineReason Pass(CKindHost& host) override;
    bool WorkPending() const override;
    int64_t WakeInMs() const override;
    // Reason::BadRange while a range was not written and checked.
    EngineReason Unfinished() const override;

private:
    // Plans getters over `todo`, each for a run of consecutive parts, on
    // `mirrors` (indexes) in turn.
    std::vector<GetterPlan> PlanOver(const ByteRanges& todo, const std::vector<int>& mirrors) const;
    void CheckRangesFromBefore(uint32_t budgetMs, CKindHost& host);
    EngineReason RefetchFailedRanges(CKindHost& host);
    // The range holding byte `at`, or m_ranges.size() when none does.
    size_t RangeIndexAt(uint64_t at) const;

    // The caller's ranges, the same with touching ones joined (what the
    // getters request), whether piece hashes came too, the check, and the
    // ledger (shared with the getters).
    const ByteRanges m_ranges;
    const ByteRanges m_parts;
    const bool m_withPieces;
    const std::function<bool(uint64_t, uint64_t)> m_rangeCheck;
    CRangeLedger m_ledger;
    // Task thread only: ranges an earlier run finished that still need their
    // check, failed ranges waiting for a mirror, for each range the mirrors
    // that sent it wrong, and the one mirror a failed range comes from again
    // (so that its next check judges that mirror alone).
    std::vector<size_t> m_checksFromBefore;
    std::vector<size_t> m_refetch;
    std::map<size_t, std::set<int>> m_badRangeMirrors;
    std::map<size_t, int> m_rangeSource;
};
