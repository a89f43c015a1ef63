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
#include "Repair.h"
#include "RepairPlan.h"
#include "SupportLog.h"
#include "SupportUtils.h"
#include "UnzipFiles.h"

namespace {

RepairState::Result Run(RepairState& state)
{
    RepairState::Result result;
    const Manifest& m = state.offered->manifest;
    const bool update = state.update;
    const char* failed = update ? "更新失败" : "修复失败";
    SupportLog("%s %s against the signed manifest of version %s", update ? "updating" : "checking",
               state.dir.c_str(), m.version.c_str());
    const InstalledFilesCheck check = CheckInstalledFiles(state.dir, m, state.check);
    if (!check.complete) {
        result.words = failed;
        return result;
    }
    const RepairPlan plan = PlanRepair(state.dir, m, check, &state.installed->manifest);
    SupportLog("plan: fetch %llu file(s) in %llu range(s) of %llu bytes, remove %llu file(s)",
               static_cast<unsigned long long>(plan.fetch.size()),
               static_cast<unsigned long long>(plan.ranges.size()),
               static_cast<unsigned long long>(plan.rangeBytes),
               static_cast<unsigned long long>(plan.remove.size()));
    uint64_t needed = plan.rangeBytes;
    for (size_t i : plan.fetch)
        needed += m.entries[i].size;
    uint64_t freeBytes = 0;
    if (needed > 0 && FixedDriveFreeBytes(InstallRootPath(state.dir), &freeBytes) && needed > freeBytes) {
        SupportLog("not enough space: %s needed, %s free", SizeToText(needed).c_str(),
                   SizeToText(freeBytes).c_str());
        result.words = FolderVerdictText(FolderVerdict::NoSpace);
        return result;
    }
    state.fetchBytes = plan.rangeBytes;
    state.step = static_cast<int>(RepairStep::Fetching);
    if (state.post)
        state.post();
    std::string engineReason;
    const RangeFetcher fetch = [&](const ByteRanges& ranges, const std::string& target,
                                   const RangeCheck& rangeCheck, std::string& reason) {
        EngineDownloadEnd end;
        const bool fetched = FetchArchiveRanges(
            state.packageUrl, *state.offered, ranges, target, rangeCheck,
            [&state](const DownloadProgress& shown) {
                if (shown.totalSize > 0) {
                    state.fetchBytes = static_cast<uint64_t>(shown.totalSize);
                    state.fetchedBytes = static_cast<uint64_t>(shown.totalSize) - shown.leftSize;
                }
            },
            [&state] { return state.check.stop.load(); }, reason, end);
        engineReason = end.reason;
        return fetched;
    };
    // The same stop ends the writing; its counters are the check's no more.
    const RepairOutcome outcome = RunRepair(state.dir, *state.offered, plan, fetch, state.check);
    result.done = outcome.done;
    result.replaced = outcome.replaced;
    result.removed = outcome.removed;
    if (!outcome.done) {
        SupportLog("the %s failed: %s", update ? "update" : "repair", outcome.reason.c_str());
        const std::string reasonWords = DownloadReasonText(engineReason);
        result.words =
            reasonWords.empty() ? std::string(failed) : std::string(failed) + "（" + reasonWords + "）";
        if (engineReason.compare(0, std::strlen(kReasonNoSpace), kReasonNoSpace) == 0)
            result.words = FolderVerdictText(FolderVerdict::NoSpace);
        if (outcome.localFailure)
            result.words = RepairLocalFailureText(update, outcome.failedEntry);
    } else if (outcome.leftAlone > 0) {
        // Not a whole repair: the window says so instead of "all intact".
        SupportLog("the %s left %llu entr(ies) unchecked or not in place, the first: %s",
                   update ? "update" : "repair", static_cast<unsigned long long>(outcome.leftAlone),
                   outcome.firstLeftAlone.c_str());
        result.done = false;
        result.words = RepairLeftAloneText(update, outcome.leftAlone, outcome.firstLeftAlone);
    } else {
        SupportLog("%s: %llu file(s) written, %llu removed", update ? "updated" : "repaired",
                   static_cast<unsigned long long>(outcome.replaced),
                   static_cast<unsigned long long>(outcome.removed));
    }
    return result;
}

}  // namespace

void RepairWorker(std::shared_ptr<RepairState> state)
{
    if (!state || !state->offered || !state->installed)
        return;
    state->SetResult(Run(*state));
    state->step = static_cast<int>(RepairStep::Finished);
    if (state->post)
        state->post();
}

void StartRepairThread(std::shared_ptr<RepairState> state)
{
    std::thread(RepairWorker, std::move(state)).detach();
}

std::string RepairLeftAloneText(bool update, size_t count, const std::string& first)
{
    return std::string(update ? "更新未完成" : "修复未完成") + "：有 " + std::to_string(count) +
           " 个文件无法检查或写入（第一个：" + first + "），请检查游戏目录中的链接和权限。";
}

std::string RepairLocalFailureText(bool update, const std::string& entry)
{
    return std::string(update ? "更新失败" : "修复失败") + "：无法在此磁盘上写入文件 " + entry +
           "，请检查游戏目录的权限和剩余空间。";
}

std::string InstalledStartProgram(const std::string& dir, const Manifest& manifest)
{
    const InstallPaths paths = InstallPathsOf(dir);
    std::string program;
    for (const StoredEntry& entry : manifest.entries) {
        const size_t at = entry.folder || manifest.startProgram.empty()
                              ? std::string::npos
                              : entry.name.find(manifest.startProgram);
        if (at != std::string::npos && at + manifest.startProgram.size() == entry.name.size())
            program = EntryPathWithin(paths, entry.name);
    }
    return program.empty() ? program : unzip_files::NativePath(program);
}
