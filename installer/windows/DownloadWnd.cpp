#include "DownloadWnd.h"

#include <atomic>
#include <chrono>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "DownloadEngine.h"
#include "FileSystem.h"
#include "InstallRecord.h"
#include "PackageDownload.h"
#include "PlayerText.h"
#include "Profile.h"
#include "ResumeRecord.h"
#include "Shell.h"
#include "SpeedLimit.h"
#include "Stages.h"
#include "SupportLog.h"
#include "SupportUtils.h"
#include "Tick.h"

namespace {

constexpr UINT_PTR kContinueTimer = 1;
constexpr UINT kContinuePollMs = 100;
// While another installer writes the archive, its folder is looked at this
// often to learn whether that installer finished.
constexpr UINT_PTR kElsewhereTimer = 2;
constexpr UINT kElsewherePollMs = 1000;
constexpr uint32_t kStopWaitMs = 3000;
// The settings file's section (the directory window's too) and the limit's
// key: bytes per second, 0 or missing for none.
constexpr char kSettingsSection[] = "UserData";
constexpr char kSpeedLimitKey[] = "SpeedLimit";

// The engine's thread may still report while the program shuts down, so the
// snapshot and its lock live for the whole process and are never destroyed.
struct SnapshotSlot {
    std::mutex lock;
    ProgressSnapshot snapshot;
};
SnapshotSlot& Slot()
{
    static SnapshotSlot* slot = new SnapshotSlot;
    return *slot;
}

// The window the reports go to; set by StartDownload.
std::atomic<HWND> g_hProgressWnd{nullptr};

template <size_t N, typename... Args>
std::string Format(const char (&format)[N], Args... args)
{
    char text[256];
    snprintf(text, sizeof text, format, args...);
    return text;
}

// The words "the archive's size could not be found" belong to a download
// whose size nothing gave: neither the package information nor a mirror.
// A failure of the download's own file (another copy writing it, the disk)
// says nothing of the size and has its own words.
bool SizeWasNotHad(const ProgressSnapshot& snapshot, bool sizeGiven)
{
    if (sizeGiven || snapshot.totalSize != -1)
        return false;
    switch (snapshot.reason) {
    case Reason::TargetBusy:
    case Reason::CannotWrite:
    case Reason::Permission:
    case Reason::NoSpace:
    case Reason::DataFileChanged:
        return false;
    default:
        return true;
    }
}

}  // namespace

CDownloadWnd::CDownloadWnd() = default;

