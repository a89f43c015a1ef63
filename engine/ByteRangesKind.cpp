/*
 * Fetches a list of byte ranges rather than a whole file: refuses an unfit request, spreads the
 * ranges over connections, and has each range checked once it is written. FreshPlan and ResumePlan
 * both end in PlanOver, and the getters share one ledger that SetUpGetter hands them. CheckWritten
 * only marks a failed range in that ledger and wakes the status loop, whose Pass then picks a
 * mirror and starts a getter for it. m_rangeSource and m_badRangeMirrors hold which mirror such a
 * range must or must not come from, and MaySend applies both.
 */
#include "ByteRangesKind.h"

#include <algorithm>

#include "EngineStats.h"
#include "Tick.h"

namespace {

// How long a pass of the status loop spends on checks of ranges that an
// earlier run finished.
constexpr uint32_t kChecksFromBeforeMs = 100;
// Connections a ranged download of several ranges starts with.
constexpr size_t kFirstRangeConnections = 4;

// The log lines print offsets with %lld, which needs exactly this type.
long long AsLL(uint64_t v)
{
    return static_cast<long long>(v);
}

}  // namespace

// m_ranges keeps the ranges as requested, since each is checked on its own and its index is the
// key of the ledger and both maps. m_parts is the joined form, used for planning and for judging a
// resume record.
CByteRangesKind::CByteRangesKind(const DownloadRequest& request)
    : m_ranges(request.ranges),
      m_parts(JoinTouching(request.ranges)),
      m_withPieces(!request.pieces.Empty()),
      m_rangeCheck(request.rangeCheck)
{}

EngineReason CByteRangesKind::RequestProblem(int64_t expectedSize) const
{
    // Piece checks are refused before the list itself is looked at, so that problem is the one
    // reported when both apply.
    EngineReason problem =
        m_withPieces ? EngineReason(Reason::BadRangeList, "piece checks cannot be combined with ranges")
                     : RangeListProblem(m_ranges, expectedSize);
    if (problem.Empty())
        ENGINE_LOG("%d range(s) of %lld bytes\n", static_cast<int>(m_ranges.size()),
                   AsLL(TotalBytes(m_ranges)));
    return problem;
}

// Forgets what was learned about ranges and mirrors. m_ranges and m_parts stay, as they depend on
// the request alone.
void CByteRangesKind::Reset(int64_t)
{
    m_ledger.Reset(m_ranges);
    m_checksFromBefore.clear();
    m_refetch.clear();
    m_badRangeMirrors.clear();
    m_rangeSource.clear();
}

int64_t CByteRangesKind::CountedBytes(int64_t) const
{
    // A ranged record counts the requested bytes: a whole download never
    // takes it for its own (its gaps were never fetched).
    return static_cast<int64_t>(TotalBytes(m_ranges));
}

std::string CByteRangesKind::RecordTag() const
{
    return RangesDigest(m_ranges);
}

std::vector<GetterPlan> CByteRangesKind::FreshPlan(int64_t, const std::vector<int>& mirrors) const
{
    return PlanOver(m_parts, mirrors);
}

std::vector<GetterPlan> CByteRangesKind::PlanOver(const ByteRanges& todo,
                                                  const std::vector<int>& mirrors) const
{
    // Runs of consecutive ranges of about equal bytes, one connection each,
    // over the mirrors in turn; splits share them out further as for a whole
    // file. Many ranges start on a few connections at once: each range costs
    // a request, and one connection alone would ask for them one by one.
    std::vector<GetterPlan> plan;
    // Also keeps the modulo below from dividing by zero.
    if (mirrors.empty())
        return plan;
    // With 10 ranges and 2 mirrors this gives min(10, max(2, 4)) = 4 connections; with 7 mirrors,
    // 7; a single range gets one however many mirrors there are.
    size_t connections = std::min(todo.size(), std::max(mirrors.size(), kFirstRangeConnections));
    ByteRanges spans = PlanRangeSpans(todo, static_cast<int>(connections));
    // With 4 spans and 2 mirrors, the mirrors go 0, 1, 0, 1. A span may run across gaps between
    // ranges, so each plan also carries the ranges inside it.
    for (size_t i = 0; i < spans.size(); ++i)
        plan.push_back(GetterPlan{spans[i].first, spans[i].second, mirrors[i % mirrors.size()],
                                  ClipRanges(todo, spans[i].first, spans[i].second)});
    return plan;
}

bool CByteRangesKind::KeepFromRecord(std::vector<ResumeEntry>& left, const std::string&,
                                     const std::atomic<bool>&)
{
    ByteRanges bytes;
    for (const ResumeEntry& entry : left)
        bytes.emplace_back(static_cast<uint64_t>(entry.start), static_cast<uint64_t>(entry.end));
    // Compared with the joined parts because an entry may cross a border between touching ranges:
    // with 0-99 and 100-199 requested, 50-149 lies in neither alone but is inside 0-199.
    if (!RangesInside(bytes, m_parts)) {
        ENGINE_LOG("the resume record lists bytes outside the requested ranges\n");
        return false;
    }
    return true;
}

