// TCP sockets on loopback for the servers that tests start: BSD sockets, or
// Winsock on Windows, behind one small set of calls.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
using SocketHandle = SOCKET;
constexpr SocketHandle kNoSocket = INVALID_SOCKET;
#else
using SocketHandle = int;
constexpr SocketHandle kNoSocket = -1;
#endif

// Winsock must be started once per process before the first socket.
inline void StartSockets()
{
#ifdef _WIN32
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
#endif
}

inline void CloseSocket(SocketHandle s)
{
#ifdef _WIN32
    closesocket(s);
#else
    close(s);
#endif
}

// Ends both directions at once, waking a thread blocked on the socket.
inline void ShutdownSocket(SocketHandle s)
{
#ifdef _WIN32
    shutdown(s, SD_BOTH);
#else
    shutdown(s, SHUT_RDWR);
#endif
}

// A socket bound to 127.0.0.1 on a port the system chooses; `port` receives
// it. With `listening` it also accepts connections. Aborts when the system
// refuses, as no test can go on without it.
inline SocketHandle BindOnLoopback(uint16_t& port, bool listening)
{
    StartSockets();
#ifdef _WIN32
    SocketHandle s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
#else
    SocketHandle s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // On Windows SO_REUSEADDR would let another socket take the same port;
    // on POSIX systems it only allows a quick restart after TIME_WAIT.
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#endif
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (s == kNoSocket || bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        (listening && listen(s, 128) != 0)) {
        perror("loopback socket: bind/listen");
        abort();
    }
    socklen_t len = sizeof addr;
    getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return s;
}

// True when a connection or data waits within `ms` milliseconds.
inline bool WaitReadable(SocketHandle s, int ms)
{
#ifdef _WIN32
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    timeval wait{ms / 1000, (ms % 1000) * 1000};
    return select(0, &readable, nullptr, nullptr, &wait) > 0;
#else
    pollfd p{s, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
#endif
}

inline SocketHandle AcceptConnection(SocketHandle listener)
{
#ifdef _WIN32
    return accept(listener, nullptr, nullptr);
#else
    return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
#endif
}

// Small writes leave at once instead of waiting for the peer's delayed
// acknowledgement of the previous one (a kept connection's next answer).
inline void SendWithoutDelay(SocketHandle s)
{
    int on = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

// Bytes sent, or -1; a peer that went away never raises a signal.
inline long long SendSome(SocketHandle s, const char* data, size_t n)
{
#ifdef _WIN32
    int chunk = n > (1u << 30) ? (1 << 30) : static_cast<int>(n);
    return send(s, data, chunk, 0);
#else
    return send(s, data, n, MSG_NOSIGNAL);
#endif
}

// Bytes received, 0 at the end of the stream, or -1.
inline long long ReceiveSome(SocketHandle s, char* data, size_t n)
{
#ifdef _WIN32
    int chunk = n > (1u << 30) ? (1 << 30) : static_cast<int>(n);
    return recv(s, data, chunk, 0);
#else
    return recv(s, data, n, 0);
#endif
}
