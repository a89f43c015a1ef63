#include "RangeSet.h"

#include <algorithm>
#include <cstdio>

#include "EngineCommon.h"

namespace {

// The index of the first range that ends at or after `offset`.
size_t FirstEndingFrom(const ByteRanges& ranges, uint64_t offset)
{
    // With 0-9 and 20-29, offset 5 gives index 0, 15 gives 1 although it lies in the gap, and 30
    // gives 2, the list's size. Callers must therefore allow for the size and for a range that
    // starts after the offset.
    auto it =
        std::lower_bound(ranges.begin(), ranges.end(), offset,
                         [](const std::pair<uint64_t, uint64_t>& r, uint64_t at) { return r.second < at; });
    return static_cast<size_t>(it - ranges.begin());
}

std::string RangeText(const std::pair<uint64_t, uint64_t>& r)
{
    return std::to_string(r.first) + "-" + std::to_string(r.second);
}

}  // namespace

EngineReason RangeListProblem(const ByteRanges& ranges, int64_t expectedSize)
{
    const EngineReason reason = Reason::BadRangeList;
    if (expectedSize < 0)
        return reason.With("no file size");
    uint64_t size = static_cast<uint64_t>(expectedSize);
    for (size_t i = 0; i < ranges.size(); ++i) {
        const auto& r = ranges[i];
        if (r.first > r.second)
            return reason.With(RangeText(r) + " ends before it starts");
        if (r.second >= size)
            return reason.With(RangeText(r) + " lies outside the file's " + std::to_string(size) + " bytes");
        if (i > 0 && r.first <= ranges[i - 1].second)
            return reason.With(RangeText(r) + " is out of order or overlaps " + RangeText(ranges[i - 1]));
    }
    return EngineReason();
}

ByteRanges JoinTouching(const ByteRanges& ranges)
{
    ByteRanges joined;
    for (const auto& r : ranges) {
        if (!joined.empty() && joined.back().second + 1 == r.first)
            joined.back().second = r.second;
        else
            joined.push_back(r);
    }
    return joined;
}

uint64_t TotalBytes(const ByteRanges& ranges)
{
    uint64_t total = 0;
    for (const auto& r : ranges)
        total += r.second - r.first + 1;
    return total;
}

uint64_t BytesWithin(const ByteRanges& ranges, uint64_t from, uint64_t to)
{
    uint64_t total = 0;
    if (from > to)
        return 0;
    // Just the ranges that overlap [from, to] are visited, so the unsigned lengths cannot wrap.
    // For 0-9 and 20-29 within 5 to 24 the sum is 5 + 5 = 10.
    for (size_t i = FirstEndingFrom(ranges, from); i < ranges.size() && ranges[i].first <= to; ++i)
        total += std::min(to, ranges[i].second) - std::max(from, ranges[i].first) + 1;
    return total;
}

ByteRanges ClipRanges(const ByteRanges& ranges, uint64_t from, uint64_t to)
{
    ByteRanges clipped;
    if (from > to)
        return clipped;
    for (size_t i = FirstEndingFrom(ranges, from); i < ranges.size() && ranges[i].first <= to; ++i)
        clipped.emplace_back(std::max(from, ranges[i].first), std::min(to, ranges[i].second));
    return clipped;
}

// When false is returned, `first` and `last` keep their old values.
bool NextRangeByte(const ByteRanges& ranges, uint64_t from, uint64_t& first, uint64_t& last)
{
    size_t i = FirstEndingFrom(ranges, from);
    if (i == ranges.size())
        return false;
    first = std::max(from, ranges[i].first);
    last = ranges[i].second;
    return true;
}

uint64_t NthRangeByte(const ByteRanges& ranges, uint64_t from, uint64_t k)
{
    // Each range uses up its length from `k`. With 0-9 and 20-29, from 5 and k 7, the first range
    // supplies 5 bytes, which leaves k at 2, and the result is 22.
    for (size_t i = FirstEndingFrom(ranges, from); i < ranges.size(); ++i) {
        uint64_t start = std::max(from, ranges[i].first);
        uint64_t length = ranges[i].second - start + 1;
        if (k < length)
            return start + k;
        k -= length;
    }
    return ranges.empty() ? from : std::max(from, ranges.back().second + 1);
}

uint64_t SnapToRangeStart(const ByteRanges& ranges, uint64_t at, uint64_t after, uint64_t within)
{
    size_t i = FirstEndingFrom(ranges, at);
    // A split point in a gap or past the last range has no range to snap to and stays where it is.
    if (i == ranges.size() || ranges[i].first > at)
        return at;
    uint64_t start = ranges[i].first;
    return start > after && at - start < within ? start : at;
}

bool RangesInside(const ByteRanges& inner, const ByteRanges& outer)
{
    for (const auto& r : inner) {
        // The outer list is not joined here: 5-15 is not inside 0-9 and 10-19, though their bytes
        // cover it. Pass the list through JoinTouching first where that matters.
        size_t i = FirstEndingFrom(outer, r.first);
        if (i == outer.size() || outer[i].first > r.first || outer[i].second < r.second)
            return false;
    }
    return true;
}

