// A TCP port on loopback that was free a moment ago, for servers a test starts.
#pragma once

#include <cstdint>

#include "LoopbackSocket.h"

inline uint16_t FreePort()
{
    uint16_t port = 0;
    CloseSocket(BindOnLoopback(port, false));
    return port;
}