CDownloadWnd::~CDownloadWnd()
{
    if (!IsAllTasksDone()) {
        StopDownloadTask(archivePath);
        uint32_t start = GetTickCount();
        while (!IsAllTasksDone() && TickElapsed(GetTickCount(), start) < kStopWaitMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

LRESULT CDownloadWnd::OnCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled)
{
    LRESULT result = CBaseWnd::OnCreate(uMsg, wParam, lParam, bHandled);
    LoadSpeedLimit();
    return result;
}

void CDownloadWnd::LoadSpeedLimit()
{
    char value[64];
    GetPrivateProfileStringA(kSettingsSection, kSpeedLimitKey, "0", value, sizeof value,
                             GetSettingsFilePath().c_str());
    // A value that is not a rate (edited by hand) is no limit.
    m_speedLimit = ParseRate(value).value_or(0);
    SetControlText("SpeedLimitBtn", SpeedLimitCaption(m_speedLimit).c_str());
}

void CDownloadWnd::ChangeSpeedLimit()
{
    m_speedLimit = NextSpeedLimit(m_speedLimit);
    SetControlText("SpeedLimitBtn", SpeedLimitCaption(m_speedLimit).c_str());
    WritePrivateProfileStringA(kSettingsSection, kSpeedLimitKey, std::to_string(m_speedLimit).c_str(),
                               GetSettingsFilePath().c_str());
    // A download under way takes it now; otherwise the next start does.
    const bool running = !archivePath.empty() && SetDownloadSpeedLimit(archivePath, m_speedLimit) == 0;
    SupportLog("speed limit %s%s", m_speedLimit > 0 ? FormatRate(m_speedLimit).c_str() : "off",
               running ? ", applied to the running download" : "");
}

ProgressSnapshot CDownloadWnd::ReadSnapshot()
{
    std::lock_guard<std::mutex> guard(Slot().lock);
    return Slot().snapshot;
}

void CDownloadWnd::PrepareDownload(const char* name, const char* directory, const char* url, const char* md5)
{
    if (!name || !directory || !url || !md5)
        return;
    packageName = name;
    installDir = directory;
    packageUrl = url;
    packageMd5 = md5;
    archivePath = installDir + packageName + ".zip";
    LoadSpeedLimit();
    if (FileExists(archivePath)) {
        GoOnRoad(this, RoadStep::Download, RoadOutcome::ArchiveOnDisk, CheckInput(false));
        return;
    }
    StartDownload();
}

void CDownloadWnd::StartDownload()
{
    g_hProgressWnd = GetHWND();
    DownloadRequest request = PackageDownloadRequest(packageUrl, packageSize, manifest.get());
    request.targetPath = archivePath;
    request.callback = OnDownloadProgress;
    request.speedLimit = m_speedLimit;
    SupportLog("download %s from %d mirror(s)%s to %s", ScrubAddresses(request.urls.front()).c_str(),
               static_cast<int>(request.urls.size()), manifest ? " with piece checks" : "",
               archivePath.c_str());
    StartDownloadTask(request);
}

void CDownloadWnd::OnDownloadProgress(const DownloadProgress* report)
{
    HWND target = g_hProgressWnd;
    if (!report || !target || !IsWindow(target))
        return;
    SnapshotSlot& slot = Slot();
    // Ended carries nothing the window shows; kept out of the snapshot, it
    // cannot overwrite the reason of the Stopped or Failed report before that
    // report's message is handled.
    if (report->status != Ended) {
        std::lock_guard<std::mutex> guard(slot.lock);
        slot.snapshot.speed = report->speed;
        slot.snapshot.appliedLimit = report->appliedLimit;
        slot.snapshot.leftSize = report->leftSize;
        slot.snapshot.totalSize = report->totalSize;
        slot.snapshot.percent = report->percent;
        slot.snapshot.status = report->status;
        slot.snapshot.reason = report->reason;
        slot.snapshot.detail = report->detail;
        slot.snapshot.text = report->text;
    }
    PostMessageA(target, WM_DOWNLOAD_PROGRESS, static_cast<WPARAM>(report->status),
                 reinterpret_cast<LPARAM>(&slot.snapshot));
}

LRESULT CDownloadWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    // Pausing or continuing is what this window is for: the first Tab goes
    // there rather than to the top bar's buttons that the layout lists first.
    if (uMsg == WM_KEYDOWN && wParam == VK_TAB && !m_PaintManager.GetFocus() &&
        !(GetKeyState(VK_SHIFT) & 0x8000)) {
        for (const char* name : {"StopBtn", "ContinueBtn"}) {
            CControlUI* action = m_PaintManager.FindControl(name);
            if (action && action->IsVisible()) {
                m_PaintManager.SetFocus(action);
                return TRUE;
            }
        }
    }
    return CBaseWnd::HandleMessage(uMsg, wParam, lParam);
}

LRESULT CDownloadWnd::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled)
{
    if (uMsg == WM_DOWNLOAD_PROGRESS) {
        bHandled = TRUE;
        if (lParam)
            OnDownloadStatus(static_cast<int32_t>(wParam));
        return 0;
    }
    if (uMsg == WM_TIMER && wParam == kContinueTimer) {
        bHandled = TRUE;
        TryPendingContinue();
        return 0;
    }
    if (uMsg == WM_TIMER && wParam == kElsewhereTimer) {
        bHandled = TRUE;
        WatchOtherInstaller();
        return 0;
    }
    bHandled = FALSE;
    return 0;
}

