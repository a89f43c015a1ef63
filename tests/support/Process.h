// Starting a program and waiting for its exit (POSIX).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "Wait.h"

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

// The exit status as a shell reports it: the code, or 128 + the signal.
inline int ExitStatus(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline int WaitExit(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return ExitStatus(status);
}

// Exit status, or -1 when the program still ran after `timeout` (it is killed
// then): a program that never ends must not hold up the suite.
inline int WaitExitWithin(pid_t pid, std::chrono::duration<double> timeout)
{
    int status = 0;
    if (!WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    return ExitStatus(status);
}
