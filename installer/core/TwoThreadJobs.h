// File-reading work split over two threads, so that the disk is read once
// while both cores hash: the archive's check against its manifest (two runs
// of pieces) and the check of the installed files (one job per entry).
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>

// Runs jobs 0 .. count - 1, each at most once, on the calling thread and one
// more (no second thread for a single job). Each thread takes the next job
// not yet taken, so that a few long jobs do not leave one thread idle while
// the other does them all. Once `stop` is set no further job is taken; a job
// in hand ends when it sees fit (it may watch `stop` itself). Returns when
// both threads are done: true when every job was taken and `stop` is still
// not set.
bool RunOnTwoThreads(size_t count, const std::atomic<bool>& stop, const std::function<void(size_t job)>& run);
