/*
 * Runs the extraction stage's window. StartUnzip fills a new UnzipState and hands it to the worker
 * thread, which reports back by posting WM_UNZIP_PROGRESS to the window handle.
 * HandleCustomMessage sends each report either to the error path, which asks the player and then
 * retries or takes another turn of the road, or to the progress path, which reads the counters
 * from the shared state. Once that state says finished, FinishUnzip installs, launches and ends
 * the program.
 */
#include "UnzipWnd.h"

#include <cstdio>
#include <string>

#include "PlayerText.h"
#include "Shell.h"
#include "Stages.h"
#include "SupportLog.h"
#include "SupportUtils.h"
#include "UnzipWorker.h"

CUnzipWnd::CUnzipWnd() = default;

// Asks the worker to stop and does not wait for it here.
CUnzipWnd::~CUnzipWnd()
{
    if (m_unzipState)
        m_unzipState->keepRunning = false;
}

void CUnzipWnd::StartUnzip(const char* archivePath, const char* targetDir)
{
    if (!archivePath || !targetDir)
        return;
    auto state = std::make_shared<UnzipState>();
    state->archivePath = archivePath;
    state->targetDir = targetDir;
    state->manifest = manifest;
    // The callbacks capture the window handle and not this object, so they touch no member of a
    // window that has been deleted.
    HWND hWnd = GetHWND();
    state->notifyPost = [hWnd](uintptr_t wParam, intptr_t lParam) {
        PostMessageA(hWnd, WM_UNZIP_PROGRESS, wParam, lParam);
    };
    state->notifyIsWindow = [hWnd] { return IsWindow(hWnd) != FALSE; };
    // An earlier run is told to stop before its state is replaced, since this window keeps no
    // other way to reach it.
    if (m_unzipState)
        m_unzipState->keepRunning = false;
    m_unzipState = state;
    StartUnzipThread(state);
}

LRESULT CUnzipWnd::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled)
{
    if (uMsg != WM_UNZIP_PROGRESS) {
        bHandled = FALSE;
        return 0;
    }
    bHandled = TRUE;
    // The error mark is the whole of wParam; lParam carries a code only then.
    if (wParam == kUnzipErrorWParam)
        OnUnzipError(static_cast<int>(lParam));
    else
        OnUnzipProgress();
    return 0;
}

void CUnzipWnd::OnUnzipError(int code)
{
    if (!m_unzipState)
        return;
    // This copy keeps the failed run's paths alive: StartUnzip below replaces m_unzipState.
    const std::shared_ptr<UnzipState> failed = m_unzipState;
    const std::string entry = failed->GetFailedEntry();
    const std::string reason = failed->GetFailureReason();
    SupportLog("extraction of %s failed: error %d %s%s%s", failed->archivePath.c_str(), code, entry.c_str(),
               reason.empty() ? "" : ": ", reason.c_str());
    SetControlText("ProgressDesc", UnzipErrorText(code, entry).c_str());
    ShowTaskbarState(TaskbarState::Error);
    NoticeWhileAway(PlayerText(TextId::UnzipFailedNotice), UnzipErrorText(code, entry), true);
    RestoreFromTray();
    // The player is not left before a line of text: each error offers the
    // one way on that can work, and declining ends the program. A question
    // ended by a quit under way adds nothing.
    const UINT answer = AskUserAnswer(WithLogNote(UnzipErrorQuestion(code, entry)).c_str(), true);
    // 1 takes the way on, 2 declines and ends the program, and 0 means a quit is already under
    // way, so no second one is posted.
    if (answer != 1) {
        if (answer == 2)
            PostQuitMessage(0);
        return;
    }
    switch (UnzipErrorKindOf(code)) {
    case UnzipErrorKind::Space:
        // Starts over with a new state and the same two paths; nothing of the failed run's
        // counters is carried along.
        StartUnzip(failed->archivePath.c_str(), failed->targetDir.c_str());
        break;
    case UnzipErrorKind::Damaged: {
        // Extracting the same bytes again would fail the same way.
        remove(failed->archivePath.c_str());
        StageInput resume;
        resume.resumeDownload = true;
        GoOnRoad(this, RoadStep::Extract, RoadOutcome::ArchiveDamaged, resume);
        break;
    }
    case UnzipErrorKind::Name:
        GoOnRoad(this, RoadStep::Extract, RoadOutcome::EntryNameRefused);
        SetTrayTip(PlayerText(TextId::TrayTipStartDownload));
        break;
    }
}

void CUnzipWnd::OnUnzipProgress()
{
    // After the end has been handled, later progress messages do nothing, so the game is not
    // launched twice.
    if (!m_unzipState || m_finishHandled)
        return;
    UnzipState& state = *m_unzipState;
    if (state.finished) {
        FinishUnzip(state);
        return;
    }
    uint64_t done = state.doneBytes;
    uint64_t total = state.totalBytes;
    // The launch waits for the worker to finish with every entry, even once
    // every counted byte is written.
    if (done < total) {
        int bar = 0;
        std::string text = UnzipProgressText(done, total, &bar);
        ShowTaskbarProgress(done, total);
        ShowProgress(bar, text);
    }
}

void CUnzipWnd::FinishUnzip(UnzipState& state)
{
    // Set before the launch and the question below, so that a progress message handled meanwhile
    // returns early.
    m_finishHandled = true;
    ShowTaskbarState(TaskbarState::None);
    const FinishOutcome outcome = FinishInstallation(state, true);
    if (!outcome.record.empty())
        SupportLog("no record of the installation: %s", outcome.record.c_str());
    if (outcome.program.empty()) {
        ShowProgress(100, UnzipNoStartProgramText());
        NoticeWhileAway(PlayerText(TextId::UnzipDoneNotice), UnzipNoStartProgramText(), true);
        return;
    }
    const intptr_t started = outcome.started;
    const bool shortcuts = outcome.shortcuts;
    // Values up to 32 count as a failed start, as with ShellExecute; 33 and above go on to the
    // quit below.
    if (started <= 32) {
        std::string text = UnzipLaunchFailedText(started);
        if (!shortcuts)
            text += "\n" + UnzipNoShortcutText();
        SupportLog("the game could not be started (%d): %s", static_cast<int>(started),
                   outcome.program.c_str());
        ShowProgress(100, WithLogNote(text));
        NoticeWhileAway(PlayerText(TextId::UnzipDoneNotice), text, true);
        return;
    }
    NoticeWhileAway(PlayerText(TextId::InstallDoneNotice), PlayerText(TextId::GameStarting), false);
    if (!shortcuts) {
        // The game runs; the player must learn where to start it next time.
        ShowProgress(100, UnzipNoShortcutText());
        // Any answer but 0 falls through to the quit: the game is running by now.
        if (AskUserAnswer(UnzipNoShortcutText().c_str(), false) == 0)
            return;  // the program is quitting already
    }
    PostQuitMessage(0);
}

void CUnzipWnd::ShowProgress(int bar, const std::string& text)
{
    if (auto* progress = dynamic_cast<CProgressUI*>(m_PaintManager.FindControl("Progress")))
        progress->SetValue(bar);
    SetControlText("ProgressDesc", text.c_str());
}
