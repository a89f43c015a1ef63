#include "EngineCommon.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <vector>

std::atomic<DownloadLogHookFn> DownloadLogHook{nullptr};

std::string ReasonText(Reason reason, const std::string& detail)
{
    const char* joiner = "";
    switch (reason) {
#define ORVANE_REASON_JOINER(code, phrase, join) \
    case Reason::code:                           \
        joiner = join;                           \
        break;
        ORVANE_ENGINE_REASONS(ORVANE_REASON_JOINER)
#undef ORVANE_REASON_JOINER
    case Reason::None:
        return std::string();
    }
    std::string text = ReasonPhrase(reason);
    if (!detail.empty())
        text.append(joiner).append(detail);
    return text;
}

void EngineLog(const char* format, ...)
{
    // A single load serves test and call, so clearing the hook in between cannot cause a null
    // call.
    DownloadLogHookFn hook = DownloadLogHook.load();
    if (!hook)
        return;
    std::vector<char> buffer(kEngineLogBufferSize, '\0');
    va_list args;
    va_start(args, format);
    vsnprintf(buffer.data(), buffer.size(), format, args);
    va_end(args);
    hook(buffer.data());
}

void EngineLogAt(const char* function, int line, const char* format, ...)
{
    DownloadLogHookFn hook = DownloadLogHook.load();
    if (!hook)
        return;
    std::vector<char> buffer(kEngineLogBufferSize, '\0');
    int used = snprintf(buffer.data(), buffer.size(), "%s(%d) ", function, line);
    // A prefix that fails or fills the buffer is given up; the message then starts at 0.
    if (used < 0 || static_cast<size_t>(used) >= buffer.size())
        used = 0;
    va_list args;
    va_start(args, format);
    vsnprintf(buffer.data() + used, buffer.size() - static_cast<size_t>(used), format, args);
    va_end(args);
    hook(buffer.data());
}

namespace {

// Where the host part of an address begins, as libcurl finds it: after
// "scheme:" and the slashes that follow it, which may be one, two or three
// ("https:/h", "https:///h" reach h too). A scheme without a slash after it,
// and an address without a scheme, has its host part from the first byte
// ("user:pw@h/x" and "https:user:pw@h/x" both carry credentials for h).
// A backslash is not a slash to libcurl: it belongs to the user name. Its
// scheme is any run of letters, digits, '+', '-' and '.', even one that
// starts with a digit.
size_t HostPartStart(const std::string& url)
{
    size_t colon = 0;
    while (colon < url.size() && (isalnum(static_cast<unsigned char>(url[colon])) || url[colon] == '+' ||
                                  url[colon] == '-' || url[colon] == '.'))
        ++colon;
    if (colon == 0 || colon >= url.size() || url[colon] != ':' || colon + 1 >= url.size() ||
        url[colon + 1] != '/')
        return 0;
    size_t start = colon + 1;
    while (start < url.size() && url[start] == '/')
        ++start;
    return start;
}

}  // namespace

std::string ShownUrl(const std::string& url)
{
    std::string shown = url.substr(0, url.find_first_of("?#"));
    size_t hostStart = HostPartStart(shown);
    size_t hostEnd = shown.find('/', hostStart);
    size_t at = shown.rfind('@', hostEnd == std::string::npos ? std::string::npos : hostEnd);
    if (at != std::string::npos && at >= hostStart)
        shown.erase(hostStart, at + 1 - hostStart);
    return shown;
}

std::string SameFileKey(const std::string& path)
{
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path given = fs::u8path(path);
    fs::path absolute = fs::absolute(given, error);
    if (error)
        return path;
    fs::path canonical = fs::weakly_canonical(absolute, error);
    // This fallback folds "." and ".." by text alone, leaving links unresolved.
    if (error)
        canonical = absolute.lexically_normal();
    return canonical.u8string();
}

std::string StoredUrl(const std::string& url)
{
    size_t hostStart = HostPartStart(url);
    size_t hostEnd = url.find_first_of("/?#", hostStart);
    size_t at = url.rfind('@', hostEnd == std::string::npos ? std::string::npos : hostEnd);
    if (at == std::string::npos || at < hostStart)
        return url;
    return url.substr(0, hostStart) + url.substr(at + 1);
}
