// The per-user single-instance guard: flock on a lock file, a unix socket
// for the raise request.

#include "SingleInstance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

const char kRaise[] = "raise\n";
const char kDone[] = "ok\n";

bool FillAddress(const std::string& path, sockaddr_un* address)
{
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    if (path.size() >= sizeof address->sun_path)
        return false;
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Reads one short line with a deadline; empty on time-out or error.
std::string ReadLine(int fd, int timeoutMs)
{
    std::string line;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (line.size() < 64 && line.find('\n') == std::string::npos) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return "";
        GPollFD poll{fd, G_IO_IN, 0};
        if (g_poll(&poll, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char c;
        ssize_t n = read(fd, &c, 1);
        if (n <= 0)
            return "";
        line += c;
    }
    return line;
}

}  // namespace

SingleInstance::SingleInstance(std::string folder)
{
    if (folder.empty()) {
        folder = g_get_user_runtime_dir();
        // Without XDG_RUNTIME_DIR that is the cache folder, which may not exist yet.
        g_mkdir_with_parents(folder.c_str(), 0700);
    }
    std::string base = folder + "/orvane-installer";
    m_lockPath = base + ".lock";
    m_socketPath = base + ".sock";
}

SingleInstance::~SingleInstance()
{
    if (m_watch)
        g_source_remove(m_watch);
    if (m_listenFd >= 0) {
        close(m_listenFd);
        unlink(m_socketPath.c_str());
    }
    if (m_lockFd >= 0)
        close(m_lockFd);  // releases the lock
}

bool SingleInstance::Acquire()
{
    // Close-on-exec: the game started at the end must not inherit the lock.
    m_lockFd = open(m_lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_lockFd < 0)
        return true;
    if (flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
        bool taken = errno == EWOULDBLOCK;
        close(m_lockFd);
        m_lockFd = -1;
        return !taken;
    }
    // The lock is ours, so a socket left by a crashed run is stale.
    unlink(m_socketPath.c_str());
    sockaddr_un address;
    if (!FillAddress(m_socketPath, &address))
        return true;
    m_listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_listenFd < 0)
        return true;
    if (bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_listenFd, 4) != 0) {
        close(m_listenFd);
        m_listenFd = -1;
        return true;
    }
    m_watch = g_unix_fd_add(m_listenFd, G_IO_IN, reinterpret_cast<GUnixFDSourceFunc>(OnConnection), this);
    return true;
}

void SingleInstance::SetRaiseHandler(std::function<void()> handler)
{
    m_raise = std::move(handler);
}

int SingleInstance::OnConnection(int fd, unsigned, void* data)
{
    auto* self = static_cast<SingleInstance*>(data);
    int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0)
        return G_SOURCE_CONTINUE;
    // Only the same user may ask (the folder is private, this checks anyway).
    ucred peer{};
    socklen_t size = sizeof peer;
    bool sameUser = getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == getuid();
    std::string line = sameUser ? ReadLine(client, 1000) : "";
    if (line == kRaise) {
        if (self->m_raise)
            self->m_raise();
        ssize_t n = write(client, kDone, sizeof kDone - 1);
        (void)n;
    }
    close(client);
    return G_SOURCE_CONTINUE;
}

bool SingleInstance::RaiseFirst()
{
    sockaddr_un address;
    if (!FillAddress(m_socketPath, &address))
        return false;
    // The first may hold the lock a moment before it listens.
    for (int attempt = 0; attempt < 30; ++attempt) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            ssize_t len = static_cast<ssize_t>(sizeof kRaise - 1);
            bool answered = write(fd, kRaise, sizeof kRaise - 1) == len && ReadLine(fd, 5000) == kDone;
            close(fd);
            return answered;
        }
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}
