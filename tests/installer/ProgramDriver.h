// Driving the installer program from outside, as a user does: starting it,
// finding its windows on the X display, xdotool input, helper processes
// (a window manager, a private session bus) that a desktop session has.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "FreePort.h"
#include "TempDir.h"
#include "Wait.h"

namespace driver {

struct Win {
    long id;
    int x, y, w, h;
};

inline std::string Capture(const std::string& cmd)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[512];
    while (fgets(buf, sizeof buf, p))
        out += buf;
    pclose(p);
    return out;
}

inline std::vector<Win> WindowsNamed(const std::string& search)
{
    std::vector<Win> wins;
    std::istringstream ids(Capture("xdotool search " + search + " 2>/dev/null"));
    long id;
    while (ids >> id) {
        std::string geo = Capture("xdotool getwindowgeometry --shell " + std::to_string(id));
        Win w{id, 0, 0, 0, 0};
        if (sscanf(geo.c_str(), "WINDOW=%*d\nX=%d\nY=%d\nWIDTH=%d\nHEIGHT=%d", &w.x, &w.y, &w.w, &w.h) == 4)
            wins.push_back(w);
    }
    return wins;
}

// The program's windows on the screen.
inline std::vector<Win> VisibleWindows()
{
    return WindowsNamed("--onlyvisible --name 'Orvane'");
}

inline bool FindWindowOfSize(int w, int h, Win* out = nullptr)
{
    for (const Win& win : VisibleWindows())
        if (win.w == w && win.h == h) {
            if (out)
                *out = win;
            return true;
        }
    return false;
}

// Waits for what another program does to its windows; pred usually runs
// xdotool, so it is asked every 50 ms only.
inline bool WaitFor(const std::function<bool()>& pred, int ms = 15000)
{
    return WaitUntil(pred, std::chrono::milliseconds(ms), std::chrono::milliseconds(50));
}

inline void Xdo(const std::string& args)
{
    std::string cmd = "xdotool " + args + " >/dev/null 2>&1";
    int rc = system(cmd.c_str());
    (void)rc;
}

inline std::string Point(const Win& w, int dx, int dy)
{
    return std::to_string(w.x + dx) + " " + std::to_string(w.y + dy);
}

inline void ClickAt(const Win& w, int dx, int dy)
{
    Xdo("mousemove " + Point(w, dx, dy) + " click 1");
}

// Mouse moves one at a time, as a hand makes them.
inline void MoveSlowly(int x, int y)
{
    Xdo("mousemove " + std::to_string(x) + " " + std::to_string(y));
    usleep(150 * 1000);
}

// A child process in a process group of its own; stopped (the group) when
// the object goes. Output goes to `log` when given.
class Child
{
public:
    Child() = default;
    Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
          const std::string& cwd = "", const std::string& log = "")
    {
        m_pid = fork();
        if (m_pid == 0) {
            setpgid(0, 0);
            for (const auto& [name, value] : env) {
                if (value.empty())
                    unsetenv(name.c_str());
                else
                    setenv(name.c_str(), value.c_str(), 1);
            }
            if (!cwd.empty() && chdir(cwd.c_str()) != 0)
                _exit(126);
            // Never the test's own output: a helper that outlives the test would
            // keep its pipe open.
            int out = open(log.empty() ? "/dev/null" : log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out >= 0) {
                dup2(out, 1);
                dup2(out, 2);
                close(out);
            }
            std::vector<char*> args;
            for (const std::string& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        if (m_pid > 0)
            setpgid(m_pid, m_pid);
    }
    ~Child() { Stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    Child(Child&& other) noexcept { *this = std::move(other); }
    Child& operator=(Child&& other) noexcept
    {
        Stop();
        m_pid = other.m_pid;
        m_exited = other.m_exited;
        m_status = other.m_status;
        other.m_pid = -1;
        return *this;
    }

    // Waits for the process to end; its exit status, or -1 when it did not end.
    int WaitExit(int ms = 15000)
    {
        int status = 0;
        bool ended = WaitFor(
            [&] {
                return m_exited || (waitpid(m_pid, &status, WNOHANG) == m_pid ? (m_exited = true) : false);
            },
            ms);
        if (!ended)
            return -1;
        if (m_status < 0)
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        return m_status;
    }
    bool Running() { return m_pid > 0 && !m_exited && waitpid(m_pid, nullptr, WNOHANG) == 0; }
    void Stop()
    {
        if (m_pid <= 0 || m_exited)
            return;
        kill(-m_pid, SIGTERM);
        if (WaitExit(3000) < 0) {
            kill(-m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        m_exited = true;
    }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    bool m_exited = false;
    int m_status = -1;
};

#ifdef ORVANE_INSTALLER
// The installer in a folder of its own. XDG_RUNTIME_DIR is the test's own,
// so installers of other test runs on the machine are not "the first".
class Program
{
public:
    explicit Program(const char* exe = ORVANE_INSTALLER, std::map<std::string, std::string> env = {},
                     const std::string& runtimeDir = "")
    {
        if (!env.count("XDG_RUNTIME_DIR"))
            env["XDG_RUNTIME_DIR"] = runtimeDir.empty() ? m_dir.path().string() : runtimeDir;
        // A package service of its own that nobody answers on: a demo service
        // on the built-in port must not change what the windows show. The
        // windows speak Chinese whatever the machine's locale.
        m_child = Child({exe, "--lang", "zh", "--package-host", "127.0.0.1:" + std::to_string(FreePort())},
                        env, m_dir.path().string(), m_dir / "output.txt");
    }
    int WaitExit(int ms = 15000) { return m_child.WaitExit(ms); }
    bool Running() { return m_child.Running(); }
    pid_t pid() const { return m_child.pid(); }
    const TempDir& dir() const { return m_dir; }
    // What it wrote on stdout and stderr.
    std::string Output() const { return Capture("cat '" + m_dir / "output.txt" + "'"); }

private:
    TempDir m_dir;
    Child m_child;
};
#endif

}  // namespace driver
