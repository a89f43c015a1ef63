#include "MirrorProbe.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "CurlOptions.h"
#include "EngineCommon.h"
#include "EngineSettings.h"
#include "EngineStats.h"
#include "Tick.h"

namespace {

// Tries of one probe step at a mirror that answers "busy".
constexpr int kProbeAttempts = 5;

size_t HeadLine(char* line, size_t size, size_t count, void* data)
{
    auto* head = static_cast<AnswerHead*>(data);
    head->AddLine(line, size * count);
    // A final answer's head is all a probe needs: its body, or a server
    // that holds the body back, must not keep the probe waiting.
    if (head->complete && head->status >= 200)
        return 0;
    return size * count;
}

// A probe needs the head only: the first body byte ends the request.
size_t EndAtBody(char*, size_t, size_t, void*)
{
    return 0;
}

// HEAD refusals after which a GET may still work (signed addresses often
// cover the method, some servers do not implement HEAD).
// The probe follows redirects, so an answer that is still a redirect is one
// it could not follow: to an address that is no web address (some builds of
// the transfer library do not even parse file:// and simply stop there), or
// without a location.
EngineReason ProbeStatusReason(long status)
{
    if (status >= 300 && status <= 399)
        return Reason::BadRedirect;
    return HttpStatusReason(status);
}

bool HeadRefused(long status)
{
    return status == 400 || status == 403 || status == 405 || status == 501;
}

// A request that follows redirects to learn where they end.
bool SetResolveOptions(CURL* easy, const TransportOptions& transport, const std::string& url,
                       std::string* proxy = nullptr)
{
    long timeout = static_cast<long>(GetEngineSettings().resolveTimeoutMs.load());
    RequestOptions request;
    request.url = url.c_str();
    request.timeoutMs = timeout;
    request.connectTimeoutMs = timeout;
    request.followRedirects = true;
    // The end of the chain answers with one byte rather than as much of the
    // file as arrives before the transfer is ended at its first byte.
    request.range = "0-0";
    request.write = &EndAtBody;
    request.chosenProxy = proxy;
    return SetRequestOptions(easy, transport, request);
}

bool StartsWithNoCase(const std::string& text, const char* prefix)
{
    size_t n = strlen(prefix);
    return text.size() >= n && strncasecmp(text.c_str(), prefix, n) == 0;
}

std::string Num(int64_t value)
{
    return std::to_string(static_cast<long long>(value));
}

// The end of a redirect chain, when the request reached one.
bool EffectiveUrl(CURL* easy, CURLcode result, std::string& url)
{
    char* effective = nullptr;
    if ((result != CURLE_OK && result != CURLE_WRITE_ERROR) ||
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK || !effective || !*effective)
        return false;
    url = effective;
    return true;
}

}  // namespace

CMirrorProbe::CMirrorProbe() = default;

CMirrorProbe::~CMirrorProbe()
{
    Cancel();
}

CURLM* CMirrorProbe::Multi()
{
    std::lock_guard<std::mutex> guard(m_multiLock);
    if (!m_multi)
        m_multi = MakeCurlMulti();
    return m_multi.get();
}

void CMirrorProbe::Wakeup()
{
    std::lock_guard<std::mutex> guard(m_multiLock);
    if (m_multi)
        curl_multi_wakeup(m_multi.get());
}

void CMirrorProbe::Remove(Probe& probe)
{
    if (m_multi)
        curl_multi_remove_handle(m_multi.get(), probe.easy.get());
}

void CMirrorProbe::Cancel()
{
    for (auto& probe : m_running)
        Remove(*probe);
    m_running.clear();
    m_later.clear();
}

void CMirrorProbe::LaunchDue()
{
    uint32_t now = GetTickCount();
    std::vector<Later> waiting;
    std::vector<Later> due;
    for (const Later& later : m_later)
        (TickReached(now, later.dueTick) ? due : waiting).push_back(later);
    m_later.swap(waiting);
    for (const Later& later : due)
        Launch(later.mirror, later.step, later.claimed, later.attempt);
}

void CMirrorProbe::Start(const std::vector<std::string>& urls, bool resolveRedirects)
{
    Cancel();
    m_mirrors.clear();
    m_totalSize = m_expectedSize;
    m_conflict = EngineReason();
    for (const std::string& url : urls) {
        MirrorRecord mirror;
        mirror.url = url;
        mirror.givenUrl = url;
        m_mirrors.push_back(mirror);
    }
    for (size_t i = 0; i < m_mirrors.size(); ++i)
        Launch(i, resolveRedirects ? Step::Resolve : Step::Head, -1);
}

