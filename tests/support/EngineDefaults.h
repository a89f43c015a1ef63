// Puts every engine setting back to the value the product runs with, so that
// a test's shortened timings never leak into the next test.
#pragma once

#include <atomic>
#include <cstdint>

#include "EngineSettings.h"

inline void ResetEngineSettings()
{
    // The defaults are the member initialisers of EngineSettings itself.
    static const EngineSettings defaults;
    static constexpr std::atomic<uint32_t> EngineSettings::*kFields[] = {
        &EngineSettings::stallMs,          &EngineSettings::statusPeriodMs, &EngineSettings::settleMs,
        &EngineSettings::resolveTimeoutMs, &EngineSettings::exitWaitMs,     &EngineSettings::probeTimeoutMs,
        &EngineSettings::retryBackoffMs,   &EngineSettings::floorSpeed};
    static_assert(
        sizeof(kFields) / sizeof(kFields[0]) * sizeof(std::atomic<uint32_t>) == sizeof(EngineSettings),
        "a setting was added to EngineSettings: list it here");
    EngineSettings& settings = GetEngineSettings();
    for (auto field : kFields)
        (settings.*field).store((defaults.*field).load());
}

// Resets the engine's settings when it goes out of scope (a fixture member or
// a test's local).
struct EngineDefaultsGuard {
    EngineDefaultsGuard() = default;
    EngineDefaultsGuard(const EngineDefaultsGuard&) = delete;
    EngineDefaultsGuard& operator=(const EngineDefaultsGuard&) = delete;
    ~EngineDefaultsGuard() { ResetEngineSettings(); }
};
