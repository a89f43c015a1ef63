/*
 * Keeps process-wide event counts in one array of atomics indexed by EngineCounter. Engine code
 * adds deltas from any thread without a lock, and a snapshot copies the slots into a plain struct.
 * Slots are read one after another, so a snapshot taken during a download may mix slightly
 * different moments.
 */
#include "EngineStats.h"

#include <atomic>

namespace {

// Count_ sizes the array, so it must stay the last enumerator.
std::atomic<int64_t> g_counters[static_cast<int>(EngineCounter::Count_)];

uint64_t Read(EngineCounter counter)
{
    return static_cast<uint64_t>(g_counters[static_cast<int>(counter)].load());
}

}  // namespace

void CountEngineEvent(EngineCounter counter, int64_t delta)
{
    g_counters[static_cast<int>(counter)].fetch_add(delta);
}

EngineStats GetEngineStats()
{
    EngineStats s;
    s.probes = Read(EngineCounter::Probes);
    s.rangeRequests = Read(EngineCounter::RangeRequests);
    s.reconnects = Read(EngineCounter::Reconnects);
    s.retries = Read(EngineCounter::Retries);
    s.splits = Read(EngineCounter::Splits);
    s.rangeChanges = Read(EngineCounter::RangeChanges);
    s.stalls = Read(EngineCounter::Stalls);
    s.mirrorsDropped = Read(EngineCounter::MirrorsDropped);
    s.freshStarts = Read(EngineCounter::FreshStarts);
    s.resumes = Read(EngineCounter::Resumes);
    s.resumesRefused = Read(EngineCounter::ResumesRefused);
    s.restarts = Read(EngineCounter::Restarts);
    s.recordSaves = Read(EngineCounter::RecordSaves);
    s.dataWrites = Read(EngineCounter::DataWrites);
    s.badPieces = Read(EngineCounter::BadPieces);
    // Read without the unsigned cast because this field is signed.
    s.activeTransfers = g_counters[static_cast<int>(EngineCounter::ActiveTransfers)].load();
    return s;
}

void ResetEngineStats()
{
    // Zeroing the live transfer count would let later negative deltas push it below zero.
    for (int i = 0; i < static_cast<int>(EngineCounter::Count_); ++i)
        if (i != static_cast<int>(EngineCounter::ActiveTransfers))
            g_counters[i] = 0;
}