void CMirrorProbe::ResolveAgain(int mirror)
{
    m_mirrors[mirror].state = MirrorState::Unchecked;
    Launch(static_cast<size_t>(mirror), Step::Resolve, -1);
}

void CMirrorProbe::Resolved(Probe& probe, CURLcode result)
{
    MirrorRecord& mirror = m_mirrors[probe.mirror];
    std::string effective;
    if (result == CURLE_TOO_MANY_REDIRECTS || result == CURLE_UNSUPPORTED_PROTOCOL) {
        // Following the chain further, or probing its start, cannot help.
        mirror.state = MirrorState::Unusable;
        mirror.reason = TransferErrorReason(result).With(ShownUrl(mirror.givenUrl));
        char* next = nullptr;
        if (result == CURLE_UNSUPPORTED_PROTOCOL && StartsWithNoCase(mirror.givenUrl, "https://") &&
            ((curl_easy_getinfo(probe.easy.get(), CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next &&
              StartsWithNoCase(next, "http://")) ||
             (curl_easy_getinfo(probe.easy.get(), CURLINFO_EFFECTIVE_URL, &next) == CURLE_OK && next &&
              StartsWithNoCase(next, "http://"))))
            mirror.reason = EngineReason(Reason::InsecureRedirect, ShownUrl(mirror.givenUrl));
        ENGINE_LOG("%s: %s\n", ShownUrl(mirror.url).c_str(), mirror.reason.Text().c_str());
        return;
    }
    // The chain led to an address that failed (a closed port, a handshake
    // that failed): that failure, and where it happened, is what the user
    // needs to hear; the start of the chain would only answer its redirect.
    char* reached = nullptr;
    if (result != CURLE_OK && result != CURLE_WRITE_ERROR &&
        curl_easy_getinfo(probe.easy.get(), CURLINFO_EFFECTIVE_URL, &reached) == CURLE_OK && reached &&
        *reached && mirror.givenUrl != reached && probe.proxy.empty() &&
        (result == CURLE_COULDNT_CONNECT || result == CURLE_COULDNT_RESOLVE_HOST ||
         result == CURLE_SSL_CONNECT_ERROR)) {
        mirror.state = MirrorState::Unusable;
        mirror.reason = TransferErrorReason(result).With(ShownUrl(reached) + " (redirected from " +
                                                         ShownUrl(mirror.givenUrl) + ")");
        ENGINE_LOG("%s: %s\n", ShownUrl(mirror.url).c_str(), mirror.reason.Text().c_str());
        return;
    }
    if (!EffectiveUrl(probe.easy.get(), result, effective)) {
        ENGINE_LOG("%s not resolved, error(%d)\n", ShownUrl(mirror.url).c_str(), result);
    } else if (effective != mirror.url) {
        ENGINE_LOG("%s -> %s\n", ShownUrl(mirror.url).c_str(), ShownUrl(effective).c_str());
        mirror.url = effective;
    }
    Launch(probe.mirror, Step::Head, -1);
}

void CMirrorProbe::Launch(size_t mirror, Step step, int64_t claimed, int attempt)
{
    CURLM* multi = Multi();
    auto probe = std::make_unique<Probe>();
    probe->easy = MakeCurlEasy();
    probe->mirror = mirror;
    probe->step = step;
    probe->claimed = claimed;
    probe->attempt = attempt;
    probe->url = step == Step::Resolve ? m_mirrors[mirror].givenUrl : m_mirrors[mirror].url;
    if (!multi || !probe->easy) {
        m_mirrors[mirror].state = MirrorState::Unusable;
        m_mirrors[mirror].reason = EngineReason(Reason::Network, "out of memory");
        return;
    }
    CURL* easy = probe->easy.get();
    bool ok;
    if (step == Step::Resolve) {
        ok = SetResolveOptions(easy, m_transport, probe->url, &probe->proxy);
    } else {
        long timeout = static_cast<long>(GetEngineSettings().probeTimeoutMs.load());
        AppendHeader(probe->headers, "Accept-Encoding: identity");
        RequestOptions request;
        request.url = probe->url.c_str();
        request.timeoutMs = timeout;
        request.connectTimeoutMs = timeout;
        request.headers = probe->headers.get();
        request.write = &EndAtBody;
        request.header = &HeadLine;
        request.headerData = &probe->head;
        request.headOnly = step == Step::Head;
        request.range = step == Step::FirstByte ? "0-0" : nullptr;
        request.chosenProxy = &probe->proxy;
        ok = SetRequestOptions(easy, m_transport, request);
    }
    curl_easy_setopt(easy, CURLOPT_PRIVATE, probe.get());
    if (!ok || curl_multi_add_handle(multi, easy) != CURLM_OK) {
        m_mirrors[mirror].state = MirrorState::Unusable;
        m_mirrors[mirror].reason = EngineReason(Reason::Network, "cannot start a request");
        return;
    }
    if (step != Step::Resolve)
        CountEngineEvent(EngineCounter::Probes);
    m_running.push_back(std::move(probe));
}

void CMirrorProbe::SetLength(MirrorRecord& mirror, int64_t length)
{
    if (m_totalSize == -1)
        m_totalSize = length;
    if (length == m_totalSize) {
        mirror.state = MirrorState::Usable;
        return;
    }
    mirror.state = MirrorState::Unusable;
    mirror.reason =
        EngineReason(Reason::MirrorsDiffer, ShownUrl(mirror.url) + " has " + Num(length) + " bytes, " +
                                                (m_expectedSize >= 0 ? "expected " : "another mirror ") +
                                                Num(m_totalSize));
    // Without the size from the caller nobody can tell which file is the
    // right one: the download must not pick one.
    if (m_expectedSize < 0 && m_conflict.Empty())
        m_conflict = mirror.reason;
}

bool CMirrorProbe::Judge(Probe& probe, CURLcode result)
{
    MirrorRecord& mirror = m_mirrors[probe.mirror];
    const AnswerHead& head = probe.head;
    std::string shown = ShownUrl(mirror.url);
    EngineReason proxyReason = ProxyFailureReason(probe.easy.get(), probe.proxy, result, head.status);
    if (!proxyReason.Empty()) {
        mirror.state = MirrorState::Unusable;
        mirror.reason = proxyReason;
        ENGINE_LOG("%s: %s\n", shown.c_str(), proxyReason.Text().c_str());
        return false;
    }
    if (!head.complete || head.status == 0) {
        mirror.state = MirrorState::Unusable;
        mirror.reason = TransferErrorReason(result == CURLE_OK ? CURLE_GOT_NOTHING : result).With(shown);
        return false;
    }
    // A busy mirror (a release day) is asked again after the wait it asks
    // for, or a growing one, spread at random so that clients refused
    // together do not return together.
    long status = head.status;
    bool busy =
        status == 408 || status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
    if (busy && probe.attempt + 1 < kProbeAttempts) {
        if (!GrantAskedWait(mirror.health, head.retryAfterMs)) {
            mirror.state = MirrorState::Unusable;
            mirror.reason = ProbeStatusReason(status).With(
                shown + " asks to wait " +
                std::to_string(WaitSeconds(static_cast<uint64_t>(head.retryAfterMs))) + " s");
            ENGINE_LOG("%s\n", mirror.reason.Text().c_str());
            return false;
        }
        uint64_t pause = RetryBackoffMs(GetEngineSettings().retryBackoffMs, probe.attempt + 1);
        if (head.retryAfterMs > 0) {
            pause = std::max<uint64_t>(pause, static_cast<uint64_t>(head.retryAfterMs));
            m_askedWaitMs = std::max<uint64_t>(m_askedWaitMs, static_cast<uint64_t>(head.retryAfterMs));
        }
        pause += static_cast<uint64_t>(static_cast<double>(pause) * RandomJitter());
        Later later;
        later.mirror = probe.mirror;
        later.step = probe.step;
        later.claimed = probe.claimed;
        later.attempt = probe.attempt + 1;
        later.dueTick = GetTickCount() + static_cast<uint32_t>(pause);
        m_later.push_back(later);
        ENGINE_LOG("%s busy (%ld): asked again in %llu ms\n", shown.c_str(), status,
                   static_cast<unsigned long long>(pause));
        return false;
    }
    mirror.validator = head.Validator();
    bool success = head.status >= 200 && head.status <= 299;
    if (success && head.IsEncoded()) {
        mirror.state = MirrorState::Unusable;
        mirror.reason = EngineReason(Reason::BadAnswer, "coded body from " + shown);
        return false;
    }
    if (probe.step == Step::Head) {
        // A size from a HEAD is only a claim (some servers answer HEAD with
        // a length of 0, or the length of another file): the GET of the
        // first byte confirms it before anything depends on it.
        if (success || HeadRefused(head.status)) {
            Launch(probe.mirror, Step::FirstByte, success ? head.contentLength : -1);
            return false;
        }
        mirror.state = MirrorState::Unusable;
        mirror.reason = ProbeStatusReason(head.status).With(shown);
    } else {
        int64_t length = -1;
        bool whole = false;
        if (head.status == 206 && head.rangeStart == 0 && head.rangeTotal >= 0) {
            length = head.rangeTotal;
        } else if (head.status == 416 && head.rangeStart < 0 && head.rangeTotal == 0) {
            length = 0;  // an empty file has no first byte
        } else if (head.status == 200 && head.contentLength >= 0) {
            length = head.contentLength;
            whole = true;
        }
        if (length < 0) {
            mirror.state = MirrorState::Unusable;
            if (head.status == 206 && head.rangeStart > 0)
                mirror.reason = EngineReason(Reason::WrongRange, shown);
            else if (success)
                mirror.reason = EngineReason(Reason::NoSize, shown);
            else
                mirror.reason = ProbeStatusReason(head.status).With(shown);
        } else if (probe.claimed >= 0 && length != probe.claimed) {
            mirror.state = MirrorState::Unusable;
            mirror.reason = EngineReason(Reason::BadAnswer, shown + " claims " + Num(probe.claimed) +
                                                                " bytes and sends " + Num(length));
        } else {
            mirror.ignoresRanges = whole;
            SetLength(mirror, length);
        }
    }
    ENGINE_LOG("%s %s (size %lld)\n", shown.c_str(),
               mirror.state == MirrorState::Usable ? "can use" : mirror.reason.Text().c_str(),
               static_cast<long long>(m_totalSize));
    return mirror.state == MirrorState::Usable;
}

void CMirrorProbe::Wait(int waitMs)
{
    if (waitMs > 0)
        curl_multi_poll(Multi(), nullptr, 0, waitMs, nullptr);
}

std::vector<int> CMirrorProbe::Poll(int waitMs)
{
    std::vector<int> usable;
    LaunchDue();
    if (m_running.empty()) {
        // Only waits for busy mirrors: sleep on the multi handle, so that a
        // stop still ends the wait.
        if (!m_later.empty() && waitMs > 0)
            Wait(waitMs);
        return usable;
    }
    CURLM* multi = Multi();
    int active = 0;
    curl_multi_perform(multi, &active);
    if (active > 0 && waitMs > 0) {
        Wait(waitMs);
        curl_multi_perform(multi, &active);
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg != CURLMSG_DONE)
            continue;
        CURL* easy = msg->easy_handle;
        CURLcode result = msg->data.result;
        for (size_t i = 0; i < m_running.size(); ++i) {
            if (m_running[i]->easy.get() != easy)
                continue;
            std::unique_ptr<Probe> probe = std::move(m_running[i]);
            m_running.erase(m_running.begin() + static_cast<long>(i));
            Remove(*probe);
            if (probe->step == Step::Resolve)
                Resolved(*probe, result);
            else if (Judge(*probe, result))
                usable.push_back(static_cast<int>(probe->mirror));
            break;
        }
    }
    return usable;
}

