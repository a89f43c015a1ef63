/*
 * Opens web addresses, programs and documents as detached processes. ShellExecuteA tests for an
 * address first, then makes the path absolute and looks at the file; every launch, direct or
 * through xdg-open, goes through Spawn. Spawn forks twice, and a pipe tells it whether the program
 * really started, so errors of exec and chdir come back as error results.
 */
#include "ShellExecute.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Any value above 32 means success; the exact number carries nothing more.
constexpr intptr_t kSuccess = 42;

bool StartsWithNoCase(const char* s, const char* prefix)
{
    return strncasecmp(s, prefix, std::strlen(prefix)) == 0;
}

std::vector<std::string> SplitParameters(const char* parameters)
{
    std::vector<std::string> args;
    if (!parameters)
        return args;
    std::string current;
    // Kept apart from current so that "" yields an empty argument. For example, -a "b c" d\"e
    // gives -a, b c and d"e.
    bool inArg = false;
    bool quoted = false;
    for (const char* p = parameters; *p; ++p) {
        char c = *p;
        if (c == '\\' && p[1] == '"') {
            current += '"';
            inArg = true;
            ++p;
        } else if (c == '"') {
            quoted = !quoted;
            inArg = true;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
            if (inArg)
                args.push_back(current);
            current.clear();
            inArg = false;
        } else {
            current += c;
            inArg = true;
        }
    }
    if (inArg)
        args.push_back(current);
    return args;
}

intptr_t ErrnoToResult(int error, bool inChdir)
{
    // Whatever the errno, a failed chdir is reported as a missing working directory.
    if (inChdir)
        return SE_ERR_PNF;
    switch (error) {
    case ENOENT:
        return SE_ERR_FNF;
    case EACCES:
    case EPERM:
        return SE_ERR_ACCESSDENIED;
    case ENOEXEC:
        return ERROR_BAD_FORMAT;
    case ENOMEM:
        return SE_ERR_OOM;
    default:
        return SE_ERR_NOASSOC;
    }
}

// Starts `argv` (argv[0] searched on PATH when `searchPath`) detached: a child forks the program
// and leaves at once, so the program is never a zombie of ours and outlives us. The program's
// exec or chdir failure comes back through a close-on-exec pipe.
intptr_t Spawn(const std::vector<std::string>& argv, const std::string& workingDir, bool searchPath)
{
    // Built before the fork, since allocating in the child is not async-signal-safe. The pointers
    // belong to argv's strings.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const char* dir = workingDir.empty() ? nullptr : workingDir.c_str();

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return SE_ERR_OOM;
    pid_t child = fork();
    if (child < 0) {
        close(report[0]);
        close(report[1]);
        return SE_ERR_OOM;
    }
    if (child == 0) {
        // Only async-signal-safe calls from here on.
        pid_t grandchild = fork();
        // _exit skips the exit handlers and stdio buffers copied from the parent.
        if (grandchild != 0)
            _exit(grandchild < 0 ? 1 : 0);
        setsid();
        // A blocked signal mask and an ignored SIGPIPE survive exec, so both are reset for the
        // program.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGPIPE, SIG_DFL);
        // Sent to the parent: the errno, then 1 if chdir failed or 0 if exec did.
        int failure[2] = {0, 0};
        if (dir && chdir(dir) != 0) {
            failure[0] = errno;
            failure[1] = 1;
        } else {
            if (searchPath)
                execvp(args[0], args.data());
            else
                execv(args[0], args.data());
            failure[0] = errno;
        }
        ssize_t ignored = write(report[1], failure, sizeof failure);
        (void)ignored;
        _exit(127);
    }
    // While this write end stayed open, the read below would never see the end of the pipe after a
    // successful exec.
    close(report[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    int failure[2] = {0, 0};
    ssize_t got;
    do {
        got = read(report[0], failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return SE_ERR_OOM;
    // A full record means failure; a successful exec closes the pipe and read returns 0.
    if (got == static_cast<ssize_t>(sizeof failure))
        return ErrnoToResult(failure[0], failure[1] != 0);
    return kSuccess;
}

}  // namespace

intptr_t ShellExecuteA(void*, const char* verb, const char* file, const char* parameters,
                       const char* directory, int)
{
    if (!file || !*file)
        return SE_ERR_FNF;
    if (verb && std::strcmp(verb, "open") != 0)
        return SE_ERR_NOASSOC;
    std::string dir = directory ? directory : "";

    if (StartsWithNoCase(file, "http://") || StartsWithNoCase(file, "https://"))
        return Spawn({"xdg-open", file}, std::string(), true);

    std::string path = file;
    if (path[0] != '/' && !dir.empty())
        path = dir + (dir.back() == '/' ? "" : "/") + path;
    // Spawn changes directory before exec, so a relative path would be looked up from the wrong
    // place. With current directory /w, directory sub and file run give /w/sub/run.
    if (path[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd))
            path = std::string(cwd) + "/" + path;
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return errno == EACCES ? SE_ERR_ACCESSDENIED : SE_ERR_FNF;
    // Folders usually carry the execute bit too, so the regular-file test is needed to send them
    // to xdg-open.
    if (S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0) {
        std::vector<std::string> argv{path};
        for (auto& a : SplitParameters(parameters))
            argv.push_back(a);
        return Spawn(argv, dir, false);
    }
    // The path is absolute, so xdg-open never takes it for an option.
    return Spawn({"xdg-open", path}, std::string(), true);
}
