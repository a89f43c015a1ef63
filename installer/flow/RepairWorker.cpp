/*
 * Carries out a repair or update on a worker thread: it checks the installed files against the
 * offered manifest, plans the changes, makes sure they fit on the disk, then fetches and writes
 * them. The front end shares one RepairState with the worker: progress goes through atomics, the
 * result and the fetch target through a mutex, and a post tells the front end to look again. One
 * stop flag ends the check, the fetch and the writing. Each way of ending is turned into a road
 * outcome with English for the log or console and words for the player.
 */
#include "RepairWorker.h"

#include <cstring>
#include <thread>

#include "DownloadText.h"
#include "EngineWait.h"
#include "FileSystem.h"
#include "InstallFolder.h"
#include "InstallRecord.h"
#include "Manifest.h"
#include "PackageTrust.h"
#include "PlayerText.h"
#include "Repair.h"
#include "RepairPlan.h"
#include "SupportLog.h"
#include "SupportUtils.h"
#include "UnzipFiles.h"

namespace {

using Count = unsigned long long;

// The check's findings in the log: how many entries of each state, and the
// first hundred that are not intact by name.
void LogCheck(const Manifest& m, const InstalledFilesCheck& check)
{
    // Indexed by the value of EntryState, so the states must stay within 0 to 4, and the log line
    // below names them in that order. A new state needs another slot and another place in that
    // line.
    Count counts[5] = {};
    int listed = 0;
    for (size_t i = 0; i < check.states.size(); ++i) {
        ++counts[static_cast<int>(check.states[i])];
        // The counter moves only for entries that are not intact, because && skips it otherwise,
        // so intact files do not use up the hundred names. The states run parallel to the
        // manifest's entries, sharing the index.
        if (check.states[i] != EntryState::Intact && listed++ < 100)
            SupportLog("  %s: %s", m.entries[i].name.c_str(), EntryStateName(check.states[i]));
    }
    SupportLog(
        "checked %llu entries, %llu bytes read: %llu intact, %llu missing, %llu of another size, %llu "
        "with other bytes, %llu unreachable",
        static_cast<Count>(check.states.size()), static_cast<Count>(check.checkedBytes), counts[0], counts[1],
        counts[2], counts[3], counts[4]);
}

RepairState::Result Run(RepairState& state)
{
    RepairState::Result result;
    const Manifest& m = state.offered->manifest;
    const bool update = state.update;
    const std::string failed = PlayerText(update ? TextId::RoadUpdateFailed : TextId::RoadRepairFailed);
    const std::string failedEnglish =
        PlayerTextIn(update ? TextId::RoadUpdateFailed : TextId::RoadRepairFailed, Language::English);
    // Fills the outer result and returns a copy of it, so fields set earlier, such as the count of
    // kept player files, survive into an early return.
    auto fail = [&result](RoadOutcome outcome, TextId id) {
        result.outcome = outcome;
        result.english = PlayerTextIn(id, Language::English);
        result.words = PlayerText(id);
        return result;
    };
    SupportLog("%s %s against the signed manifest of version %s", update ? "updating" : "checking",
               state.dir.c_str(), m.version.c_str());
    const InstalledFilesCheck check = CheckInstalledFiles(state.dir, m, state.check);
    if (!check.complete)
        return fail(RoadOutcome::Interrupted, TextId::RoadInterrupted);
    LogCheck(m, check);
    const RepairPlan plan = PlanRepair(state.dir, m, check, &state.installed->manifest);
    SupportLog(
        "plan: fetch %llu file(s) in %llu range(s) of %llu bytes, create %llu folder(s), remove %llu "
        "file(s); %llu player's file(s) kept, %llu unreachable",
        static_cast<Count>(plan.fetch.size()), static_cast<Count>(plan.ranges.size()),
        static_cast<Count>(plan.rangeBytes), static_cast<Count>(plan.folders.size()),
        static_cast<Count>(plan.remove.size()), static_cast<Count>(plan.keptPlayerFiles),
        static_cast<Count>(plan.unreachable));
    result.keptPlayerFiles = plan.keptPlayerFiles;
    const uint64_t needed = RepairSpaceNeeded(m, plan);
    uint64_t freeBytes = 0;
    // Example: ranges of 300 MB and fetched entries of 500 MB need 800 MB. With exactly 800 MB
    // free the repair goes on, with 799 MB it ends here before anything is downloaded. When the
    // free space cannot be read the repair goes on too, and a disk that fills up shows later as a
    // failed fetch or write.
    if (needed > 0 && FixedDriveFreeBytes(InstallRootPath(state.dir), &freeBytes) && needed > freeBytes) {
        result.outcome = RoadOutcome::NoSpace;
        result.english = PlayerTextIn(TextId::RoadNotEnoughSpace, Language::English,
                                      {SizeToText(needed), SizeToText(freeBytes), state.dir});
        result.words = FolderVerdictText(FolderVerdict::NoSpace);
        SupportLog("%s", result.english.c_str());
        return result;
    }
    // The total is stored before the step changes, so a front end that sees Fetching already finds
    // the size to measure progress against.
    state.fetchBytes = plan.rangeBytes;
    state.step = static_cast<int>(RepairStep::Fetching);
    if (state.post)
        state.post();
    // These two live outside the fetcher because RunRepair reports only its own outcome; they let
    // the code after it tell a failed download from a failure of the repair itself.
    bool fetchFailed = false;
    EngineDownloadEnd fetchEnd;
    const RangeFetcher fetch = [&](const ByteRanges& ranges, const std::string& target,
                                   const RangeCheck& rangeCheck, std::string& reason) {
        // The target path is known only once the fetcher is called, so it is published here for
        // the front end. The end record is cleared so that nothing from an earlier call is taken
        // for this one's.
        state.SetFetchTarget(target);
        fetchEnd = EngineDownloadEnd();
        fetchFailed = !FetchArchiveRanges(
            state.packageUrl, *state.offered, ranges, target, rangeCheck,
            [&state](const DownloadProgress& shown) {
                // A report without a size is skipped, which keeps the planned total on show.
                // Fetched bytes are derived: a total of 1000 with 400 left gives 600.
                if (shown.totalSize > 0) {
                    state.fetchBytes = static_cast<uint64_t>(shown.totalSize);
                    state.fetchedBytes = static_cast<uint64_t>(shown.totalSize) - shown.leftSize;
                    state.fetchSpeed = shown.speed;
                }
            },
            [&state] { return state.check.stop.load(); }, reason, fetchEnd);
        return !fetchFailed;
    };
    // The same stop ends the writing; its counters are the check's no more.
    const RepairOutcome outcome = RunRepair(state.dir, *state.offered, plan, fetch, state.check);
    result.written = outcome.done;
    result.replaced = outcome.replaced;
    result.removed = outcome.removed;
    if (!outcome.done) {
        SupportLog("the %s failed: %s", update ? "update" : "repair", outcome.reason.c_str());
        result.outcome = RoadOutcome::RepairFailed;
        // This is the general ending; the branches below replace it where the cause is known more
        // closely.
        result.english =
            PlayerTextIn(TextId::RoadFailedFor, Language::English, {failedEnglish, outcome.reason});
        result.words = failed;
        // This disk's failure is told as such, even when the download failed too.
        if (outcome.localFailure) {
            // Only the player's words change here: the outcome stays RepairFailed and the English
            // keeps the reason RunRepair gave.
            result.words = RepairLocalFailureText(update, outcome.failedEntry);
        } else if (fetchFailed && fetchEnd.outcome == 0 && fetchEnd.reason.empty()) {
            // Must come before the DownloadEnded branch, which would tell an outcome of 0 as a
            // download already running.
            result.outcome = RoadOutcome::DownloadFailed;
            result.english = PlayerTextIn(TextId::RoadNoMirror, Language::English);
        } else if (fetchFailed) {
            // The stop flag is passed as the interruption, so a requested stop outranks whatever
            // reason the engine gave. A full disk gets the same words as the space check before
            // the fetch.
            const RoadEnd ended = DownloadEnded(fetchEnd, state.check.stop, failed);
            result.outcome = ended.outcome;
            result.english = ended.english;
            result.words = ended.outcome == RoadOutcome::NoSpace ? FolderVerdictText(FolderVerdict::NoSpace)
                                                                 : ended.words;
        } else if (state.check.stop) {
            // The fetch did not fail, yet a stop was asked for, so the repair was cut off outside
            // the download.
            return fail(RoadOutcome::Interrupted, TextId::RoadRepairInterrupted);
        }
        return result;
    }
    // A folder to create counts as a change even when no file was replaced, and an entry left
    // alone or blocked rules out calling the game intact.
    result.intact =
        outcome.replaced == 0 && plan.folders.empty() && outcome.leftAlone == 0 && outcome.blocked == 0;
    // Tested before leftAlone, so when both occur the player hears of the obstacle they can clear.
    // As in the next branch, written stays true while done stays false.
    if (outcome.blocked > 0) {
        // Only the player can move it: every run would meet it again.
        SupportLog(
            "the %s left %llu entr(ies) alone: %s is in the way (%s)", update ? "update" : "repair",
            static_cast<Count>(outcome.blocked), outcome.firstBlocker.c_str(),
            outcome.folderInTheWay ? "a folder where a file goes" : "a file or link where a folder goes");
        result.outcome = RoadOutcome::RepairFailed;
        result.english = RepairBlockedTextIn(Language::English, update, outcome);
        result.words = RepairBlockedTextIn(PlayerLanguage(), update, outcome);
        return result;
    }
    if (outcome.leftAlone > 0) {
        // Not a whole repair: the window says so instead of "all intact".
        SupportLog("the %s left %llu entr(ies) unchecked or not in place, the first: %s",
                   update ? "update" : "repair", static_cast<Count>(outcome.leftAlone),
                   outcome.firstLeftAlone.c_str());
        result.outcome = RoadOutcome::RepairFailed;
        result.english =
            RepairLeftAloneTextIn(Language::English, update, outcome.leftAlone, outcome.firstLeftAlone);
        result.words = RepairLeftAloneText(update, outcome.leftAlone, outcome.firstLeftAlone);
        return result;
    }
    SupportLog("%s: %llu file(s) written, %llu removed", update ? "updated" : "repaired",
               static_cast<Count>(outcome.replaced), static_cast<Count>(outcome.removed));
    result.done = true;
    result.outcome = RoadOutcome::Done;
    return result;
}

}  // namespace