std::vector<GetterPlan> CByteRangesKind::ResumePlan(const std::vector<ResumeEntry>& left,
                                                    const std::vector<int>&, const std::vector<MirrorView>&,
                                                    const std::vector<MirrorRecord>& mirrors)
{
    ByteRanges bytes;
    for (const ResumeEntry& entry : left)
        bytes.emplace_back(static_cast<uint64_t>(entry.start), static_cast<uint64_t>(entry.end));
    // Ranges with nothing left to fetch still owe their check; they are queued here and worked off
    // by Pass.
    m_checksFromBefore = m_ledger.SetOutstanding(bytes);
    std::vector<int> usable;
    for (size_t i = 0; i < mirrors.size(); ++i)
        if (mirrors[i].state == MirrorState::Usable && !mirrors[i].ignoresRanges)
            usable.push_back(static_cast<int>(i));
    // Falls back to a mirror that ignores ranges only when no other is usable. The loop stops at
    // the first one found, so the fallback is a single mirror.
    for (size_t i = 0; i < mirrors.size() && usable.empty(); ++i)
        if (mirrors[i].state == MirrorState::Usable)
            usable.push_back(static_cast<int>(i));
    return PlanOver(JoinTouching(bytes), usable);
}

void CByteRangesKind::SetUpGetter(GetterSetup& setup, uint64_t&, const ByteRanges& parts)
{
    setup.ranged = true;
    setup.parts = parts;
    // The getter holds a pointer into this object, which must therefore outlive it.
    setup.ledger = &m_ledger;
}

// Relies on m_ranges being sorted: the last range starting at or before `at` is the only
// candidate. With 0-99 and 200-299, 250 gives 1, while 150 lies in the gap and gives 2, the size,
// meaning no range.
size_t CByteRangesKind::RangeIndexAt(uint64_t at) const
{
    auto after = std::upper_bound(m_ranges.begin(), m_ranges.end(), at,
                                  [](uint64_t value, const auto& range) { return value < range.first; });
    if (after == m_ranges.begin() || at > std::prev(after)->second)
        return m_ranges.size();
    return static_cast<size_t>(std::prev(after) - m_ranges.begin());
}

// Gives `otherwise` when no mirror was chosen for the range, or when the chosen one is no longer
// usable, so that the range does not hang on a lost mirror.
int CByteRangesKind::SourceAt(uint64_t at, int otherwise, const std::vector<MirrorRecord>& mirrors) const
{
    auto source = m_rangeSource.find(RangeIndexAt(at));
    if (source == m_rangeSource.end() || source->second < 0 ||
        static_cast<size_t>(source->second) >= mirrors.size() ||
        mirrors[source->second].state != MirrorState::Usable)
        return otherwise;
    return source->second;
}

bool CByteRangesKind::MaySend(int mirror, uint64_t start, const std::vector<MirrorRecord>& mirrors) const
{
    auto bad = m_badRangeMirrors.find(RangeIndexAt(start));
    if (bad != m_badRangeMirrors.end() && bad->second.count(mirror) != 0)
        return false;
    // A range fetched again comes from its one mirror while that mirror
    // can serve it.
    return SourceAt(start, mirror, mirrors) == mirror;
}

void CByteRangesKind::CheckWritten(const std::vector<size_t>& indexes, CKindHost& host)
{
    for (size_t index : indexes) {
        const auto& range = m_ranges[index];
        // Without a check function, a range passes as soon as it is written.
        if (!m_rangeCheck || m_rangeCheck(range.first, range.second)) {
            m_ledger.MarkPassed(index);
            continue;
        }
        ENGINE_LOG("range [%lld, %lld] does not pass its check\n", AsLL(range.first), AsLL(range.second));
        CountEngineEvent(EngineCounter::BadPieces);
        m_ledger.MarkFailed(index);
        // Woken only after the mark is set, so the pass that follows finds the range.
        host.WakeStatusLoop();
    }
}

EngineReason CByteRangesKind::Pass(CKindHost& host)
{
    // Checks run first, so a range that fails here is fetched again in the same pass.
    CheckRangesFromBefore(kChecksFromBeforeMs, host);
    return RefetchFailedRanges(host);
}