void CDownloadWnd::OnDownloadStatus(int32_t status)
{
    if (status == Ended) {
        TryPendingContinue();
        return;
    }
    if (status == Downloading) {
        ProgressSnapshot snapshot = ReadSnapshot();
        // Before a mirror answered there are no figures (totalSize -1).
        if (snapshot.totalSize >= 0)
            ShowProgress(snapshot.leftSize, snapshot.totalSize, snapshot.speed);
        // The engine waits as a server asked: that, rather than a speed of 0.
        const std::string note = DownloadNoteText(snapshot.reason, snapshot.detail);
        if (!note.empty())
            SetControlText("SpeedDesc", note.c_str());
        return;
    }
    if (status == Completed) {
        // The last Downloading report may be well short of the end: the bar
        // and its words show the whole download done before the check takes
        // over (a screen reader says the bar's last value).
        ProgressSnapshot snapshot = ReadSnapshot();
        if (snapshot.totalSize >= 0)
            ShowProgress(snapshot.leftSize, snapshot.totalSize, snapshot.speed);
    }
    SetTrayTip(PlayerText(TextId::TrayTipOpenInstaller));
    if (status == Failed || status == Stopped || status == Completed)
        SupportLog("download of %s: status %d %s", archivePath.c_str(), static_cast<int>(status),
                   ReadSnapshot().text.c_str());
    switch (status) {
    case Failed: {
        const ProgressSnapshot snapshot = ReadSnapshot();
        const bool sizeGiven = packageSize >= 0 || manifest;
        std::string text = PlayerText(SizeWasNotHad(snapshot, sizeGiven) ? TextId::DownloadSizeUnknown
                                                                         : TextId::DownloadFailed);
        const std::string reason = DownloadReasonText(snapshot.reason, snapshot.detail);
        if (!reason.empty())
            text = PlayerText(TextId::WordsWithReason, {text, reason});
        SetControlText("SpeedDesc", text.c_str());
        OfferContinue();
        if (snapshot.reason == Reason::TargetBusy) {
            // Another installer writes the archive: once it is done with it,
            // nothing is left to continue here.
            SetTimer(GetHWND(), kElsewhereTimer, kElsewherePollMs, nullptr);
            WatchOtherInstaller();
        }
        ShowTaskbarState(TaskbarState::Error);
        NoticeWhileAway(PlayerText(TextId::DownloadFailed),
                        PlayerText(TextId::PackageNotice, {packageName, text}), true);
        break;
    }
    case Completed:
        ShowTaskbarState(TaskbarState::None);
        NoticeWhileAway(PlayerText(TextId::DownloadDoneNotice),
                        PlayerText(TextId::DownloadDoneChecking, {packageName}), false);
        DismissAsk();
        GoOnRoad(this, RoadStep::Download, RoadOutcome::Done, CheckInput(true));
        break;
    case Stopped: {
        OfferContinue();
        ShowTaskbarState(TaskbarState::Paused);
        std::string text = PlayerText(TextId::DownloadPaused);
        const ProgressSnapshot snapshot = ReadSnapshot();
        const std::string reason = DownloadReasonText(snapshot.reason, snapshot.detail);
        if (!reason.empty())
            text = PlayerText(TextId::WordsWithReason, {text, reason});
        SetControlText("SpeedDesc", text.c_str());
        break;
    }
    default:
        break;
    }
}

void CDownloadWnd::OfferContinue()
{
    SetControlVisible("StopBtn", false);
    SetControlVisible("ContinueBtn", true);
}

