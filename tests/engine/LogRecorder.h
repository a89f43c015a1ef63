// The engine's diagnostic lines, recorded for the engine's tests.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "EngineCommon.h"

class LogRecorder
{
public:
    LogRecorder()
    {
        Clear();
        DownloadLogHook = &LogRecorder::Hook;
    }
    ~LogRecorder() { DownloadLogHook = nullptr; }
    static std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> guard(Lock());
        return Store();
    }
    static int Count(const std::string& needle)
    {
        int n = 0;
        for (const std::string& line : Lines())
            if (line.find(needle) != std::string::npos)
                ++n;
        return n;
    }
    // A gate for MirrorFault::holdUntil: open once an answer to the probe of
    // `shownUrl` was judged (usable, refused, or busy and asked again later),
    // so that the size it fixed, or its refusal, came first.
    static std::function<bool()> AfterProbeOf(const std::string& shownUrl)
    {
        return [shownUrl] {
            for (const std::string& line : Lines()) {
                size_t at = line.find(shownUrl + " ");
                if (at != std::string::npos && (line.find(" (size ", at) != std::string::npos ||
                                                line.find(" busy (", at) != std::string::npos))
                    return true;
            }
            return false;
        };
    }
    static void Clear()
    {
        std::lock_guard<std::mutex> guard(Lock());
        Store().clear();
    }

private:
    // Never destroyed: engine threads may still log while the process exits.
    static std::mutex& Lock()
    {
        static std::mutex* lock = new std::mutex;
        return *lock;
    }
    static std::vector<std::string>& Store()
    {
        static std::vector<std::string>* lines = new std::vector<std::string>;
        return *lines;
    }
    static void Hook(const char* line)
    {
        if (getenv("ORVANE_TEST_LOG"))
            fprintf(stderr, "%s", line);
        std::lock_guard<std::mutex> guard(Lock());
        Store().emplace_back(line);
    }
};
