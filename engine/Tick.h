// The engine's millisecond tick: a 32-bit counter from the monotonic clock
// that wraps about every 49.7 days. Compare ticks only through the helpers
// below, which stay correct across the wrap.
#pragma once

#include <chrono>
#include <cstdint>

#ifdef _WIN32
// The system's own GetTickCount: the same 32-bit wrapping milliseconds.
#include <windows.h>
#else
inline uint32_t GetTickCount()
{
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    return static_cast<uint32_t>(ms);
}
#endif

// Milliseconds from `earlier` to `later`, for spans shorter than the wrap.
constexpr uint32_t TickElapsed(uint32_t later, uint32_t earlier)
{
    return later - earlier;
}

// True once `now` has reached or passed `deadline`.
constexpr bool TickReached(uint32_t now, uint32_t deadline)
{
    return static_cast<int32_t>(now - deadline) >= 0;
}
