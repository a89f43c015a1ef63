// Mirror probing: requests for all mirrors at once on a multi handle of the
// probe's own, each bounded in time. When asked, a mirror's redirect chain is
// resolved first (a GET whose body is not read) and its probe follows at
// once, so that a slow mirror holds up nobody. A HEAD asks for the size; a
// mirror that refuses the HEAD or gives no length gets a GET of the first
// byte instead. The first length found fixes the file's size; a mirror is
// usable when it reports that size.
//
// Everything runs on the task's thread except Wakeup, which any thread may
// call to end a wait at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AnswerCheck.h"
#include "CurlHandles.h"
#include "CurlOptions.h"
#include "TaskDecisions.h"

enum class MirrorState : int32_t {
    Unchecked = 1,  // no probe answer yet
    Usable = 2,     // answered with the task's file size
    Unusable = 3,   // error, no length, another length, no answer, or dropped after failures
};

struct MirrorRecord {
    std::string url;
    std::string givenUrl;  // as the caller gave it, before redirects were resolved
    MirrorState state = MirrorState::Unchecked;
    std::string validator;        // ETag or Last-Modified of its probe answer; empty when none
    EngineReason reason;          // why it is unusable
    bool ignoresRanges = false;   // answers range requests with the whole file
    MirrorHealth health;          // failures of its ranges and its back-off
    bool agrees = false;          // served a range answer that matches the probed size and validator
    bool disagrees = false;       // answered a range with another total, length or validator; takes no range
    bool mayResolveAgain = true;  // its address may be resolved again after a refusal
};

class CMirrorProbe
{
public:
    CMirrorProbe();
    ~CMirrorProbe();
    CMirrorProbe(const CMirrorProbe&) = delete;
    CMirrorProbe& operator=(const CMirrorProbe&) = delete;

    // Set before Start: the size the caller expects (-1: none), and how
    // requests reach the mirrors.
    void SetExpectedSize(int64_t size) { m_expectedSize = size; }
    void SetTransport(const TransportOptions& transport) { m_transport = transport; }
    // Why the mirrors cannot be used together (no reason when they can):
    // two of them serve files of different sizes and the caller named no size.
    const EngineReason& Conflict() const { return m_conflict; }

    // Forgets earlier results and starts one probe per URL, after resolving
    // its redirects when resolveRedirects is set.
    void Start(const std::vector<std::string>& urls, bool resolveRedirects = false);
    // Drives the probes, waiting at most waitMs for their sockets (0: no
    // wait). Returns the mirrors that became usable during this call.
    std::vector<int> Poll(int waitMs);
    // Resolves the mirror's given address again and probes where it leads;
    // the mirror is unchecked until then.
    void ResolveAgain(int mirror);
    // Ends the current wait of Poll or ResolveRedirects; any thread.
    void Wakeup();
    // Ends every running probe; their mirrors stay unchecked.
    void Cancel();

    bool IsRunning() const { return !m_running.empty() || !m_later.empty(); }
    // A request of a probe (or of resolving) is under way: its mirror has
    // not answered yet. A busy mirror waiting to be asked again has.
    bool IsAsking() const { return !m_running.empty(); }
    // The longest wait a busy mirror asked for (Retry-After) that the probes
    // began to wait since the last call, in ms; 0 when none.
    uint64_t TakeAskedWait()
    {
        uint64_t wait = m_askedWaitMs;
        m_askedWaitMs = 0;
        return wait;
    }
    int64_t TotalSize() const { return m_totalSize; }
    int UsableCount() const;
    std::vector<MirrorRecord>& Mirrors() { return m_mirrors; }
    const std::vector<MirrorRecord>& Mirrors() const { return m_mirrors; }
    // The reason of the first unusable mirror in list order; none when none is.
    EngineReason FailureReason() const;

    // Replaces each URL by the end of its redirect chain (http and https
    // only, at most five hops, each bounded by resolveTimeoutMs); a URL that
    // cannot be resolved stays as given. Returns early once `stop` is set.
    void ResolveRedirects(std::vector<std::string>& urls, const std::atomic<bool>& stop);

private:
    enum class Step { Resolve, Head, FirstByte };
    struct Probe {
        CurlEasy easy;
        CurlList headers;
        AnswerHead head;
        size_t mirror = 0;
        Step step = Step::Head;
        int64_t claimed = -1;  // the length a HEAD announced, which the GET must confirm
        std::string url;       // outlives the request
        int attempt = 0;       // earlier tries of this step refused as busy
        std::string proxy;     // the proxy the request went through ("" = none)
    };
    // A probe step to try again once a busy mirror's wait is over.
    struct Later {
        size_t mirror = 0;
        Step step = Step::Head;
        int64_t claimed = -1;
        int attempt = 0;
        uint32_t dueTick = 0;
    };
    // Launches the steps whose wait is over.
    void LaunchDue();

    CURLM* Multi();
    void Launch(size_t mirror, Step step, int64_t claimed, int attempt = 0);
    // The end of a resolving request: the mirror takes the address it
    // reached, and its probe starts.
    void Resolved(Probe& probe, CURLcode result);
    // Judges a finished probe; true when its mirror became usable.
    bool Judge(Probe& probe, CURLcode result);
    void SetLength(MirrorRecord& mirror, int64_t length);
    // Waits for the multi handle's sockets, at most waitMs.
    void Wait(int waitMs);
    void Remove(Probe& probe);

    std::mutex m_multiLock;  // the multi handle's creation against Wakeup; taken alone
    CurlMulti m_multi;
    std::vector<std::unique_ptr<Probe>> m_running;
    std::vector<Later> m_later;
    std::vector<MirrorRecord> m_mirrors;
    int64_t m_totalSize = -1;
    int64_t m_expectedSize = -1;
    EngineReason m_conflict;
    TransportOptions m_transport;
    uint64_t m_askedWaitMs = 0;  // see TakeAskedWait
};
