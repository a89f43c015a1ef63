// Waiting on plain threads for something other threads do. Windowed tests
// wait with PumpUntil instead, which keeps the main loop running.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

// Polls `done` every `interval` until it holds (true) or `timeout` passes
// (false). The timeout is a bound that only catches a hang, never a measure of
// speed; a longer interval suits a `done` that starts a program.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::duration<double> timeout = std::chrono::seconds(60),
                      std::chrono::milliseconds interval = std::chrono::milliseconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(interval);
    }
    return true;
}
