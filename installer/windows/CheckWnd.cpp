#include "CheckWnd.h"

#include <cstdio>

#include "CheckWorker.h"
#include "Manifest.h"
#include "PackageTrust.h"
#include "PlayerText.h"
#include "RepairWorker.h"
#include "Shell.h"
#include "Stages.h"
#include "SupportLog.h"
#include "UnzipWorker.h"

namespace {
constexpr UINT_PTR kWaitingTimer = 0;
constexpr UINT kWaitingPeriodMs = 1000;
constexpr UINT_PTR kRepairTimer = 1;
constexpr UINT kRepairPeriodMs = 200;
}  // namespace

CCheckWnd::CCheckWnd() = default;
CCheckWnd::~CCheckWnd() = default;

LRESULT CCheckWnd::OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled)
{
    KillTimer(GetHWND(), kWaitingTimer);
    KillTimer(GetHWND(), kRepairTimer);
    if (m_repairState)
        m_repairState->check.stop = true;
    return CBaseWnd::OnDestroy(uMsg, wParam, lParam, bHandled);
}

LRESULT CCheckWnd::OnCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled)
{
    LRESULT result = CBaseWnd::OnCreate(uMsg, wParam, lParam, bHandled);
    SetTimer(GetHWND(), kWaitingTimer, kWaitingPeriodMs, nullptr);
    return result;
}

void CCheckWnd::StartCheck(const char* archivePath, const char* expectedDigest, bool bAfterDownload)
{
    if (!archivePath || !expectedDigest)
        return;
    auto state = std::make_shared<CheckState>();
    state->archivePath = archivePath;
    state->expectedDigest = expectedDigest;
    state->manifest = manifest;
    state->piecesVerified = manifest && bAfterDownload;
    HWND hWnd = GetHWND();
    state->post = [hWnd](uintptr_t match) { PostMessageA(hWnd, WM_CHECK_RESULT, match, 0); };
    m_checkState = state;
    afterDownload = bAfterDownload;
    // Only now is it known which check runs (the manifest's or the MD5): the
    // text the timer kept while no check ran says nothing of this one.
    dotPhase = 0;
    SetControlText("Tips", CheckWaitingText(dotPhase++, manifest != nullptr));
    if (state->piecesVerified)
        CheckWorker(state);  // nothing to read: the result is posted at once
    else
        StartCheckThread(state);
}

LRESULT CCheckWnd::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled)
{
    if (uMsg == WM_TIMER && wParam == kRepairTimer) {
        bHandled = TRUE;
        ShowRepairProgress();
        return 0;
    }
    if (uMsg == WM_REPAIR_PROGRESS) {
        bHandled = TRUE;
        OnRepairProgress();
        return 0;
    }
    if (uMsg == WM_TIMER) {
        bHandled = TRUE;
        if (m_repairRoad)
            return 0;  // the repair's own texts stay
        dotPhase %= 3;
        SetControlText("Tips", CheckWaitingText(dotPhase, manifest != nullptr));
        ++dotPhase;
        return 0;
    }
    if (uMsg == WM_CHECK_RESULT) {
        bHandled = TRUE;
        OnCheckResult(wParam != 0);
        return 0;
    }
    bHandled = FALSE;
    return 0;
}

void CCheckWnd::OnCheckResult(bool match)
{
    DismissAsk();
    const bool withManifest = m_checkState && m_checkState->manifest;
    SupportLog("%s of %s: %s", withManifest ? "pieces" : "MD5",
               m_checkState ? m_checkState->archivePath.c_str() : "",
               m_checkState && m_checkState->piecesVerified ? "matched as they were downloaded"
               : match                                      ? "matches"
                                                            : "does not match");
    if (match) {
        StageInput unzip;
        unzip.archivePath = m_checkState ? m_checkState->archivePath : std::string();
        unzip.installDir = installDir;
        unzip.manifest = m_checkState ? m_checkState->manifest : nullptr;
        GoOnRoad(this, RoadStep::Check, RoadOutcome::Done, unzip);
        return;
    }
    if (afterDownload) {
        // Hidden while the question is open; whatever the answer, this stage is done.
        ShowWindow(false, false);
        NoticeWhileAway(PlayerText(TextId::CheckFailedNotice), PlayerText(TextId::ArchiveOutdated), true);
        RestoreFromTray();
        if (AskUser(WithLogNote(PlayerText(TextId::ArchiveOutdatedQuestion)).c_str(), true)) {
            if (m_checkState)
                remove(m_checkState->archivePath.c_str());
            GoOnRoad(this, RoadStep::Check, RoadOutcome::ArchiveMismatch);
            SetTrayTip(PlayerText(TextId::TrayTipStartDownload));
        } else {
            PostQuitMessage(0);
        }
        return;
    }
    StageInput resume;
    resume.resumeDownload = true;
    GoOnRoad(this, RoadStep::Check, RoadOutcome::ArchiveStale, resume);
}

// ---- repair and update ----

