// The choices a download task makes, as plain functions over plain data:
// which range to split and where, which mirror takes a range next, and how
// long a failing range waits. The task gathers the views; these decide.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "EngineCommon.h"

// A split leaves the upper half of a range to a new getter only while more
// than this many bytes are left.
constexpr uint64_t kSplitThreshold = 2048;

// One range as the split choice sees it.
struct RangeView {
    uint64_t current = 0;  // next byte still to arrive
    uint64_t end = 0;      // last byte, inclusive
    double speed = 0;      // bytes per second now
    bool finished = false;
    bool settled = false;   // older than the settle time and not just changed
    bool answered = false;  // its answer began (or it ended), so the mirror's range support is known
};

struct SplitChoice {
    int index = -1;         // range to shorten; -1: none
    uint64_t newStart = 0;  // the new getter's start; the old range ends one before
};

// The unfinished, settled, answered range that needs help most: with one
// mirror the one with most bytes left, with several the one with the longest
// time left (a range without speed counts as -1). Its upper half splits off
// when more than kSplitThreshold bytes are left.
SplitChoice ChooseSplit(const std::vector<RangeView>& ranges, bool singleMirror);

// A range that lags: its connection is this many times slower than what
// another mirror delivers per connection. Its rest goes to that mirror.
constexpr double kLagFactor = 8;

struct LagChoice {
    int index = -1;         // range to shorten; -1: none
    uint64_t newStart = 0;  // the rest from here goes to `mirror`
    int mirror = -1;
};

struct MirrorView;
// The lagging range with most bytes left, given the mirror of each range
// (-1: unknown); only ranges whose speed is measured (RangeView::settled
// and answered, and its connection older than a second) count. The lagging
// connection keeps a quarter second of its own speed, the rest moves to the
// mirror whose connections delivered the best rate.
LagChoice ChooseLaggingRange(const std::vector<RangeView>& ranges, const std::vector<int>& rangeMirrors,
                             const std::vector<MirrorView>& mirrors);

// One mirror as the retry choice sees it.
struct MirrorView {
    bool usable = false;         // answered with the file's size and not dropped
    int connections = 0;         // its getters at work now
    double deliveredRate = 0;    // the best rate one of its connections delivered (0: not known)
    bool ignoresRanges = false;  // answered a later range with the whole file
    bool coolingDown = false;    // failed a moment ago; its back-off has not run out
    double speed = 0;            // current speed of its getters
};

// The mirror that takes a range starting at rangeStart: a usable mirror that
// can serve it (whole-file mirrors only from byte 0), not cooling down,
// preferring one other than `previous`, then one without work (its speed is
// unknown, not slow), then the fastest, then list order.
// -1 when none can take it now.
int ChooseMirror(const std::vector<MirrorView>& mirrors, uint64_t rangeStart, int previous);

// True when some usable mirror could serve a range starting at rangeStart,
// now or after its back-off.
bool AnyMirrorCanServe(const std::vector<MirrorView>& mirrors, uint64_t rangeStart);

// The pause before the n-th consecutive retry (n >= 1): first, doubled each
// time, at most 30 times the first (and at most 60 s).
uint32_t RetryBackoffMs(uint32_t firstMs, int n);

// Failures of one mirror, and whether it should be used any longer: a mirror
// is dropped after kPermanentFailureLimit answers with a permanent status or
// kTransientFailureLimit other failures in a row without data in between.
constexpr int kPermanentFailureLimit = 2;
constexpr int kTransientFailureLimit = 5;
struct MirrorFailures {
    int permanent = 0;
    int transient = 0;
};
bool ShouldDropMirror(const MirrorFailures& failures);

// A mirror's record of failed ranges and its back-off.
struct MirrorHealth {
    MirrorFailures failures;  // since it last delivered data
    bool cooling = false;     // takes no new range before coolUntilTick
    uint32_t coolUntilTick = 0;
    // Connections given up as too slow since one of its connections last
    // reached the floor speed (the bytes that trickle in do not clear it).
    int slowEnds = 0;
    // The waits it asked for (Retry-After) that were waited, in all; and
    // whether the current back-off lasts for such a wait.
    uint64_t askedWaitsMs = 0;
    bool coolingAsAsked = false;
};

// The waits a mirror may ask for (Retry-After, of its probes and its ranges)
// that are waited, in all: a mirror that asks for more is not used, at once,
// rather than leaving the user before a silent window for many minutes.
constexpr uint64_t kAskedWaitLimitMs = 60000;
// True when the wait `askedMs` (> 0) is to be waited, and then counts it
// against the mirror's limit; false when the mirror asks for too long.
bool GrantAskedWait(MirrorHealth& health, int64_t askedMs);
// A wait in whole seconds, rounded up.
uint64_t WaitSeconds(uint64_t waitMs);
// What a Downloading report says while the engine waits as a server asked:
// Reason::AskedWait with the wait in whole seconds ("N s").
EngineReason AskedWaitReason(uint64_t waitMs);

// Connections of a mirror given up as too slow, with none of its connections
// reaching the floor speed in between, after which the mirror is no longer
// used: a mirror that trickles a byte a second would otherwise be tried for
// ever, each retry clearing its failures with the bytes it brought.
constexpr int kSlowEndLimit = 3;
// Counts one connection of the mirror that was given up as too slow at tick
// `now`; like NoteMirrorFailure, not while the mirror cools down (all its
// connections end at once then). Call it before NoteMirrorFailure, which
// starts the back-off. True when the mirror should no longer be used.
bool NoteSlowEnd(MirrorHealth& health, uint32_t now);

// Counts one failed range against its mirror at tick `now` and starts the
// mirror's back-off (RetryBackoffMs over its tries). A range that delivered
// data first clears the earlier count; ranges that fail while the mirror
// still cools down (a server restart cuts all of them at once) are not
// counted again. True when the mirror should no longer be used.
// askedWaitMs is the wait the mirror asked for (Retry-After; -1: none): the
// back-off lasts at least that long, up to kAskedWaitCapMs. `jitter` (0 to
// 0.5, random in the product) lengthens the back-off by that fraction, so
// that many clients refused at once do not come back in step.
constexpr uint32_t kAskedWaitCapMs = 120000;
bool NoteMirrorFailure(MirrorHealth& health, bool permanent, bool deliveredData, uint32_t now,
                       uint32_t firstBackoffMs, int64_t askedWaitMs = -1, double jitter = 0);
// A random fraction between 0 and 0.5 for NoteMirrorFailure.
double RandomJitter();
// Ends the back-off once its tick is reached; true while it lasts.
bool IsCooling(MirrorHealth& health, uint32_t now);

// One mirror as the changed-file choice sees it. A range answer with another
// total, length or validator than the probes found says either that this
// mirror holds another file or that the file changed everywhere; the other
// mirrors tell which.
struct AgreementView {
    bool usable = false;     // answered its probe with the file's size, not dropped, does not disagree
    bool probing = false;    // its probe has not answered yet
    bool agrees = false;     // served a range answer that matches the probed size and validator
    bool disagrees = false;  // answered a range with another total, length or validator
};

enum class ChangedAnswerChoice {
    None,         // no mirror disagrees
    DropMirrors,  // another usable mirror agrees: the disagreeing mirrors hold another file
    AwaitAnswer,  // a usable mirror has not answered a range yet (or a probe runs): it decides
    FileChanged,  // no usable mirror agrees: the file itself changed, begin again
};

// What to make of disagreeing mirrors: only when no other mirror agrees with
// the probed size, or could still do so, has the file changed.
ChangedAnswerChoice JudgeChangedAnswers(const std::vector<AgreementView>& mirrors);
