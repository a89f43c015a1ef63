#include "CurlOptions.h"

#include <strings.h>

#include "EngineSettings.h"

bool SetRequestOptions(CURL* easy, const TransportOptions& transport, const RequestOptions& request)
{
    bool ok = true;
    auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
    set(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(easy, CURLOPT_URL, request.url));
    set(curl_easy_setopt(easy, CURLOPT_USERAGENT, kEngineUserAgent));
    // Only web addresses, also at the end of a redirect (never file:// or ftp://).
    set(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"));
    // An https address is never redirected to plain http: the pieces would
    // still be checked, but a token in the address would travel in clear.
    const bool secure = strncasecmp(request.url, "https://", 8) == 0;
    set(curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https"));
    if (request.timeoutMs > 0)
        set(curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, request.timeoutMs));
    if (request.connectTimeoutMs > 0)
        set(curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, request.connectTimeoutMs));
    if (request.followRedirects) {
        set(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L));
        set(curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L));
    }
    if (request.headOnly)
        set(curl_easy_setopt(easy, CURLOPT_NOBODY, 1L));
    if (request.range)
        set(curl_easy_setopt(easy, CURLOPT_RANGE, request.range));
    if (request.headers)
        set(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, request.headers));
    if (request.write) {
        set(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, request.write));
        set(curl_easy_setopt(easy, CURLOPT_WRITEDATA, request.writeData));
    }
    if (request.header) {
        set(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, request.header));
        set(curl_easy_setopt(easy, CURLOPT_HEADERDATA, request.headerData));
    }
    if (request.speedLimit > 0)
        set(curl_easy_setopt(easy, CURLOPT_MAX_RECV_SPEED_LARGE,
                             static_cast<curl_off_t>(request.speedLimit)));
    if (request.bufferSize > 0)
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, request.bufferSize);  // a hint; libcurl may cap it
    if (request.privateData)
        set(curl_easy_setopt(easy, CURLOPT_PRIVATE, request.privateData));
    if (request.chosenProxy)
        request.chosenProxy->clear();
    if (transport.proxyFor) {
        if (std::optional<std::string> proxy = transport.proxyFor(request.url)) {
            set(curl_easy_setopt(easy, CURLOPT_PROXY, proxy->c_str()));  // libcurl keeps a copy
            if (request.chosenProxy)
                *request.chosenProxy = *proxy;
        }
    }
    // Certificates are checked (libcurl's defaults, stated here so that nothing
    // turns them off unseen): a mirror's must chain to a trusted CA and name its host.
    set(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L));
    if (!transport.caFile.empty())
        set(curl_easy_setopt(easy, CURLOPT_CAINFO, transport.caFile.c_str()));
#ifdef _WIN32
    // Schannel checks revocation; an unreachable revocation server (a network
    // that blocks it, a CA without one) must not stop a download, while a
    // certificate found revoked still does.
    set(curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT)));
#endif
    return ok;
}
