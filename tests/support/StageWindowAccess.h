// The installer's stage windows as their own classes, for tests that drive them.
#pragma once

#include "BrowserDirWnd.h"
#include "CheckWnd.h"
#include "DownloadWnd.h"
#include "Stages.h"
#include "UnzipWnd.h"

inline CBrowserDirWnd* DirectoryStageWnd()
{
    return static_cast<CBrowserDirWnd*>(StageWindow(Stage::Directory));
}

inline CDownloadWnd* DownloadStageWnd()
{
    return static_cast<CDownloadWnd*>(StageWindow(Stage::Download));
}

inline CUnzipWnd* UnzipStageWnd()
{
    return static_cast<CUnzipWnd*>(StageWindow(Stage::Unzip));
}

inline CCheckWnd* CheckStageWnd()
{
    return static_cast<CCheckWnd*>(StageWindow(Stage::Check));
}
