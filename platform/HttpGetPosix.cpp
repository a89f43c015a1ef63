/*
 * Performs a GET with one libcurl easy handle, whose callbacks share a Transfer: body bytes go
 * into the caller's buffer, and headers and body both restart the idle clock that the progress
 * callback checks. HttpGetOnce repeats the request on that handle for each redirect it follows,
 * then turns curl's result and the HTTP status into a byte count or a failure reason.
 */
#include "HttpGet.h"

#include <curl/curl.h>

#include "SystemProxy.h"

#include <chrono>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

struct Transfer {
    char* buffer = nullptr;
    size_t capacity = 0;
    size_t used = 0;
    bool full = false;
    Clock::time_point lastData;
    long idleLimitMs = 0;
};

size_t OnBody(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    size_t bytes = size * count;
    t->lastData = Clock::now();
    // This cannot wrap, because used never grows past capacity.
    size_t room = t->capacity - t->used;
    size_t take = bytes < room ? bytes : room;
    std::memcpy(t->buffer + t->used, data, take);
    t->used += take;
    if (t->used == t->capacity) {
        t->full = true;
        // With capacity 10 and 8 bytes used, a block of 2 is accepted whole, while a block of 5
        // stores 2 and returns 0. After an exact fit, the next block finds no room and ends the
        // transfer.
        return take == bytes ? bytes : 0;  // 0 ends the transfer: the buffer is full
    }
    return bytes;
}

size_t OnHeader(char*, size_t size, size_t count, void* user)
{
    static_cast<Transfer*>(user)->lastData = Clock::now();
    return size * count;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* t = static_cast<Transfer*>(user);
    auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t->lastData);
    // The limit is on silence, not on total time: a slow reply that keeps sending may run far
    // longer.
    return idle.count() > t->idleLimitMs ? 1 : 0;  // non-zero aborts
}

// The results by which libcurl refuses a server's certificate (or the trusted ones).
bool IsCertificateError(CURLcode rc)
{
    switch (rc) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return true;
    default:
        return false;
    }
}

}  // namespace

long HttpGetOnce(const std::string& url, char* buffer, size_t capacity, const HttpGetOptions& options,
                 HttpGetFailure* failure, HttpGetReply* reply)
{
    HttpGetFailure ignored;
    HttpGetFailure& why = failure ? *failure : ignored;
    HttpGetReply unused;
    HttpGetReply& answer = reply ? *reply : unused;
    // The results are set before the first early return, so a caller also finds a reason and the
    // address after a null buffer or a failed init.
    why = HttpGetFailure::Unreachable;
    answer = HttpGetReply();
    answer.url = url;
    if (!buffer || capacity == 0)
        return -1;
    CURL* curl = curl_easy_init();
    if (!curl)
        return -1;
    Transfer t;
    t.buffer = buffer;
    t.capacity = capacity;
    t.idleLimitMs = options.connectTimeoutMs;

    curl_slist* headers = nullptr;
    if (options.noCache) {
        headers = curl_slist_append(headers, "Cache-Control: no-cache");
        headers = curl_slist_append(headers, "Pragma: no-cache");
    }
    // Keeps libcurl from using signals for its time-outs, which would disturb a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // libcurl's defaults, stated because everything read here rests on them: the
    // certificate must chain to a trusted CA and name the host.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string caFile = GetHttpsCaFile();
    if (!caFile.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, options.connectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    // Without this, libcurl never calls OnProgress and the idle limit has no effect.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

    // Redirects are followed here, hop by hop, rather than by libcurl: each
    // hop is checked against RedirectAllowed and gets the proxy for its own
    // address.
    CURLcode rc = CURLE_OK;
    long status = 0;
    for (int hop = 0;; ++hop) {
        curl_easy_setopt(curl, CURLOPT_URL, answer.url.c_str());
        const std::optional<std::string> proxy = SystemProxyFor(answer.url);
        // Null puts the option back to its default, so the proxy of an earlier hop is not carried
        // over to this address.
        curl_easy_setopt(curl, CURLOPT_PROXY, proxy ? proxy->c_str() : nullptr);
        // The body of a redirect was written into the same buffer, so each hop starts again at its
        // beginning.
        t.used = 0;
        t.full = false;
        t.lastData = Clock::now();
        rc = curl_easy_perform(curl);
        status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        const char* location = nullptr;
        // The string belongs to the curl handle, so it has to be copied before the next request or
        // the cleanup.
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
        if (options.maxRedirects <= 0 || rc != CURLE_OK || !IsRedirectStatus(status) || !location)
            break;
        // With maxRedirects 2, the redirects that answer hops 0 and 1 are followed; one that
        // answers hop 2 is refused.
        if (hop >= options.maxRedirects || !RedirectAllowed(answer.url, location)) {
            answer.status = status;
            answer.redirect = location;
            curl_easy_cleanup(curl);
            curl_slist_free_all(headers);
            why = HttpGetFailure::Redirect;
            return -1;
        }
        answer.url = location;
    }
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    answer.status = status;

    // A buffer filled to capacity makes curl report a write error, yet the caller got all it asked
    // for.
    if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && t.full)) {
        why = HttpGetFailure::NoFailure;
        return static_cast<long>(t.used);
    }
    // A reply that started and then stalled or broke keeps what arrived.
    if (status != 0) {
        why = HttpGetFailure::NoFailure;
        return static_cast<long>(t.used);
    }
    if (IsCertificateError(rc))
        why = HttpGetFailure::Certificate;
    return -1;
}
