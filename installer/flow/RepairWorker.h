// The repair or update of an installed game, the road's Repair step: the
// check of every file (both cores), the plan, the entries' ranges fetched
// through the engine, the files put in place. The check window runs it on a
// worker thread of its own, the quiet install on one it waits for. The worker
// touches no window: it posts, and the front end reads this state.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "InstallRoad.h"
#include "InstalledFiles.h"
#include "PlayerText.h"

struct Manifest;
struct RepairOutcome;
struct VerifiedManifest;

enum class RepairStep { Checking, Fetching, Finished };

struct RepairState {
    // Set before the worker starts and not changed while it runs.
    std::string dir;         // the install folder
    std::string packageUrl;  // the offered variant's address
    std::shared_ptr<const VerifiedManifest> offered;
    std::shared_ptr<const VerifiedManifest> installed;  // the folder's record
    bool update = false;                                // an older version is installed
    // Posts the window's repair message; a failed post is ignored.
    std::function<void()> post;

    WorkProgress check;  // the files checked; its stop ends the whole road
    std::atomic<int> step{static_cast<int>(RepairStep::Checking)};
    std::atomic<uint64_t> fetchedBytes{0};  // of the ranges, as the engine reports
    std::atomic<uint64_t> fetchBytes{0};
    std::atomic<uint32_t> fetchSpeed{0};  // bytes a second, as the engine reports

    struct Result {
        bool done = false;     // every file in place: the road goes on to its end
        bool written = false;  // the plan was carried out, even with entries left alone
        bool intact = false;   // written, and nothing needed a change
        size_t replaced = 0;
        size_t removed = 0;
        size_t keptPlayerFiles = 0;  // the player's files kept as they are
        // Why not done: the road's outcome, in English and in the player's words.
        RoadOutcome outcome = RoadOutcome::RepairFailed;
        std::string english;
        std::string words;
    };
    Result TakeResult() const
    {
        std::lock_guard<std::mutex> guard(lock);
        return result;
    }
    void SetResult(Result r)
    {
        std::lock_guard<std::mutex> guard(lock);
        result = std::move(r);
    }
    // The download file of the entries' ranges, once their fetch began ("" before).
    std::string FetchTarget() const
    {
        std::lock_guard<std::mutex> guard(lock);
        return fetchTarget;
    }
    void SetFetchTarget(const std::string& target)
    {
        std::lock_guard<std::mutex> guard(lock);
        fetchTarget = target;
    }

private:
    mutable std::mutex lock;
    Result result;
    std::string fetchTarget;
};

// Runs the road and posts once it is over (step Finished, result set).
void RepairWorker(std::shared_ptr<RepairState> state);
void StartRepairThread(std::shared_ptr<RepairState> state);

// The player's words for a repair (or update) that left `count` entries
// unchecked or not in place, `first` the first of them.
std::string RepairLeftAloneText(bool update, size_t count, const std::string& first);
std::string RepairLeftAloneTextIn(Language language, bool update, size_t count, const std::string& first);
// ... for one that left entries alone because something of the player's is
// in their place (RepairOutcome::blocked): what is in the way, and what to do.
std::string RepairBlockedTextIn(Language language, bool update, const RepairOutcome& outcome);
// ... and for one that this disk could not write the entry `entry` for.
std::string RepairLocalFailureText(bool update, const std::string& entry);

// The start program of the installed game (the manifest's start program
// among its entries) as a native path, or "" when the manifest names none.
std::string InstalledStartProgram(const std::string& dir, const Manifest& manifest);
