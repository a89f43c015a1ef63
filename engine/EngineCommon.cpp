#include "EngineCommon.h"

#include <cstdarg>
#include <cstdio>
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
