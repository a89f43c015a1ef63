// The engine's diagnostic lines, recorded for the engine's tests.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "EngineCommon.h"

// Collects the lines the engine passes to DownloadLogHook in one process-wide list that tests read
// back. The constructor empties the list before it installs the hook; the destructor removes the
// hook but keeps the lines. List and mutex are static, so two recorders alive at once would share
// them, and the first one destroyed would end recording for both.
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
    // Searches the copy Lines() returns; a line that holds the needle twice counts once.
    static int Count(const std::string& needle)
    {
        int n = 0;
        for (const std::string& line : Lines())
            if (line.find(needle) != std::string::npos)
                ++n;
        return n;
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
