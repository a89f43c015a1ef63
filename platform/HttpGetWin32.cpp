#include "HttpGet.h"

#include <windows.h>
#include <wininet.h>

#include <cstring>

long HttpGetOnce(const std::string& url, char* buffer, size_t capacity, const HttpGetOptions& options)
{
    // Plain HTTP only, as on Linux: the request runs before anything else can be checked.
    if (!buffer || capacity == 0 || _strnicmp(url.c_str(), "http://", 7) != 0)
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

    DWORD flags = INTERNET_FLAG_EXISTING_CONNECT | (options.noCache ? INTERNET_FLAG_RELOAD : 0);
    HINTERNET request = InternetOpenUrlA(internet, url.c_str(), nullptr, 0, flags, 0);
    long result = -1;
    if (request) {
        size_t used = 0;
        while (used < capacity) {
            size_t room = capacity - used;
            DWORD want = room > 0x10000000 ? 0x10000000 : static_cast<DWORD>(room);
            DWORD got = 0;
            // Zero bytes read with success is the end of the reply; a failure (the
            // time-out, a broken connection) keeps what arrived before it.
            if (!InternetReadFile(request, buffer + used, want, &got) || got == 0)
                break;
            used += got;
        }
        result = static_cast<long>(used);
        InternetCloseHandle(request);
    }
    InternetCloseHandle(internet);
    return result;
}
