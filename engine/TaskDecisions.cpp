#include "TaskDecisions.h"

#include <algorithm>
#include <random>

#include "EngineCommon.h"
#include "Tick.h"

// With one mirror the range with the most bytes left is chosen, with several the one with the
// longest time left. Ties go to the earlier range.
SplitChoice ChooseSplit(const std::vector<RangeView>& ranges, bool singleMirror)
{
    SplitChoice choice;
    int64_t best = -100000;  // below every metric, "no speed" (-1) included
    for (size_t i = 0; i < ranges.size(); ++i) {
        const RangeView& r = ranges[i];
        if (r.finished || !r.settled || !r.answered || r.current > r.end)
            continue;
        uint64_t left = r.end - r.current + 1;
        int64_t metric;
        // A range without speed gets -1, so it is chosen only when no range with a known speed
        // qualifies.
        if (singleMirror)
            metric = static_cast<int64_t>(left);
        else
            metric = r.speed > 0 ? static_cast<int64_t>(static_cast<double>(left) / r.speed) : -1;
        if (metric > best) {
            best = metric;
            choice.index = static_cast<int>(i);
        }
    }
    if (choice.index < 0)
        return choice;
    const RangeView& chosen = ranges[choice.index];
    if (chosen.end <= chosen.current + kSplitThreshold) {
        choice.index = -1;
        return choice;
    }
    // The range keeps the front half: current 1000 and end 2001 give 2001 - 500 = 1501, so 501
    // bytes stay and 501 move, if the threshold allows it.
    choice.newStart = chosen.end - (chosen.end - chosen.current) / 2;
    return choice;
}

namespace {

// A mirror that ignores ranges sends the file from its first byte, so it can only serve a range
// starting at 0.
bool CanServe(const MirrorView& m, uint64_t rangeStart)
{
    return m.usable && (!m.ignoresRanges || rangeStart == 0);
}

}  // namespace

// Compares in strict order: another mirror before the previous one, an idle one before a busy one,
// then the higher speed. The previous mirror is still returned when it is the only candidate.
int ChooseMirror(const std::vector<MirrorView>& mirrors, uint64_t rangeStart, int previous)
{
    int best = -1;
    for (size_t i = 0; i < mirrors.size(); ++i) {
        const MirrorView& m = mirrors[i];
        if (!CanServe(m, rangeStart) || m.coolingDown)
            continue;
        if (best < 0) {
            best = static_cast<int>(i);
            continue;
        }
        bool isPrevious = static_cast<int>(i) == previous;
        bool bestIsPrevious = best == previous;
        if (isPrevious != bestIsPrevious) {
            if (bestIsPrevious)
                best = static_cast<int>(i);
            continue;
        }
        // A mirror without work has no speed yet, which says nothing about
        // it: it gets work before busy ones.
        bool idle = m.connections == 0;
        bool bestIdle = mirrors[best].connections == 0;
        if (idle != bestIdle) {
            if (idle)
                best = static_cast<int>(i);
            continue;
        }
        if (m.speed > mirrors[best].speed)
            best = static_cast<int>(i);
    }
    return best;
}

// First finds the mirror with the best speed per connection, then the range with the most bytes
// left that is slower than it by more than kLagFactor and runs on another mirror.
LagChoice ChooseLaggingRange(const std::vector<RangeView>& ranges, const std::vector<int>& rangeMirrors,
                             const std::vector<MirrorView>& mirrors)
{
    LagChoice choice;
    int fast = -1;
    double fastSpeed = 0;
    for (size_t i = 0; i < mirrors.size(); ++i) {
        const MirrorView& m = mirrors[i];
        if (!m.usable || m.ignoresRanges || m.coolingDown)
            continue;
        double perConnection = m.connections > 0 ? m.speed / m.connections : 0;
        // Lets a mirror without connections compete by its delivered rate. One with neither figure
        // stays at 0 and is not chosen.
        perConnection = std::max(perConnection, m.deliveredRate);
        if (perConnection > fastSpeed) {
            fastSpeed = perConnection;
            fast = static_cast<int>(i);
        }
    }
    if (fast < 0)
        return choice;
    uint64_t mostLeft = 0;
    for (size_t i = 0; i < ranges.size() && i < rangeMirrors.size(); ++i) {
        const RangeView& r = ranges[i];
        if (r.finished || !r.settled || !r.answered || r.current > r.end || rangeMirrors[i] == fast ||
            r.speed * kLagFactor >= fastSpeed)
            continue;
        // The range keeps a quarter of its speed figure: 400000 leaves it 100000 bytes, and the
        // new range starts right after them.
        uint64_t keep = std::max<uint64_t>(1, static_cast<uint64_t>(r.speed / 4));
        uint64_t left = r.end - r.current + 1;
        if (left <= keep + kSplitThreshold || left <= mostLeft)
            continue;
        mostLeft = left;
        choice.index = static_cast<int>(i);
        choice.newStart = r.current + keep;
        choice.mirror = fast;
    }
    return choice;
}