void RepairWorker(std::shared_ptr<RepairState> state)
{
    // Both manifests must be set before the start: without them the worker returns with no result,
    // no Finished step and no post.
    if (!state || !state->offered || !state->installed)
        return;
    // The order matters: the result is stored before the step says Finished, and the post comes
    // last, so a front end woken by it, or one polling the step, reads the final result.
    state->SetResult(Run(*state));
    state->step = static_cast<int>(RepairStep::Finished);
    if (state->post)
        state->post();
}

void StartRepairThread(std::shared_ptr<RepairState> state)
{
    // Nobody can join a detached thread, so its end is seen through the step or the post. The
    // thread holds its own share of the state, which therefore outlives a front end that lets go
    // first.
    std::thread(RepairWorker, std::move(state)).detach();
}

std::string RepairLeftAloneTextIn(Language language, bool update, size_t count, const std::string& first)
{
    // The inner text is looked up in the same language as the outer one, so the English for the
    // log never mixes with the player's language.
    return PlayerTextIn(
        TextId::RoadEntriesLeftAlone, language,
        {PlayerTextIn(update ? TextId::RoadUpdateIncomplete : TextId::RoadRepairIncomplete, language),
         std::to_string(count), first});
}

std::string RepairBlockedTextIn(Language language, bool update, const RepairOutcome& outcome)
{
    return PlayerTextIn(
        TextId::RoadEntryBlocked, language,
        {PlayerTextIn(update ? TextId::RoadUpdateIncomplete : TextId::RoadRepairIncomplete, language),
         outcome.firstBlocker,
         PlayerTextIn(
             outcome.folderInTheWay ? TextId::RoadFolderWhereFileGoes : TextId::RoadFileWhereFolderGoes,
             language),
         std::to_string(outcome.blocked)});
}

