// One installer per user. The first start holds a lock file in
// the user's runtime folder and listens on a local socket beside it; a later
// start finds the lock taken and asks the first, through that socket, to
// come to the front.
#pragma once

#include <functional>
#include <string>

class SingleInstance
{
public:
    // The lock and the socket live in `folder` (empty: the user's runtime
    // folder, XDG_RUNTIME_DIR, else the cache folder).
    explicit SingleInstance(std::string folder = "");
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // True when this process is the first: it holds the lock until it ends and
    // accepts raise requests on the main loop from now on. False when another
    // process holds it. A folder where no lock can be made counts as first
    // (the installer still runs, only without the guard).
    bool Acquire();
    // Called on the main loop for each raise request the first process receives.
    void SetRaiseHandler(std::function<void()> handler);
    // From a later start: asks the first to come to the front and waits for
    // its answer (a few seconds at most). True when it answered.
    bool RaiseFirst();

    const std::string& LockPath() const { return m_lockPath; }

private:
    static int OnConnection(int fd, unsigned condition, void* self);

    std::string m_lockPath;
    std::string m_socketPath;
    int m_lockFd = -1;
    int m_listenFd = -1;
    unsigned m_watch = 0;
    std::function<void()> m_raise;
};
