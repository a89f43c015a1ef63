// Internal timing and size settings of the engine. The product runs with the
// defaults; tests shorten them to keep their runs brief.
#pragma once

#include <atomic>
#include <cstdint>

struct EngineSettings {
    std::atomic<uint32_t> stallMs{30000};           // a getter gives up after this long without data
    std::atomic<uint32_t> statusPeriodMs{1000};     // rhythm of splits and Downloading reports
    std::atomic<uint32_t> settleMs{500};            // a range younger than this is not split
    std::atomic<uint32_t> resolveTimeoutMs{10000};  // bound of one redirect-resolving request
    std::atomic<uint32_t> exitWaitMs{5000};         // how long process exit waits for running tasks
    std::atomic<uint32_t> probeTimeoutMs{15000};    // bound of one mirror probe, connecting included
    std::atomic<uint32_t> retryBackoffMs{1000};     // first pause before a failing range is tried again
    std::atomic<uint32_t> floorSpeed{1024};         // bytes per second below which a connection is dropped
                                                    // after stallMs (unless a speed limit keeps it lower)
};

EngineSettings& GetEngineSettings();

// The user agent of every request the engine makes.
extern const char* const kEngineUserAgent;
