#include "CheckWnd.h"

#include <cstdio>

#include "CheckWorker.h"
#include "Shell.h"
#include "Stages.h"
#include "SupportLog.h"

namespace {
constexpr UINT_PTR kWaitingTimer = 0;
constexpr UINT kWaitingPeriodMs = 1000;
}  // namespace

CCheckWnd::CCheckWnd() = default;
CCheckWnd::~CCheckWnd() = default;

LRESULT CCheckWnd::OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled)
{
    KillTimer(GetHWND(), kWaitingTimer);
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
    // Both conditions are needed: a fresh download without a manifest had no piece checks, so its
    // MD5 must still be computed from the file.
    state->piecesVerified = manifest && bAfterDownload;
    HWND hWnd = GetHWND();
    // The handle is captured by value and not the window object, so a late result does not touch a
    // destroyed object. Because the message is queued, OnCheckResult runs only after StartCheck
    // has returned, even when CheckWorker is called directly below.
    state->post = [hWnd](uintptr_t match) { PostMessageA(hWnd, WM_CHECK_RESULT, match, 0); };
    m_checkState = state;
    afterDownload = bAfterDownload;
    if (state->piecesVerified)
        CheckWorker(state);  // nothing to read: the result is posted at once
    else
        StartCheckThread(state);
}

LRESULT CCheckWnd::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled)
{
    if (uMsg == WM_TIMER) {
        bHandled = TRUE;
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
    // Taken from the state of the check that ran, because the window's own manifest field belongs
    // to the next check.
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
        GoToStage(this, Stage::Unzip, unzip);
        return;
    }
    if (afterDownload) {
        // Hidden while the question is open; whatever the answer, this stage is done.
        ShowWindow(false, false);
        NoticeWhileAway("校验失败", "你当前的客户端版本不是最新版本，需要重新下载", true);
        RestoreFromTray();
        if (AskUser(WithLogNote("你当前的客户端版本不是最新版本，需要重新下载，你确定要这么做吗？").c_str(),
                    true)) {
            // The archive has to go before the directory choice: PrepareDownload sends a file it
            // finds at that path to the check instead of downloading it, so the same mismatch
            // would come back.
            if (m_checkState)
                remove(m_checkState->archivePath.c_str());
            GoToStage(this, Stage::Directory);
            SetTrayTip("点击开始下载");
        } else {
            PostQuitMessage(0);
        }
        return;
    }
    // This archive was found in place, not just downloaded, so it is kept, nobody is asked, and
    // the download stage is told to resume.
    StageInput resume;
    resume.resumeDownload = true;
    GoToStage(this, Stage::Download, resume);
}