ByteRanges PlanRangeSpans(const ByteRanges& ranges, int parts)
{
    ByteRanges spans;
    uint64_t total = TotalBytes(ranges);
    if (total == 0 || parts <= 0)
        return spans;
    // With no more spans than bytes, each span gets at least one, so `upTo - 1` below is never
    // less than `done`.
    uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(parts), total);
    uint64_t done = 0;
    for (uint64_t k = 0; k < n; ++k) {
        // Span k takes the bytes [k * total / n, (k + 1) * total / n) of the ranges.
        __extension__ typedef unsigned __int128 Wide;
        // The 128-bit product cannot overflow. For 0-4 and 10-14 in 3 parts, `upTo` runs 3, 6, 10
        // and the spans are 0-2, 3-10 and 11-14; the middle one crosses the gap.
        uint64_t upTo = static_cast<uint64_t>((static_cast<Wide>(total) * (k + 1)) / n);
        uint64_t first = NthRangeByte(ranges, 0, done);
        uint64_t last = NthRangeByte(ranges, 0, upTo - 1);
        spans.emplace_back(first, last);
        done = upTo;
    }
    return spans;
}

std::string RangesDigest(const ByteRanges& ranges)
{
    // FNV-1a over the offsets: it tells lists apart, it guards nothing.
    uint64_t hash = 1469598103934665603ull;
    auto add = [&hash](uint64_t v) {
        // Bytes are taken lowest first by shifting, so the digest does not depend on the machine's
        // byte order.
        for (int i = 0; i < 8; ++i) {
            hash ^= (v >> (8 * i)) & 0xFF;
            hash *= 1099511628211ull;
        }
    };
    add(ranges.size());
    for (const auto& r : ranges) {
        add(r.first);
        add(r.second);
    }
    char text[40];
    snprintf(text, sizeof text, "%llu:%016llx", static_cast<unsigned long long>(ranges.size()),
             static_cast<unsigned long long>(hash));
    return text;
}

void CRangeLedger::Reset(const ByteRanges& ranges)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_ranges = ranges;
    m_states.assign(ranges.size(), State{});
    for (size_t i = 0; i < ranges.size(); ++i)
        m_states[i].left = ranges[i].second - ranges[i].first + 1;
    m_failed.clear();
    m_passed = 0;
}

std::vector<size_t> CRangeLedger::SetOutstanding(const ByteRanges& outstanding)
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<size_t> written;
    for (size_t i = 0; i < m_ranges.size(); ++i) {
        // This replaces the count instead of lowering it, so a range that is only partly
        // outstanding waits for just its missing bytes.
        m_states[i].left = BytesWithin(outstanding, m_ranges[i].first, m_ranges[i].second);
        if (m_states[i].left == 0)
            written.push_back(i);
    }
    return written;
}

void CRangeLedger::NoteWritten(uint64_t at, uint64_t n, int mirror, std::vector<size_t>& completed)
{
    if (n == 0)
        return;
    uint64_t to = at + n - 1;
    std::lock_guard<std::mutex> guard(m_lock);
    for (size_t i = FirstEndingFrom(m_ranges, at); i < m_ranges.size() && m_ranges[i].first <= to; ++i) {
        uint64_t bytes = std::min(to, m_ranges[i].second) - std::max(at, m_ranges[i].first) + 1;
        State& state = m_states[i];
        // The bound keeps the shift inside the 64-bit mask; a mirror outside it still has its
        // bytes counted, but WritersOf cannot name it.
        if (mirror >= 0 && mirror < 64)
            state.mirrors |= uint64_t{1} << mirror;
        if (state.left == 0)
            continue;  // never twice: a range's bytes are written once per fetch
        state.left -= std::min(bytes, state.left);
        if (state.left == 0)
            completed.push_back(i);
    }
}

void CRangeLedger::MarkPassed(size_t index)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // A repeated call must not raise m_passed twice, because AllPassed compares it with the number
    // of ranges.
    if (m_states[index].passed)
        return;
    m_states[index].passed = true;
    ++m_passed;
}

void CRangeLedger::MarkFailed(size_t index)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_states[index].failed)
        return;
    m_states[index].failed = true;
    m_failed.push_back(index);
}

std::vector<size_t> CRangeLedger::TakeFailed()
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<size_t> failed;
    // Only the queue is emptied. The `failed` flags stay set until Refetch, so a range already
    // taken is not queued again in between.
    failed.swap(m_failed);
    return failed;
}

std::vector<int> CRangeLedger::WritersOf(size_t index) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<int> mirrors;
    for (int m = 0; m < 64; ++m)
        if (m_states[index].mirrors & (uint64_t{1} << m))
            mirrors.push_back(m);
    return mirrors;
}

void CRangeLedger::Refetch(size_t index)
{
    std::lock_guard<std::mutex> guard(m_lock);
    State& state = m_states[index];
    // The count must drop before the state is cleared, since the clearing also wipes `passed`.
    if (state.passed)
        --m_passed;
    state = State{};
    state.left = m_ranges[index].second - m_ranges[index].first + 1;
}

bool CRangeLedger::AllPassed() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_passed == m_ranges.size();
}

bool CRangeLedger::HasPendingWork() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // A failed range keeps `left` at 0 until Refetch, so this one test covers both unchecked
    // ranges and those waiting to be fetched again.
    for (const State& state : m_states)
        if (state.left == 0 && !state.passed)
            return true;
    return false;
}