void CCheckWnd::StartRepair(const std::string& packageUrl, std::shared_ptr<const VerifiedManifest> installed,
                            bool update)
{
    if (!manifest || !installed || m_repairState)
        return;
    auto state = std::make_shared<RepairState>();
    state->dir = installDir;
    state->packageUrl = packageUrl;
    state->offered = manifest;
    state->installed = std::move(installed);
    state->update = update;
    HWND hWnd = GetHWND();
    state->post = [hWnd] { PostMessageA(hWnd, WM_REPAIR_PROGRESS, 0, 0); };
    m_repairState = state;
    m_repairRoad = true;
    SetControlVisible("ProgressBack", true);
    SetControlVisible("Progress", true);
    ShowRepairProgress();
    SetTimer(GetHWND(), kRepairTimer, kRepairPeriodMs, nullptr);
    StartRepairThread(state);
}

void CCheckWnd::ShowRepairProgress()
{
    if (!m_repairState)
        return;
    const RepairState& state = *m_repairState;
    const bool fetching = state.step.load() != static_cast<int>(RepairStep::Checking);
    const uint64_t done = fetching ? state.fetchedBytes.load() : state.check.doneBytes.load();
    const uint64_t total = fetching ? state.fetchBytes.load() : state.check.totalBytes.load();
    const uint64_t perMille = total ? (done < total ? done : total) * 1000 / total : 0;
    char percent[32];
    snprintf(percent, sizeof percent, "%.1f", static_cast<double>(perMille) / 10.0);
    const std::string text = PlayerText(!fetching      ? TextId::RepairCheckingFiles
                                        : state.update ? TextId::UpdateFetchingFiles
                                                       : TextId::RepairFetchingFiles,
                                        {percent});
    SetControlText("Tips", text.c_str());
    if (auto* progress = dynamic_cast<CProgressUI*>(m_PaintManager.FindControl("Progress")))
        progress->SetValue(static_cast<int>(perMille / 10));
    ShowTaskbarProgress(done, total);
}

void CCheckWnd::ConfirmClose()
{
    const std::shared_ptr<RepairState> running = m_repairState;
    if (AskCloseProgram() && running)
        running->check.stop = true;  // every file stays old or new; the next run finishes the job
}

void CCheckWnd::OnRepairProgress()
{
    if (!m_repairState)
        return;
    if (m_repairState->step.load() != static_cast<int>(RepairStep::Finished)) {
        ShowRepairProgress();
        return;
    }
    const std::shared_ptr<RepairState> state = std::move(m_repairState);
    KillTimer(GetHWND(), kRepairTimer);
    DismissAsk();
    ShowTaskbarState(TaskbarState::None);
    const RepairState::Result result = state->TakeResult();
    if (state->check.stop)
        return;  // the program is quitting
    if (!result.done) {
        const std::string words = WindowSentence(result.words);
        SetControlText("Tips", words.c_str());
        NoticeWhileAway(PlayerText(state->update ? TextId::UpdateFailedNotice : TextId::RepairFailedNotice),
                        words, true);
        RestoreFromTray();
        AskUser(WithLogNote(words).c_str(), false);
        SetControlVisible("ProgressBack", false);
        SetControlVisible("Progress", false);
        m_repairRoad = false;
        GoOnRoad(this, RoadStep::Repair, result.outcome);
        SetTrayTip(PlayerText(TextId::TrayTipStartDownload));
        return;
    }
    const std::string words = RepairResultText(state->update, manifest ? manifest->manifest.version : "",
                                               result.replaced, result.removed);
    SetControlText("Tips", words.c_str());
    NoticeWhileAway(PlayerText(state->update ? TextId::UpdateDoneNotice : TextId::RepairDoneNotice), words,
                    false);
    RestoreFromTray();
    if (AskUserAnswer(words.c_str(), false) == 0)
        return;  // the program is quitting already
    // The game starts as after an installation: the same end of the road,
    // with nothing extracted and the record already kept.
    const FinishOutcome outcome = FinishRepairedGame(state->dir, state->offered->manifest, true);
    std::string trouble;
    if (outcome.program.empty())
        trouble = UnzipNoStartProgramText();
    else if (outcome.started <= 32)
        trouble = UnzipLaunchFailedText(outcome.started);
    if (!outcome.program.empty() && !outcome.shortcuts)
        trouble += (trouble.empty() ? "" : "\n") + UnzipNoShortcutText();
    if (!trouble.empty()) {
        SupportLog("after the %s: %s", state->update ? "update" : "repair", trouble.c_str());
        SetControlText("Tips", trouble.c_str());
        if (AskUserAnswer(WithLogNote(trouble).c_str(), false) == 0)
            return;
        if (outcome.program.empty() || outcome.started <= 32)
            return;  // the window stays and says why the game did not start
    }
    PostQuitMessage(0);
}

std::string RepairResultText(bool update, const std::string& version, size_t replaced, size_t removed)
{
    if (update)
        return PlayerText(TextId::UpdateDone, {version, std::to_string(replaced), std::to_string(removed)});
    if (replaced == 0 && removed == 0)
        return PlayerText(TextId::RepairFoundNothing);
    return PlayerText(TextId::RepairDone, {std::to_string(replaced)});
}
