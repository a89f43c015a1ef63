// Downloads of a set of byte ranges of a file: the arithmetic over sorted,
// disjoint lists of inclusive ranges that the task and its getters share,
// and the ledger that tells when each range the caller asked for has been
// written whole and whether it passed the caller's check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "EngineCommon.h"

// Inclusive byte ranges [first, last], in file order and disjoint.
using ByteRanges = std::vector<std::pair<uint64_t, uint64_t>>;

// Why `ranges` cannot be fetched from a file of expectedSize bytes
// (Reason::BadRangeList), or no reason when they can.
EngineReason RangeListProblem(const ByteRanges& ranges, int64_t expectedSize);
// The same ranges with touching neighbours joined, so that one request
// fetches them together.
ByteRanges JoinTouching(const ByteRanges& ranges);
// The sum of the ranges' lengths.
uint64_t TotalBytes(const ByteRanges& ranges);
// The bytes of `ranges` inside [from, to].
uint64_t BytesWithin(const ByteRanges& ranges, uint64_t from, uint64_t to);
// `ranges` cut to [from, to].
ByteRanges ClipRanges(const ByteRanges& ranges, uint64_t from, uint64_t to);
// The first byte of `ranges` at or after `from` and the last byte of the
// range that holds it; false when none lies at or after `from`.
bool NextRangeByte(const ByteRanges& ranges, uint64_t from, uint64_t& first, uint64_t& last);
// The offset of byte number `k` (from 0) of `ranges` counted from `from`;
// past the last range's end when there are not that many.
uint64_t NthRangeByte(const ByteRanges& ranges, uint64_t from, uint64_t k);
// A split point `at` moved back to the start of the range that holds it when
// that start lies after `after` and less than `within` bytes before `at`:
// a small range is better fetched whole by one request.
uint64_t SnapToRangeStart(const ByteRanges& ranges, uint64_t at, uint64_t after, uint64_t within);
// True when every range of `inner` lies inside one range of `outer`.
bool RangesInside(const ByteRanges& inner, const ByteRanges& outer);
// Spans [start, end] of a fresh start over `parts` connections, each
// beginning and ending on a byte of `ranges`, holding about the same number
// of their bytes (consecutive ranges stay together; a large range may be
// shared); never more spans than bytes.
ByteRanges PlanRangeSpans(const ByteRanges& ranges, int parts);
// A short text that names exactly this list (a digest), for the files that
// must tell one download's ranges from another's.
std::string RangesDigest(const ByteRanges& ranges);

// The ranges a caller asked for, and for each how many of its bytes are still
// to be written in this run, which mirrors wrote its bytes, and whether it
// passed its check. Any thread; its lock is a leaf.
class CRangeLedger
{
public:
    // Starts over with every byte of every range outstanding; an empty list
    // makes the ledger inactive.
    void Reset(const ByteRanges& ranges);
    bool Active() const { return !m_ranges.empty(); }
    const ByteRanges& Ranges() const { return m_ranges; }
    // Only `outstanding` (inside the ranges) is still to be written: the
    // ranges that hold none of it were written by an earlier run; their
    // indexes are returned, to be checked again.
    std::vector<size_t> SetOutstanding(const ByteRanges& outstanding);
    // Notes `n` bytes written at `at` by `mirror` (an index, or -1) and adds
    // to `completed` the indexes of the ranges whose last outstanding byte
    // this was.
    void NoteWritten(uint64_t at, uint64_t n, int mirror, std::vector<size_t>& completed);
    // The outcome of a complete range's check.
    void MarkPassed(size_t index);
    void MarkFailed(size_t index);
    // The ranges that failed since the last call, in the order they failed.
    std::vector<size_t> TakeFailed();
    // The mirrors (indexes below 64) that wrote bytes of the range.
    std::vector<int> WritersOf(size_t index) const;
    // The range is written again from scratch: every byte outstanding, no
    // mirror noted.
    void Refetch(size_t index);
    // True when every range passed.
    bool AllPassed() const;
    // Ranges complete whose check has not ended, or that failed and wait for
    // their next fetch: work that a run must finish before it completes.
    bool HasPendingWork() const;

private:
    struct State {
        uint64_t left = 0;     // bytes still to be written
        uint64_t mirrors = 0;  // bit m: mirror m wrote some of its bytes
        bool passed = false;
        bool failed = false;  // failed and not fetched again yet
    };
    ByteRanges m_ranges;  // constant while getters run
    mutable std::mutex m_lock;
    std::vector<State> m_states;
    std::vector<size_t> m_failed;
    size_t m_passed = 0;
};