void CDownloadWnd::ShowProgress(uint64_t leftSize, int64_t totalSize, double speed)
{
    uint64_t total = totalSize == 0 ? 1 : static_cast<uint64_t>(totalSize);
    uint64_t done = total - leftSize;
    uint64_t perMille = done * 1000 / total;
    double percent = static_cast<double>(perMille) / 10.0;
    if (auto* progress = dynamic_cast<CProgressUI*>(m_PaintManager.FindControl("Progress")))
        progress->SetValue(static_cast<int>(percent));
    ShowTaskbarProgress(done, total);
    const std::string percentText = Format("%.1f", percent);
    SetControlText("ProgressDesc", PlayerText(TextId::DownloadProgress,
                                              {packageName, SizeToText(done), SizeToText(total), percentText})
                                       .c_str());

    uint32_t bytesPerSecond = static_cast<uint32_t>(static_cast<int64_t>(speed));
    std::string speedText = FormatSpeed(bytesPerSecond);
    if (bytesPerSecond == 0) {
        // Nothing arrives (a stalled mirror): the time left cannot be told.
        SetControlText("SpeedDesc", PlayerText(TextId::DownloadSpeedTimeUnknown, {speedText}).c_str());
    } else {
        const uint64_t seconds = static_cast<uint64_t>(static_cast<double>(leftSize) / speed);
        const std::string timeLeft = Format("%02" PRIu64 ":%02" PRIu64 ":%02" PRIu64, seconds / 3600,
                                            (seconds / 60) % 60, seconds % 60);
        SetControlText("SpeedDesc", PlayerText(TextId::DownloadSpeedTimeLeft, {speedText, timeLeft}).c_str());
    }
    SetTrayTip(PlayerText(TextId::DownloadTrayTip, {percentText, speedText}).c_str());
}

void CDownloadWnd::OnNotify(TNotifyUI& msg)
{
    if (msg.sType != "click" || !msg.pSender)
        return;
    const CDuiString& name = msg.pSender->GetName();
    if (name == "SpeedLimitBtn") {
        ChangeSpeedLimit();
    } else if (name == "StopBtn") {
        if (m_bContinuePending) {
            // The download has not restarted yet: back to the paused state.
            m_bContinuePending = false;
            KillTimer(GetHWND(), kContinueTimer);
            SetControlVisible("StopBtn", false);
            SetControlVisible("ContinueBtn", true);
            return;
        }
        StopDownloadTask(archivePath);
    } else if (name == "ContinueBtn") {
        KillTimer(GetHWND(), kElsewhereTimer);
        SetControlVisible("ContinueBtn", false);
        SetControlVisible("StopBtn", true);
        // The stopped task leaves the engine only after its last report; a start
        // before that would be ignored, so the press is kept until then.
        m_bContinuePending = true;
        TryPendingContinue();
    }
}

void CDownloadWnd::TryPendingContinue()
{
    if (!m_bContinuePending)
        return;
    if (GetRegisteredTaskCount() != 0) {
        SetTimer(GetHWND(), kContinueTimer, kContinuePollMs, nullptr);
        return;
    }
    m_bContinuePending = false;
    KillTimer(GetHWND(), kContinueTimer);
    StartDownload();
}

bool CDownloadWnd::DoneElsewhere() const
{
    // The other installer renamed its data file to the archive, or it
    // already installed the game and removed the archive (its record stays).
    // A data file still there is a download that may be continued, by that
    // installer or this one.
    if (archivePath.empty() || FileExists(DataFilePath(archivePath)))
        return false;
    return FileExists(archivePath) || HasInstallRecord(installDir);
}

void CDownloadWnd::WatchOtherInstaller()
{
    if (!DoneElsewhere())
        return;
    KillTimer(GetHWND(), kElsewhereTimer);
    SupportLog("download of %s: finished by another installer", archivePath.c_str());
    SetControlVisible("ContinueBtn", false);
    SetControlVisible("StopBtn", false);
    SetControlText("SpeedDesc", PlayerText(TextId::DownloadDoneElsewhere));
    ShowTaskbarState(TaskbarState::None);
}

StageInput CDownloadWnd::CheckInput(bool afterDownload) const
{
    StageInput input;
    input.archivePath = archivePath;
    input.packageMd5 = packageMd5;
    input.installDir = installDir;
    input.afterDownload = afterDownload;
    input.manifest = manifest;
    return input;
}
