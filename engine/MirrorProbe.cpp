// Mirror probing: one header-only request per mirror, all at once on the
// task's own multi handle; the first length fixes the file's size.
#include <cstring>

#include "EngineSettings.h"
#include "SingleTask.h"

namespace {

size_t DiscardBody(char*, size_t, size_t, void*)
{
    return 0;  // the first body byte ends the request: only the address matters
}

}  // namespace

void CSingleTask::ResolveRedirects(std::vector<std::string>& urls)
{
    CURL* handle = curl_easy_init();
    if (!handle)
        return;
    for (std::string& url : urls) {
        curl_easy_reset(handle);
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle, CURLOPT_USERAGENT, kEngineUserAgent);
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(GetEngineSettings().resolveTimeoutMs.load()));
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &DiscardBody);
        CURLcode rc = curl_easy_perform(handle);
        char* effective = nullptr;
        if ((rc == CURLE_OK || rc == CURLE_WRITE_ERROR) &&
            curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective && *effective) {
            if (url != effective) {
                EngineLog("%s(%d) %s -> %s\n", "CSingleTask::ResolveRedirects", __LINE__, url.c_str(), effective);
                url = effective;
            }
        } else {
            EngineLog("%s(%d) %s not resolved, error(%d)\n", "CSingleTask::ResolveRedirects", __LINE__, url.c_str(),
                      rc);
        }
    }
    curl_easy_cleanup(handle);
}

size_t CSingleTask::ProbeHeaderCallback(char* line, size_t size, size_t count, void* flag)
{
    size_t n = size * count;
    static const char kNotFound[] = "404 Not Found";
    if (memmem(line, n, kNotFound, sizeof kNotFound - 1)) {
        *static_cast<int32_t*>(flag) = 0;
        return 0;  // aborts the probe
    }
    return n;
}

void CSingleTask::StartChecker()
{
    if (!m_probeMulti)
        return;
    for (MirrorRecord& mirror : m_mirrors) {
        mirror.probe = curl_easy_init();
        if (!mirror.probe)
            continue;
        curl_easy_setopt(mirror.probe, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(mirror.probe, CURLOPT_URL, mirror.url.c_str());
        curl_easy_setopt(mirror.probe, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(mirror.probe, CURLOPT_HEADERFUNCTION, &CSingleTask::ProbeHeaderCallback);
        curl_easy_setopt(mirror.probe, CURLOPT_HEADERDATA, &mirror.headerOk);
        curl_easy_setopt(mirror.probe, CURLOPT_USERAGENT, kEngineUserAgent);
        curl_easy_setopt(mirror.probe, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(mirror.probe, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_multi_add_handle(m_probeMulti, mirror.probe);
    }
    m_probesRunning = 1;
}

void CSingleTask::RunChecker()
{
    if (m_probesRunning == 0 || m_stop || !m_probeMulti)
        return;
    auto drive = [this] {
        CURLMcode rc;
        do {
            rc = curl_multi_perform(m_probeMulti, &m_probesRunning);
        } while (rc == CURLM_CALL_MULTI_PERFORM);
    };
    drive();
    if (m_probesRunning != 0) {
        int ready = 0;
        if (curl_multi_wait(m_probeMulti, nullptr, 0, 1000, &ready) == CURLM_OK)
            drive();
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(m_probeMulti, &left)) {
        if (msg->msg != CURLMSG_DONE)
            continue;
        for (MirrorRecord& mirror : m_mirrors) {
            if (mirror.probe != msg->easy_handle)
                continue;
            if (mirror.headerOk == 1) {
                curl_off_t length = -1;
                curl_easy_getinfo(mirror.probe, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
                // Only a success answer speaks of the file: the length of an
                // error page (or of an HTTP/2 404, whose status line carries
                // no reason text) must not fix the size.
                long code = 0;
                curl_easy_getinfo(mirror.probe, CURLINFO_RESPONSE_CODE, &code);
                if (code < 200 || code > 299)
                    length = -1;
                if (m_totalSize == -1)
                    m_totalSize = length;
                mirror.state = (m_totalSize != -1 && length == m_totalSize) ? MirrorState::Usable
                                                                             : MirrorState::Unusable;
            } else {
                mirror.state = MirrorState::Unusable;
            }
            curl_multi_remove_handle(m_probeMulti, mirror.probe);
            curl_easy_cleanup(mirror.probe);
            mirror.probe = nullptr;
            if (mirror.state == MirrorState::Usable) {
                EngineLog("%s(%d) %s can use(size: %d)!\n", "CSingleTask::RunChecker", __LINE__, mirror.url.c_str(),
                          static_cast<int>(m_totalSize.load()));
                OptimizeUseSpecialURL(mirror.url);
            } else {
                EngineLog("%s(%d) %s can't use!\n", "CSingleTask::RunChecker", __LINE__, mirror.url.c_str());
            }
            break;
        }
    }
    if (m_probesRunning == 0) {
        curl_multi_cleanup(m_probeMulti);
        m_probeMulti = nullptr;
    }
}

int CSingleTask::GetUsableMirrorCount() const
{
    int count = 0;
    for (const MirrorRecord& mirror : m_mirrors)
        if (mirror.state == MirrorState::Usable)
            ++count;
    return count;
}

void CSingleTask::StopProbes()
{
    for (MirrorRecord& mirror : m_mirrors) {
        if (!mirror.probe)
            continue;
        if (m_probeMulti)
            curl_multi_remove_handle(m_probeMulti, mirror.probe);
        curl_easy_cleanup(mirror.probe);
        mirror.probe = nullptr;
    }
    if (m_probeMulti)
        curl_multi_cleanup(m_probeMulti);
    m_probeMulti = nullptr;
    m_probesRunning = 0;
}
