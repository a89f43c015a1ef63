// The stage windows' registry and their hand-over. The only file that knows
// every stage window's class.

#include "Stages.h"

#include "BaseWnd.h"
#include "BrowserDirWnd.h"
#include "CheckWnd.h"
#include "DownloadWnd.h"
#include "Shell.h"
#include "UnzipWnd.h"

namespace {

// One slot for each stage, indexed by the Stage value, holds the windows that the rest of the code
// looks up, shows and hides. CreateStageWindows fills the slots and DestroyStageWindows empties
// them, so lookups outside that span give null. In between, GoOnRoad turns a finished step into
// the next stage, and GoToStage swaps the windows and starts the work there.
CBaseWnd* g_stageWindows[kStageCount] = {};

// Returns a reference, so the same call serves for reading a slot and for assigning to it.
CBaseWnd*& Slot(Stage stage)
{
    return g_stageWindows[static_cast<int>(stage)];
}

}  // namespace

CBaseWnd* StageWindow(Stage stage)
{
    return Slot(stage);
}

HWND StageWindowHandle(Stage stage)
{
    CBaseWnd* wnd = Slot(stage);
    return wnd ? wnd->GetHWND() : nullptr;
}

// The window previously in the slot is not deleted here. Whatever the slot holds at the end is
// deleted by DestroyStageWindows, so it must come from new.
void SetStageWindow(Stage stage, CBaseWnd* wnd)
{
    Slot(stage) = wnd;
}

void CreateStageWindows(HWND owner)
{
    auto create = [owner](Stage stage, CBaseWnd* wnd) {
        // Registered before Create, so code that runs during creation can already look the window
        // up.
        Slot(stage) = wnd;
        wnd->Create(owner, WindowTitle(), 0, 0, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT);
        wnd->CenterWindow();
    };
    create(Stage::Directory, new CBrowserDirWnd);
    create(Stage::Download, new CDownloadWnd);
    create(Stage::Unzip, new CUnzipWnd);
    create(Stage::Check, new CCheckWnd);
}

void DestroyStageWindows()
{
    // By reference, so that setting wnd to null clears the slot itself.
    for (CBaseWnd*& wnd : g_stageWindows) {
        if (!wnd)
            continue;
        // The window goes before its object, as DestroyWindow still sends it messages.
        DestroyWindow(wnd->GetHWND());
        delete wnd;
        wnd = nullptr;
    }
}

// Several steps can share a window: Check and Repair both give Stage::Check. For Finish and End it
// returns false and leaves *stage untouched.
bool StageOfStep(RoadStep step, Stage* stage)
{
    switch (step) {
    case RoadStep::Query:
    case RoadStep::Folder:
    case RoadStep::Trust:
        *stage = Stage::Directory;
        return true;
    case RoadStep::Download:
        *stage = Stage::Download;
        return true;
    case RoadStep::Check:
    case RoadStep::Repair:
        *stage = Stage::Check;
        return true;
    case RoadStep::Extract:
        *stage = Stage::Unzip;
        return true;
    case RoadStep::Finish:
    case RoadStep::End:
        break;
    }
    return false;
}

void GoOnRoad(CBaseWnd* from, RoadStep step, RoadOutcome outcome, const StageInput& input)
{
    Stage next = Stage::Directory;
    if (StageOfStep(NextRoadStep(step, outcome), &next))
        GoToStage(from, next, input);
    else if (from)
        from->ShowWindow(false, false);
}

void GoToStage(CBaseWnd* from, Stage next, const StageInput& input)
{
    if (from)
        from->ShowWindow(false, false);
    CBaseWnd* wnd = Slot(next);
    if (!wnd)
        return;
    wnd->ShowWindow(true, true);
    switch (next) {
    case Stage::Directory:
        ShowTaskbarState(TaskbarState::None);  // back to the choice: no step runs
        break;
    case Stage::Download: {
        // The casts here rely on each slot holding the class that CreateStageWindows put there.
        auto* download = static_cast<CDownloadWnd*>(wnd);
        if (input.resumeDownload) {
            download->StartDownload();
        } else {
            download->packageSize = input.packageSize;
            download->manifest = input.manifest;
            download->PrepareDownload(input.packageName.c_str(), input.installDir.c_str(),
                                      input.packageUrl.c_str(), input.packageMd5.c_str());
        }
        break;
    }
    case Stage::Unzip:
        static_cast<CUnzipWnd*>(wnd)->manifest = input.manifest;
        static_cast<CUnzipWnd*>(wnd)->StartUnzip(input.archivePath.c_str(), input.installDir.c_str());
        break;
    case Stage::Check: {
        auto* check = static_cast<CCheckWnd*>(wnd);
        check->installDir = input.installDir;
        check->manifest = input.manifest;
        // Check and Repair arrive as the same stage; input.installed decides which of the two
        // runs.
        if (input.installed) {
            check->StartRepair(input.packageUrl, input.installed, input.update);
            break;
        }
        check->StartCheck(input.archivePath.c_str(), input.packageMd5.c_str(), input.afterDownload);
        break;
    }
    }
}
