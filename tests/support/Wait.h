// Waiting on plain threads for something other threads do. Windowed tests
// wait with PumpUntil instead, which keeps the main loop running.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

// Polls `done` every 10 ms until it holds (true) or `timeout` passes (false).
// The timeout is a bound that only catches a hang, never a measure of speed.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::duration<double> timeout = std::chrono::seconds(60))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
