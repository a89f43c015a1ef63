/*
 * Shares jobs between the caller and one helper thread through an atomic counter.
 */
#include "TwoThreadJobs.h"

#include <thread>

bool RunOnTwoThreads(size_t count, const std::atomic<bool>& stop, const std::function<void(size_t job)>& run)
{
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t job = next++; job < count && !stop; job = next++)
            run(job);
    };
    std::thread second;
    if (count > 1)
        second = std::thread(work);
    work();
    if (second.joinable())
        second.join();
    // Each thread's last fetch overshoots: three finished jobs leave `next` at 5 with two threads.
    return !stop && next >= count;
}
