// Counters of what the engine did in this process, for tests and tools that
// want to know how a download went without reading diagnostic lines.
#pragma once

#include <cstdint>

struct EngineStats {
    uint64_t probes = 0;          // mirror probe requests sent (HEAD, and GET of the first byte)
    uint64_t rangeRequests = 0;   // range requests sent by getters, reconnects included
    uint64_t reconnects = 0;      // a getter continued its own range on a new connection
    uint64_t retries = 0;         // a failed range was handed to a new getter
    uint64_t splits = 0;          // a range was split to start one more connection
    uint64_t rangeChanges = 0;    // a getter's range end was moved
    uint64_t stalls = 0;          // a getter gave up on a connection without data
    uint64_t mirrorsDropped = 0;  // mirrors no longer used after repeated errors, or holding another file
    uint64_t freshStarts = 0;     // downloads started at byte 0 with a new data file
    uint64_t resumes = 0;         // downloads continued from a record
    uint64_t resumesRefused = 0;  // records found but not used (damaged, foreign, changed file)
    uint64_t restarts = 0;        // downloads begun again from scratch mid-run (file changed, no ranges)
    uint64_t recordSaves = 0;     // resume records written
    uint64_t dataWrites = 0;      // positional writes into data files
    uint64_t badPieces = 0;       // pieces that did not match their hash
    int64_t activeTransfers = 0;  // getters transferring right now
};

// A snapshot of the counters; safe from any thread.
EngineStats GetEngineStats();
// Sets every counter to zero (activeTransfers keeps its live value).
void ResetEngineStats();

// The counters' slots, bumped by the engine's units.
enum class EngineCounter {
    Probes,
    RangeRequests,
    Reconnects,
    Retries,
    Splits,
    RangeChanges,
    Stalls,
    MirrorsDropped,
    FreshStarts,
    Resumes,
    ResumesRefused,
    Restarts,
    RecordSaves,
    DataWrites,
    BadPieces,
    ActiveTransfers,
    Count_
};

void CountEngineEvent(EngineCounter counter, int64_t delta = 1);
