#include "HttpGet.h"

#include <windows.h>
#include <wininet.h>

#include <cstring>
#include <string>

namespace {

// Errors by which WinINet refuses a server's certificate.
bool IsCertificateError(DWORD error)
{
    switch (error) {
    case ERROR_INTERNET_INVALID_CA:
    case ERROR_INTERNET_SEC_CERT_CN_INVALID:
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
    case ERROR_INTERNET_SEC_CERT_ERRORS:
    case ERROR_INTERNET_SEC_CERT_NO_REV:
    case ERROR_INTERNET_SEC_CERT_REV_FAILED:
    case ERROR_INTERNET_SEC_CERT_REVOKED:
    case ERROR_INTERNET_SEC_INVALID_CERT:
        return true;
    default:
        return false;
    }
}

struct Handles {
    HINTERNET connection = nullptr;
    HINTERNET request = nullptr;
};

// The https road: the same GET through a connection and a request of its
// own, so that the request's security flags can be read and set between
// attempts (InternetOpenUrlA hands out no handle before it has succeeded).
// INTERNET_FLAG_SECURE makes WinINet check the certificate against the
// system's store and the host name; no certificate error is ever ignored.
// Revocation is checked best-effort: when the revocation server cannot be
// reached (REV_FAILED, NO_REV) the request is sent once more with
// SECURITY_FLAG_IGNORE_REVOCATION, so that a network that blocks the
// certificate authority's servers does not lock the player out; a
// certificate the check found revoked (CERT_REVOKED) stays refused. This is
// what Schannel's own soft-fail and libcurl's CURLSSLOPT_REVOKE_BEST_EFFORT
// do for the downloads.
Handles OpenSecureRequest(HINTERNET internet, const std::string& url, DWORD flags, HttpGetFailure& why)
{
    Handles h;
    char host[INTERNET_MAX_HOST_NAME_LENGTH + 1] = {};
    std::string path(url.size() + 1, '\0');
    std::string extra(url.size() + 1, '\0');
    URL_COMPONENTSA parts{};
    parts.dwStructSize = sizeof parts;
    parts.lpszHostName = host;
    parts.dwHostNameLength = sizeof host;
    parts.lpszUrlPath = &path[0];
    parts.dwUrlPathLength = static_cast<DWORD>(path.size());
    parts.lpszExtraInfo = &extra[0];
    parts.dwExtraInfoLength = static_cast<DWORD>(extra.size());
    if (!InternetCrackUrlA(url.c_str(), 0, 0, &parts) || parts.nScheme != INTERNET_SCHEME_HTTPS || !host[0])
        return h;
    std::string object = path.c_str() + std::string(extra.c_str());
    if (object.empty())
        object = "/";
    h.connection =
        InternetConnectA(internet, host, parts.nPort, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    if (!h.connection)
        return h;
    h.request = HttpOpenRequestA(h.connection, "GET", object.c_str(), nullptr, nullptr, nullptr,
                                 flags | INTERNET_FLAG_SECURE, 0);
    bool revocationRelaxed = false;
    while (h.request && !HttpSendRequestA(h.request, nullptr, 0, nullptr, 0)) {
        DWORD error = GetLastError();
        if (!revocationRelaxed &&
            (error == ERROR_INTERNET_SEC_CERT_REV_FAILED || error == ERROR_INTERNET_SEC_CERT_NO_REV)) {
            DWORD security = 0;
            DWORD size = sizeof security;
            InternetQueryOptionA(h.request, INTERNET_OPTION_SECURITY_FLAGS, &security, &size);
            security |= SECURITY_FLAG_IGNORE_REVOCATION;
            InternetSetOptionA(h.request, INTERNET_OPTION_SECURITY_FLAGS, &security, sizeof security);
            revocationRelaxed = true;
            continue;
        }
        if (IsCertificateError(error))
            why = HttpGetFailure::Certificate;
        InternetCloseHandle(h.request);
        h.request = nullptr;
    }
    return h;
}

// The reply's status code, 0 when there is none.
long StatusOf(HINTERNET request)
{
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr))
        return 0;
    return static_cast<long>(status);
}