// Cooling mirrors count here, so this can be true while ChooseMirror returns -1.
bool AnyMirrorCanServe(const std::vector<MirrorView>& mirrors, uint64_t rangeStart)
{
    return std::any_of(mirrors.begin(), mirrors.end(),
                       [rangeStart](const MirrorView& m) { return CanServe(m, rangeStart); });
}

// Doubles per try, up to 30 times firstMs and at most 60000. With 1000, tries 1 to 6 give 1000,
// 2000, 4000, 8000, 16000 and 30000.
uint32_t RetryBackoffMs(uint32_t firstMs, int n)
{
    uint64_t pause = firstMs;
    for (int i = 1; i < n && pause < 30ull * firstMs; ++i)
        pause *= 2;
    pause = std::min<uint64_t>(pause, 30ull * firstMs);
    return static_cast<uint32_t>(std::min<uint64_t>(pause, 60000));
}

bool ShouldDropMirror(const MirrorFailures& failures)
{
    return failures.permanent >= kPermanentFailureLimit || failures.transient >= kTransientFailureLimit;
}

bool NoteMirrorFailure(MirrorHealth& health, bool permanent, bool deliveredData, uint32_t now,
                       uint32_t firstBackoffMs, int64_t askedWaitMs, double jitter)
{
    if (deliveredData)
        health.failures = MirrorFailures{};
    if (!IsCooling(health, now)) {
        if (permanent)
            ++health.failures.permanent;
        else
            ++health.failures.transient;
        int tries = health.failures.permanent + health.failures.transient;
        health.cooling = true;
        uint64_t pause = RetryBackoffMs(firstBackoffMs, tries);
        health.coolingAsAsked = askedWaitMs > 0 && static_cast<uint64_t>(askedWaitMs) >= pause;
        if (askedWaitMs > 0)
            pause = std::max<uint64_t>(
                pause, std::min<uint64_t>(static_cast<uint64_t>(askedWaitMs), kAskedWaitCapMs));
        pause += static_cast<uint64_t>(static_cast<double>(pause) * std::min(std::max(jitter, 0.0), 0.5));
        health.coolUntilTick = now + static_cast<uint32_t>(pause);
    }
    return ShouldDropMirror(health.failures);
}

bool NoteSlowEnd(MirrorHealth& health, uint32_t now)
{
    if (!IsCooling(health, now))
        ++health.slowEnds;
    return health.slowEnds >= kSlowEndLimit;
}

bool GrantAskedWait(MirrorHealth& health, int64_t askedMs)
{
    if (askedMs <= 0)
        return true;
    uint64_t asked = static_cast<uint64_t>(askedMs);
    if (asked > kAskedWaitLimitMs || health.askedWaitsMs + asked > kAskedWaitLimitMs)
        return false;
    health.askedWaitsMs += asked;
    return true;
}

uint64_t WaitSeconds(uint64_t waitMs)
{
    return waitMs / 1000 + (waitMs % 1000 != 0 ? 1 : 0);
}

EngineReason AskedWaitReason(uint64_t waitMs)
{
    return EngineReason(Reason::AskedWait, std::to_string(WaitSeconds(waitMs)) + " s");
}

// One generator per thread, so no lock is needed.
double RandomJitter()
{
    thread_local std::mt19937 generator{std::random_device{}()};
    return std::uniform_real_distribution<double>(0.0, 0.5)(generator);
}

// Clears the flag on expiry, so the old deadline is not compared again after the tick counter
// wraps.
bool IsCooling(MirrorHealth& health, uint32_t now)
{
    if (health.cooling && TickReached(now, health.coolUntilTick))
        health.cooling = false;
    return health.cooling;
}

// The order of the tests matters: one usable mirror that agrees is enough to drop those that
// disagree. Without one, a mirror that may still answer defers the verdict, and only then is the
// file taken as changed.
ChangedAnswerChoice JudgeChangedAnswers(const std::vector<AgreementView>& mirrors)
{
    auto any = [&mirrors](bool (*test)(const AgreementView&)) {
        return std::any_of(mirrors.begin(), mirrors.end(), test);
    };
    if (!any([](const AgreementView& m) { return m.disagrees; }))
        return ChangedAnswerChoice::None;
    if (any([](const AgreementView& m) { return !m.disagrees && m.usable && m.agrees; }))
        return ChangedAnswerChoice::DropMirrors;
    if (any([](const AgreementView& m) { return !m.disagrees && (m.usable || m.probing); }))
        return ChangedAnswerChoice::AwaitAnswer;
    return ChangedAnswerChoice::FileChanged;
}
