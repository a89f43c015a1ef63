#include "EngineCommon.h"

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <vector>

std::atomic<DownloadLogHookFn> DownloadLogHook{nullptr};

void EngineLog(const char* format, ...)
{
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
    if (used < 0 || static_cast<size_t>(used) >= buffer.size())
        used = 0;
    va_list args;
    va_start(args, format);
    vsnprintf(buffer.data() + used, buffer.size() - static_cast<size_t>(used), format, args);
    va_end(args);
    hook(buffer.data());
}

std::string ShownUrl(const std::string& url)
{
    std::string shown = url.substr(0, url.find_first_of("?#"));
    size_t scheme = shown.find("://");
    size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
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
    if (error)
        canonical = absolute.lexically_normal();
    return canonical.u8string();
}

std::string StoredUrl(const std::string& url)
{
    size_t scheme = url.find("://");
    size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
    size_t hostEnd = url.find_first_of("/?#", hostStart);
    size_t at = url.rfind('@', hostEnd == std::string::npos ? std::string::npos : hostEnd);
    if (at == std::string::npos || at < hostStart)
        return url;
    return url.substr(0, hostStart) + url.substr(at + 1);
}
