/*
 * Keeps one process-wide CA file path behind a mutex and decides, from the URL schemes alone,
 * which redirects a GET may follow.
 */
#include "HttpGet.h"

#include <cctype>
#include <mutex>

namespace {

std::mutex g_caLock;
std::string g_caFile;

}  // namespace

void SetHttpsCaFile(const std::string& pemPath)
{
    std::lock_guard<std::mutex> guard(g_caLock);
    g_caFile = pemPath;
}

std::string GetHttpsCaFile()
{
    std::lock_guard<std::mutex> guard(g_caLock);
    // The copy is made under the lock, so a later SetHttpsCaFile cannot change the string a caller
    // holds.
    return g_caFile;
}

namespace {

bool HasScheme(const std::string& url, const char* scheme)
{
    const std::string prefix = std::string(scheme) + "://";
    if (url.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i])
            return false;
    return true;
}

}  // namespace

bool RedirectAllowed(const std::string& from, const std::string& to)
{
    if (HasScheme(to, "https"))
        return true;
    // From http both web schemes pass; from https a plain http target fails here, and ftp fails
    // both tests.
    return HasScheme(to, "http") && !HasScheme(from, "https");
}

bool IsRedirectStatus(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}
