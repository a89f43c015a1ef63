#include "InstallRoad.h"

#include "ReasonTable.h"

#include <cstring>

#include "DownloadText.h"
#include "EngineCommon.h"
#include "ExitCodes.h"
#include "Manifest.h"
#include "PlayerText.h"
#include "RepairPlan.h"
#include "RepairWorker.h"

RoadStep NextRoadStep(RoadStep step, RoadOutcome outcome)
{
    using O = RoadOutcome;
    using S = RoadStep;
    // Stopped on request, the program is ending: no step follows.
    if (outcome == O::Interrupted && step != S::Download)
        return S::End;
    switch (step) {
    case S::Query:
        return outcome == O::Done ? S::Folder : S::Query;
    case S::Folder:
        return outcome == O::Done ? S::Trust : S::Folder;
    case S::Trust:
        if (outcome == O::Done)
            return S::Download;
        return outcome == O::InstalledHere ? S::Repair : S::Folder;
    case S::Download:
        // A download that failed or was stopped can be continued.
        return outcome == O::Done || outcome == O::ArchiveOnDisk ? S::Check : S::Download;
    case S::Check:
        if (outcome == O::Done)
            return S::Extract;
        // An archive found on disk is downloaded (resumed); one just
        // downloaded would come the same way again: the choice is the player's.
        return outcome == O::ArchiveStale ? S::Download : S::Folder;
    case S::Extract:
        switch (outcome) {
        case O::Done:
            return S::Finish;
        case O::NoSpace:
        case O::ExtractionFailed:
            return S::Extract;  // the archive is sound: extracted again once there is room
        case O::ArchiveDamaged:
            return S::Download;
        case O::EntryNameRefused:
            return S::Folder;
        default:
            return S::End;
        }
    case S::Repair:
        return outcome == O::Done ? S::Finish : S::Folder;
    case S::Finish:
    case S::End:
        break;
    }
    return S::End;
}

int RoadExitCode(RoadOutcome outcome)
{
    switch (outcome) {
    case RoadOutcome::Done:
    case RoadOutcome::ArchiveOnDisk:
    case RoadOutcome::ArchiveStale:
    case RoadOutcome::InstalledHere:
        return kQuietInstalled;
    case RoadOutcome::QueryFailed:
        return kQuietPackageQueryFailed;
    case RoadOutcome::FolderRefused:
        return kQuietFolderRefused;
    case RoadOutcome::NoSpace:
        return kQuietNoSpace;
    case RoadOutcome::TrustRefused:
    case RoadOutcome::ArchiveMismatch:
        return kQuietVerificationFailed;
    case RoadOutcome::NewerInstalled:
        return kQuietNewerInstalled;
    case RoadOutcome::DownloadFailed:
        return kQuietDownloadFailed;
    case RoadOutcome::ArchiveDamaged:
    case RoadOutcome::ExtractionFailed:
    case RoadOutcome::EntryNameRefused:
    case RoadOutcome::RepairFailed:
        return kQuietExtractionFailed;
    case RoadOutcome::NotStarted:
        return kQuietNotStarted;
    case RoadOutcome::Interrupted:
        return kQuietInterrupted;
    }
    return kQuietFailed;
}

bool FolderMayHoldThisGame(const FolderCheck& check)
{
    // A folder holding an installation of ours shows as holding files (or,
    // once, as ready or short of space): the record decides.
    switch (check.verdict) {
    case FolderVerdict::Ready:
    case FolderVerdict::NoSpace:
    case FolderVerdict::HoldsOtherFiles:
    case FolderVerdict::HoldsInstalledGame:
        return HasInstallRecord(check.dir);
    default:
        return false;
    }
}

RoadOutcome InstalledGameOutcome(const InstalledGame& installed)
{
    switch (installed.verdict) {
    case InstalledVersion::Same:
    case InstalledVersion::Older:
        return RoadOutcome::InstalledHere;
    case InstalledVersion::Newer:
        return RoadOutcome::NewerInstalled;  // no downgrade
    default:
        return RoadOutcome::Done;
    }
}

uint64_t RepairSpaceNeeded(const Manifest& offered, const RepairPlan& plan)
{
    // The ranges land in one download file and each fetched entry in a
    // temporary file beside its own, both before the old files go.
    uint64_t needed = plan.rangeBytes;
    for (size_t i : plan.fetch)
        needed += offered.entries[i].size;
    return needed;
}

bool EndedForWantOfSpace(const EngineDownloadEnd& end)
{
    return ReasonExitCode(end.code) == kQuietNoSpace;
}

RoadEnd DownloadEnded(const EngineDownloadEnd& end, bool interrupted, const std::string& failed)
{
    RoadEnd ended;
    if (interrupted) {
        ended.outcome = RoadOutcome::Interrupted;
        ended.english = PlayerTextIn(TextId::RoadDownloadInterrupted, Language::English);
        ended.words = PlayerText(TextId::RoadDownloadInterrupted);
        return ended;
    }
    if (end.outcome == 0) {
        ended.outcome = RoadOutcome::DownloadFailed;
        ended.english = PlayerTextIn(TextId::RoadDownloadAlreadyRunning, Language::English);
        ended.words = PlayerText(TextId::RoadDownloadAlreadyRunning);
        return ended;
    }
    ended.outcome = EndedForWantOfSpace(end) ? RoadOutcome::NoSpace : RoadOutcome::DownloadFailed;
    ended.english = PlayerTextIn(TextId::RoadDownloadFailed, Language::English,
                                 {end.reason.empty() ? "stopped" : end.reason});
    const std::string reasonWords = DownloadReasonText(end.code, end.detail);
    ended.words = reasonWords.empty() ? failed : PlayerText(TextId::RoadFailedBecause, {failed, reasonWords});
    return ended;
}

FinishOutcome FinishRepairedGame(const std::string& dir, const Manifest& manifest, bool start)
{
    UnzipState finish;
    finish.targetDir = dir;
    finish.SetStartProgramPath(InstalledStartProgram(dir, manifest));
    return FinishInstallation(finish, start);
}