// The address a redirect leads to, made absolute against the one asked; "" without one.
std::string LocationOf(HINTERNET request, const std::string& base)
{
    std::string location(INTERNET_MAX_URL_LENGTH + 1, '\0');
    DWORD size = static_cast<DWORD>(location.size());
    if (!HttpQueryInfoA(request, HTTP_QUERY_LOCATION, &location[0], &size, nullptr))
        return "";
    location.resize(size);
    std::string combined(INTERNET_MAX_URL_LENGTH + 1, '\0');
    DWORD length = static_cast<DWORD>(combined.size());
    if (!InternetCombineUrlA(base.c_str(), location.c_str(), &combined[0], &length, ICU_NO_ENCODE))
        return "";
    combined.resize(length);
    return combined;
}

void CloseHandles(Handles& h)
{
    if (h.request)
        InternetCloseHandle(h.request);
    if (h.connection)
        InternetCloseHandle(h.connection);
    h = Handles();
}

}  // namespace

long HttpGetOnce(const std::string& url, char* buffer, size_t capacity, const HttpGetOptions& options,
                 HttpGetFailure* failure, HttpGetReply* reply)
{
    HttpGetFailure ignored;
    HttpGetFailure& why = failure ? *failure : ignored;
    HttpGetReply unused;
    HttpGetReply& answer = reply ? *reply : unused;
    why = HttpGetFailure::Unreachable;
    answer = HttpGetReply();
    answer.url = url;
    if (!buffer || capacity == 0)
        return -1;
    // No agent string, and the system's proxy configuration.
    HINTERNET internet = InternetOpenA(nullptr, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (!internet)
        return -1;
    DWORD timeout = options.connectTimeoutMs < 0 ? 0 : static_cast<DWORD>(options.connectTimeoutMs);
    InternetSetOptionA(internet, INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof timeout);
    // The same limit for the wait on the reply's next bytes (the request handle
    // inherits it), so that a server that accepts and then stays silent cannot
    // hold the caller for ever.
    InternetSetOptionA(internet, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);

    // With redirects of our own rule, WinINet hands each one back instead of
    // following it, and every hop is checked (RedirectAllowed).
    const bool ownRedirects = options.maxRedirects > 0;
    DWORD flags = INTERNET_FLAG_EXISTING_CONNECT | (options.noCache ? INTERNET_FLAG_RELOAD : 0) |
                  (ownRedirects ? INTERNET_FLAG_NO_AUTO_REDIRECT : 0);
    Handles h;
    for (int hop = 0;; ++hop) {
        const bool secure = _strnicmp(answer.url.c_str(), "https://", 8) == 0;
        // Web addresses only: the request runs before anything else can be checked.
        if (!secure && _strnicmp(answer.url.c_str(), "http://", 7) != 0)
            break;
        why = HttpGetFailure::Unreachable;
        if (secure)
            h = OpenSecureRequest(internet, answer.url, flags, why);
        else
            h.request = InternetOpenUrlA(internet, answer.url.c_str(), nullptr, 0, flags, 0);
        if (!h.request)
            break;
        answer.status = StatusOf(h.request);
        if (!ownRedirects || !IsRedirectStatus(answer.status))
            break;
        const std::string location = LocationOf(h.request, answer.url);
        if (location.empty())
            break;
        if (hop >= options.maxRedirects || !RedirectAllowed(answer.url, location)) {
            answer.redirect = location;
            why = HttpGetFailure::Redirect;
            CloseHandles(h);
            InternetCloseHandle(internet);
            return -1;
        }
        CloseHandles(h);
        answer.url = location;
    }
    long result = -1;
    if (h.request) {
        why = HttpGetFailure::NoFailure;
        size_t used = 0;
        while (used < capacity) {
            size_t room = capacity - used;
            DWORD want = room > 0x10000000 ? 0x10000000 : static_cast<DWORD>(room);
            DWORD got = 0;
            // Zero bytes read with success is the end of the reply; a failure (the
            // time-out, a broken connection) keeps what arrived before it.
            if (!InternetReadFile(h.request, buffer + used, want, &got) || got == 0)
                break;
            used += got;
        }
        result = static_cast<long>(used);
    }
    CloseHandles(h);
    InternetCloseHandle(internet);
    return result;
}
