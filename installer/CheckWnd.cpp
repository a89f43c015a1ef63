#include "CheckWnd.h"

#include <cstdio>

#include "CheckWorker.h"
#include "Shell.h"
#include "Stages.h"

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
    HWND hWnd = GetHWND();
    state->post = [hWnd](uintptr_t match) { PostMessageA(hWnd, WM_CHECK_RESULT, match, 0); };
    m_checkState = state;
    afterDownload = bAfterDownload;
    StartCheckThread(state);
}

LRESULT CCheckWnd::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled)
{
    if (uMsg == WM_TIMER) {
        bHandled = TRUE;
        dotPhase %= 3;
        SetControlText("Tips", CheckWaitingText(dotPhase));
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
    if (match) {
        StageInput unzip;
        unzip.archivePath = m_checkState ? m_checkState->archivePath : std::string();
        unzip.installDir = installDir;
        GoToStage(this, Stage::Unzip, unzip);
        return;
    }
    if (afterDownload) {
        // Hidden while the question is open; whatever the answer, this stage is done.
        ShowWindow(false, false);
        NoticeWhileAway("校验失败", "你当前的客户端版本不是最新版本，需要重新下载", true);
        RestoreFromTray();
        if (AskUser("你当前的客户端版本不是最新版本，需要重新下载，你确定要这么做吗？", true)) {
            if (m_checkState)
                remove(m_checkState->archivePath.c_str());
            GoToStage(this, Stage::Directory);
            SetTrayTip("点击开始下载");
        } else {
            PostQuitMessage(0);
        }
        return;
    }
    StageInput resume;
    resume.resumeDownload = true;
    GoToStage(this, Stage::Download, resume);
}