std::string RepairLeftAloneText(bool update, size_t count, const std::string& first)
{
    return RepairLeftAloneTextIn(PlayerLanguage(), update, count, first);
}

std::string RepairLocalFailureText(bool update, const std::string& entry)
{
    return PlayerText(TextId::RoadEntryNotWritten,
                      {PlayerText(update ? TextId::RoadUpdateFailed : TextId::RoadRepairFailed), entry});
}

std::string InstalledStartProgram(const std::string& dir, const Manifest& manifest)
{
    const InstallPaths paths = InstallPathsOf(dir);
    std::string program;
    // An entry matches when its name ends with the start program: for "game.exe", the entry
    // "bin/game.exe" has it at 4, and 4 + 8 is its length of 12, while "game.exe.bak" fails since
    // 0 + 8 is not 12. The loop does not stop at a match, so the last matching entry wins.
    for (const StoredEntry& entry : manifest.entries) {
        const size_t at = entry.folder || manifest.startProgram.empty()
                              ? std::string::npos
                              : entry.name.find(manifest.startProgram);
        if (at != std::string::npos && at + manifest.startProgram.size() == entry.name.size())
            program = EntryPathWithin(paths, entry.name);
    }
    // An empty result is returned as it is, without being converted to a native path.
    return program.empty() ? program : unzip_files::NativePath(program);
}