// The budget is tested between checks, so one long check can overrun it. What is left stays queued
// for the next pass.
void CByteRangesKind::CheckRangesFromBefore(uint32_t budgetMs, CKindHost& host)
{
    uint32_t begin = GetTickCount();
    size_t done = 0;
    while (done < m_checksFromBefore.size() && !host.Stopping() &&
           TickElapsed(GetTickCount(), begin) < budgetMs)
        CheckWritten({m_checksFromBefore[done++]}, host);
    m_checksFromBefore.erase(m_checksFromBefore.begin(),
                             m_checksFromBefore.begin() + static_cast<std::ptrdiff_t>(done));
}

EngineReason CByteRangesKind::RefetchFailedRanges(CKindHost& host)
{
    const std::vector<MirrorRecord>& mirrors = host.Mirrors();
    for (size_t index : m_ledger.TakeFailed()) {
        std::vector<int> writers;
        for (int mirror : m_ledger.WritersOf(index))
            if (static_cast<size_t>(mirror) < mirrors.size())
                writers.push_back(mirror);
        // A range several mirrors wrote does not say which of them sent it
        // wrong: blaming all of them would drop a good mirror beside a bad
        // one. It comes again from one mirror alone, whose check then judges
        // that mirror. Only a range that fails so twice blames every writer.
        bool ambiguous = writers.size() > 1 && m_rangeSource.count(index) == 0;
        if (ambiguous) {
            ENGINE_LOG("range [%lld, %lld] came from %zu mirrors: it comes again from one of them alone\n",
                       AsLL(m_ranges[index].first), AsLL(m_ranges[index].second), writers.size());
            writers.clear();
        }
        for (int mirror : writers) {
            m_badRangeMirrors[index].insert(mirror);
            host.NoteFailure(EngineReason(Reason::BadRange, std::to_string(m_ranges[index].first) + "-" +
                                                                std::to_string(m_ranges[index].second) +
                                                                ": " + ShownUrl(mirrors[mirror].url)));
            host.NoteBadMirror(mirror);
        }
        // Even as -1 the entry counts as a first failure, so the next one is no longer ambiguous.
        // SourceAt reads -1 as no choice.
        m_rangeSource[index] = -1;  // chosen below
        m_refetch.push_back(index);
    }
    // The failed ranges are already in m_refetch, so WorkPending still reports them after this
    // return.
    if (host.Stopping())
        return EngineReason();
    std::vector<size_t> waiting;
    for (size_t index : m_refetch) {
        const auto& range = m_ranges[index];
        // A separate copy for each range, because mirrors are struck out below for this range
        // alone.
        std::vector<MirrorView> views = host.MirrorViews();
        bool anyUsable = false, anyLeft = false;
        for (size_t k = 0; k < views.size(); ++k) {
            anyUsable = anyUsable || views[k].usable;
            views[k].usable = views[k].usable && m_badRangeMirrors[index].count(static_cast<int>(k)) == 0;
            anyLeft = anyLeft || views[k].usable;
        }
        // Gives up only when no probe can still bring a mirror. If usable mirrors exist but all
        // sent this range wrong, the range is unservable; if none is usable, the last failure is
        // the better reason.
        if (!anyLeft && !host.ProbesRunning()) {
            return anyUsable                    ? EngineReason(Reason::RangeUnservable,
                                                               std::to_string(range.first) + "-" + std::to_string(range.second))
                   : host.LastFailure().Empty() ? EngineReason(Reason::BadAnswer)
                                                : host.LastFailure();
        }
        int mirror = ChooseMirror(views, range.first, -1);
        if (mirror < 0) {
            waiting.push_back(index);  // its mirrors cool down, or a probe may bring one
            continue;
        }
        ENGINE_LOG("range [%lld, %lld] again from %s\n", AsLL(range.first), AsLL(range.second),
                   ShownUrl(mirrors[mirror].url).c_str());
        // The ledger and the source are set before the getter starts, so MaySend already holds the
        // range to this mirror.
        m_ledger.Refetch(index);
        m_rangeSource[index] = mirror;
        CountEngineEvent(EngineCounter::Retries);
        host.StartPlannedGetter(GetterPlan{range.first, range.second, mirror, ByteRanges{range}});
    }
    m_refetch.swap(waiting);
    return EngineReason();
}

bool CByteRangesKind::WorkPending() const
{
    return !m_checksFromBefore.empty() || !m_refetch.empty() || m_ledger.HasPendingWork();
}

// 0 asks for another pass at once, while checks are queued; 100 looks again soon for a mirror for
// the waiting ranges; -1 means nothing here needs a timed wake.
int64_t CByteRangesKind::WakeInMs() const
{
    if (!m_checksFromBefore.empty())
        return 0;
    if (!m_refetch.empty())
        return 100;
    return -1;
}

EngineReason CByteRangesKind::Unfinished() const
{
    if (!m_ledger.AllPassed())
        return EngineReason(Reason::BadRange, "not every range was written and checked");
    return EngineReason();
}