int CMirrorProbe::UsableCount() const
{
    int count = 0;
    for (const MirrorRecord& mirror : m_mirrors)
        if (mirror.state == MirrorState::Usable)
            ++count;
    return count;
}

EngineReason CMirrorProbe::FailureReason() const
{
    for (const MirrorRecord& mirror : m_mirrors)
        if (mirror.state == MirrorState::Unusable && !mirror.reason.Empty())
            return mirror.reason;
    return EngineReason();
}

void CMirrorProbe::ResolveRedirects(std::vector<std::string>& urls, const std::atomic<bool>& stop)
{
    CURLM* multi = Multi();
    if (!multi)
        return;
    std::vector<CurlEasy> handles;
    for (const std::string& url : urls) {
        CurlEasy easy = MakeCurlEasy();
        if (easy) {
            if (!SetResolveOptions(easy.get(), m_transport, url) ||
                curl_multi_add_handle(multi, easy.get()) != CURLM_OK)
                easy.reset();
        }
        handles.push_back(std::move(easy));
    }
    int active = 1;
    while (active > 0 && !stop) {
        curl_multi_perform(multi, &active);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE)
                continue;
            for (size_t i = 0; i < handles.size(); ++i) {
                std::string effective;
                if (handles[i].get() == msg->easy_handle &&
                    EffectiveUrl(handles[i].get(), msg->data.result, effective))
                    urls[i] = effective;
            }
        }
        if (active > 0 && !stop)
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    for (CurlEasy& easy : handles)
        if (easy)
            curl_multi_remove_handle(multi, easy.get());
}
