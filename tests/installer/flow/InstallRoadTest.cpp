// The road both front ends walk: where each outcome of a step leads, and how
// a download that did not complete ends in both languages.
#include "InstallRoad.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DownloadText.h"
#include "EngineCommon.h"
#include "ExitCodes.h"
#include "PlayerText.h"
#include "ReasonTable.h"

namespace {

using O = RoadOutcome;
using S = RoadStep;

struct Turn {
    S from;
    O outcome;
    S to;
};

// Walks `outcomes` from the query and returns the steps taken after it.
std::vector<S> Walk(const std::vector<O>& outcomes)
{
    std::vector<S> steps;
    S step = S::Query;
    for (O outcome : outcomes) {
        step = NextRoadStep(step, outcome);
        steps.push_back(step);
    }
    return steps;
}

}  // namespace

// The whole roads, as both front ends take them: a fresh installation, an
// archive on disk that no longer matches, and a repair in place.
TEST(InstallRoad, EveryRoadEndsAfterFinish)
{
    EXPECT_EQ(Walk({O::Done, O::Done, O::Done, O::Done, O::Done, O::Done, O::Done}),
              (std::vector<S>{S::Folder, S::Trust, S::Download, S::Check, S::Extract, S::Finish, S::End}));
    EXPECT_EQ(
        Walk({O::Done, O::Done, O::Done, O::ArchiveOnDisk, O::ArchiveStale, O::Done, O::Done}),
        (std::vector<S>{S::Folder, S::Trust, S::Download, S::Check, S::Download, S::Check, S::Extract}));
    EXPECT_EQ(Walk({O::Done, O::Done, O::InstalledHere, O::Done, O::Done}),
              (std::vector<S>{S::Folder, S::Trust, S::Repair, S::Finish, S::End}));
}

// A failure leads back to where the player can do something about it, and
// every outcome that does not lead on by itself ends the quiet install with a
// code of its own.
TEST(InstallRoad, FailuresTurnBackAndEndTheQuietRoadWithTheirCode)
{
    const Turn turns[] = {
        {S::Query, O::QueryFailed, S::Query},         {S::Folder, O::FolderRefused, S::Folder},
        {S::Folder, O::NoSpace, S::Folder},           {S::Trust, O::TrustRefused, S::Folder},
        {S::Trust, O::NewerInstalled, S::Folder},     {S::Download, O::DownloadFailed, S::Download},
        {S::Download, O::Interrupted, S::Download},   {S::Check, O::ArchiveMismatch, S::Folder},
        {S::Extract, O::NoSpace, S::Extract},         {S::Extract, O::ExtractionFailed, S::Extract},
        {S::Extract, O::ArchiveDamaged, S::Download}, {S::Extract, O::EntryNameRefused, S::Folder},
        {S::Extract, O::Interrupted, S::End},         {S::Repair, O::NoSpace, S::Folder},
        {S::Repair, O::DownloadFailed, S::Folder},    {S::Repair, O::RepairFailed, S::Folder},
        {S::Repair, O::Interrupted, S::End},          {S::Finish, O::NotStarted, S::End},
    };
    for (const Turn& turn : turns) {
        SCOPED_TRACE(static_cast<int>(turn.from) * 100 + static_cast<int>(turn.outcome));
        EXPECT_EQ(NextRoadStep(turn.from, turn.outcome), turn.to);
        EXPECT_NE(RoadExitCode(turn.outcome), kQuietInstalled);
        EXPECT_NE(RoadExitCode(turn.outcome), kQuietFailed);
    }
    for (O leadsOn : {O::Done, O::ArchiveOnDisk, O::ArchiveStale, O::InstalledHere})
        EXPECT_EQ(RoadExitCode(leadsOn), kQuietInstalled);
}

// A download that did not complete: the stop asked for, a task that never
// started, a full disk (its own exit code, found by the engine's reason), a
// reason the player has words for, and one without.
TEST(InstallRoad, AnUnfinishedDownloadEndsWithItsReasonInBothLanguages)
{
    struct Case {
        int32_t outcome;
        std::string reason;
        bool interrupted;
        O expected;
        std::string english;
        std::string words;
    };
    const std::string noSpace = std::string(kReasonNoSpace) + " on the disk";
    const Case cases[] = {
        {Stopped, "", true, O::Interrupted, "interrupted; run the same command again to continue",
         PlayerText(TextId::RoadDownloadInterrupted)},
        {0, "", false, O::DownloadFailed, "another download into this file is running",
         PlayerText(TextId::RoadDownloadAlreadyRunning)},
        {Failed, noSpace, false, O::NoSpace, "download failed: " + noSpace,
         "修复失败（" + DownloadReasonText(noSpace) + "）"},
        {Failed, "cannot write file: Permission denied", false, O::DownloadFailed,
         "download failed: cannot write file: Permission denied", "修复失败（无法写入文件）"},
        {Stopped, "", false, O::DownloadFailed, "download failed: stopped", "修复失败"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.english);
        EngineDownloadEnd end;
        end.outcome = c.outcome;
        end.reason = c.reason;
        ReasonOfText(c.reason, &end.code, &end.detail);  // as the engine reports it
        const RoadEnd ended = DownloadEnded(end, c.interrupted, "修复失败");
        EXPECT_EQ(ended.outcome, c.expected);
        EXPECT_EQ(ended.english, c.english);
        EXPECT_EQ(ended.words, c.words);
        EXPECT_EQ(EndedForWantOfSpace(end), c.expected == O::NoSpace);
    }
}
