#include "MirrorProbe.h"

#include "EngineCommon.h"
#include "EngineSettings.h"
#include "EngineStats.h"

namespace {

size_t HeadLine(char* line, size_t size, size_t count, void* head)
{
    static_cast<AnswerHead*>(head)->AddLine(line, size * count);
    return size * count;
}

// A probe needs the head only: the first body byte ends the request.
size_t EndAtBody(char*, size_t, size_t, void*)
{
    return 0;
}

void SetCommonOptions(CURL* easy, const std::string& url, long timeoutMs)
{
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_USERAGENT, kEngineUserAgent);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &EndAtBody);
}

// HEAD refusals after which a GET may still work (signed addresses often
// cover the method, some servers do not implement HEAD).
bool HeadRefused(long status)
{
    return status == 400 || status == 403 || status == 405 || status == 501;
}

// Options of a request that follows redirects to learn where they end.
void SetResolveOptions(CURL* easy, const std::string& url)
{
    SetCommonOptions(easy, url, static_cast<long>(GetEngineSettings().resolveTimeoutMs.load()));
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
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
}

void CMirrorProbe::Start(const std::vector<std::string>& urls, bool resolveRedirects)
{
    Cancel();
    m_mirrors.clear();
    m_totalSize = -1;
    for (const std::string& url : urls) {
        MirrorRecord mirror;
        mirror.url = url;
        m_mirrors.push_back(mirror);
    }
    for (size_t i = 0; i < m_mirrors.size(); ++i)
        Launch(i, resolveRedirects ? Step::Resolve : Step::Head);
}

void CMirrorProbe::Resolved(Probe& probe, CURLcode result)
{
    MirrorRecord& mirror = m_mirrors[probe.mirror];
    std::string effective;
    if (!EffectiveUrl(probe.easy.get(), result, effective)) {
        ENGINE_LOG("%s not resolved, error(%d)\n", mirror.url.c_str(), result);
    } else if (effective != mirror.url) {
        ENGINE_LOG("%s -> %s\n", mirror.url.c_str(), effective.c_str());
        mirror.url = effective;
    }
    Launch(probe.mirror, Step::Head);
}

void CMirrorProbe::Launch(size_t mirror, Step step)
{
    CURLM* multi = Multi();
    auto probe = std::make_unique<Probe>();
    probe->easy = MakeCurlEasy();
    probe->mirror = mirror;
    probe->step = step;
    if (!multi || !probe->easy) {
        m_mirrors[mirror].state = MirrorState::Unusable;
        m_mirrors[mirror].reason = std::string(kReasonNetwork) + ": out of memory";
        return;
    }
    CURL* easy = probe->easy.get();
    if (step == Step::Resolve) {
        SetResolveOptions(easy, m_mirrors[mirror].url);
    } else {
        SetCommonOptions(easy, m_mirrors[mirror].url,
                         static_cast<long>(GetEngineSettings().probeTimeoutMs.load()));
        AppendHeader(probe->headers, "Accept-Encoding: identity");
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, probe->headers.get());
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HeadLine);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &probe->head);
        if (step == Step::FirstByte)
            curl_easy_setopt(easy, CURLOPT_RANGE, "0-0");
        else
            curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    }
    curl_easy_setopt(easy, CURLOPT_PRIVATE, probe.get());
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
        m_mirrors[mirror].state = MirrorState::Unusable;
        m_mirrors[mirror].reason = std::string(kReasonNetwork) + ": cannot start a request";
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
    } else {
        mirror.state = MirrorState::Unusable;
        mirror.reason = std::string(kReasonBadAnswer) + ": another size";
    }
}

bool CMirrorProbe::Judge(Probe& probe, CURLcode result)
{
    MirrorRecord& mirror = m_mirrors[probe.mirror];
    const AnswerHead& head = probe.head;
    if (!head.complete || head.status == 0) {
        mirror.state = MirrorState::Unusable;
        mirror.reason = TransferErrorReason(result == CURLE_OK ? CURLE_GOT_NOTHING : result);
        return false;
    }
    mirror.validator = head.Validator();
    bool success = head.status >= 200 && head.status <= 299;
    if (success && head.IsEncoded()) {
        mirror.state = MirrorState::Unusable;
        mirror.reason = std::string(kReasonBadAnswer) + ": coded body";
        return false;
    }
    if (probe.step == Step::Head) {
        if (success && head.contentLength >= 0) {
            SetLength(mirror, head.contentLength);
        } else if (success || HeadRefused(head.status)) {
            Launch(probe.mirror, Step::FirstByte);
            return false;
        } else {
            mirror.state = MirrorState::Unusable;
            mirror.reason = HttpStatusReason(head.status);
        }
    } else if (head.status == 206 && head.rangeStart == 0 && head.rangeTotal >= 0) {
        SetLength(mirror, head.rangeTotal);
    } else if (head.status == 200 && head.contentLength >= 0) {
        mirror.ignoresRanges = true;
        SetLength(mirror, head.contentLength);
    } else {
        mirror.state = MirrorState::Unusable;
        mirror.reason = success ? std::string(kReasonBadAnswer) + ": no size" : HttpStatusReason(head.status);
    }
    ENGINE_LOG("%s %s (size %lld)\n", mirror.url.c_str(),
               mirror.state == MirrorState::Usable ? "can use" : mirror.reason.c_str(),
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
    if (m_running.empty())
        return usable;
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

std::string CMirrorProbe::FailureReason() const
{
    for (const MirrorRecord& mirror : m_mirrors)
        if (mirror.state == MirrorState::Unusable && !mirror.reason.empty())
            return mirror.reason;
    return std::string();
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
            SetResolveOptions(easy.get(), url);
            if (curl_multi_add_handle(multi, easy.get()) != CURLM_OK)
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
