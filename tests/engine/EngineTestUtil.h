// Helpers shared by the engine's tests: a diagnostic-line recorder, polling
// with a generous deadline, starting a program, and restoring the engine's
// settings.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EngineCommon.h"
#include "EngineSettings.h"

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

// Polls `done` every 10 ms until it holds or `seconds` pass.
inline bool WaitFor(const std::function<bool()>& done, double seconds = 60)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Starts args[0] with args, its standard output and error going to
// outputPath; -1 when it cannot be started. Everything the child needs is
// prepared before fork: other threads of this process (a mirror's, the
// engine's) may hold the allocator's lock at that instant, so the child makes
// only async-signal-safe calls.
inline pid_t SpawnWithOutput(const std::vector<std::string>& args, const std::string& outputPath)
{
    if (args.empty())
        return -1;
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_t pid = fork();
    if (pid == 0) {
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (out >= 0)
        close(out);
    return pid;
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Restores the product's settings when a test ends.
struct SettingsGuard {
    ~SettingsGuard()
    {
        EngineSettings& s = GetEngineSettings();
        s.stallMs = 30000;
        s.statusPeriodMs = 1000;
        s.settleMs = 500;
        s.cacheLimit = 2097152;
        s.resolveTimeoutMs = 10000;
        s.exitWaitMs = 5000;
        s.probeTimeoutMs = 15000;
        s.retryBackoffMs = 1000;
    }
};
