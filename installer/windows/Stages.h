// The four stage windows and the one way from a stage to the next. A stage
// window knows no other stage window: it names the stage that follows and
// what that stage starts with, and GoToStage does the rest.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "InstallRoad.h"
#include "UIlib.h"

class CBaseWnd;
struct VerifiedManifest;

// The stages in the order their windows are created, placed and destroyed.
enum class Stage { Directory, Download, Unzip, Check };
constexpr int kStageCount = 4;

// What a stage starts with; each stage reads its own fields.
//   Directory: nothing; the choice is shown as it was left.
//   Download:  packageName, installDir, packageUrl, packageMd5 and manifest
//              (an archive already on disk goes to verification first); or,
//              with resumeDownload, the package the stage already holds.
//   Check:     archivePath against the manifest, or without one against
//              packageMd5; installDir and afterDownload decide where it goes
//              next. With `installed`: the game in installDir is checked
//              against the manifest and repaired (or updated) from packageUrl.
//   Unzip:     archivePath into installDir; the manifest, when given, becomes
//              the installation's record.
struct StageInput {
    std::string packageName;  // the archive's name without ".zip"
    std::string installDir;   // ends with a separator
    std::string packageUrl;
    std::string packageMd5;
    int64_t packageSize = -1;  // the archive's bytes from the package information; -1: not known
    std::string archivePath;
    bool afterDownload = false;   // the archive has just been downloaded
    bool resumeDownload = false;  // start the download stage's own package again
    // The package's signed manifest, checked before the download stage was
    // entered; null on the road of unsigned packages (MD5 only).
    std::shared_ptr<const VerifiedManifest> manifest;
    // The installed game's record, for its repair or update.
    std::shared_ptr<const VerifiedManifest> installed;
    bool update = false;  // the installed version is older than the manifest's
};

// Hides `from` (null: nothing is hidden), shows the window of `next` and starts
// it with `input`. Without a window for `next` only the hiding is done.
void GoToStage(CBaseWnd* from, Stage next, const StageInput& input = StageInput());

// The stage window of a step of the road: the directory window asks for the
// variant, the folder and the trust; the check window checks an archive and
// repairs an installed game. False for Finish and End, which the window of
// the step before them carries out (FinishInstallation).
bool StageOfStep(RoadStep step, Stage* stage);

// Takes the road's turn after `step` ended with `outcome` (NextRoadStep):
// GoToStage to the window of the step that follows, with `input`. At the
// road's end only the hiding is done.
void GoOnRoad(CBaseWnd* from, RoadStep step, RoadOutcome outcome, const StageInput& input = StageInput());

// Creates the four stage windows, owned by `owner`, in their fixed order;
// none is shown yet.
void CreateStageWindows(HWND owner);
// Destroys and deletes the stage windows in creation order.
void DestroyStageWindows();

// The window of a stage, or null before creation and after destruction.
CBaseWnd* StageWindow(Stage stage);
HWND StageWindowHandle(Stage stage);
// Puts a window of the caller's in a stage's place (null empties it): for
// tests that build a stage window of their own. The caller empties the place
// again before deleting the window.
void SetStageWindow(Stage stage, CBaseWnd* wnd);
