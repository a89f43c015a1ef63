// The download stage: runs the download engine on the package archive and
// shows its progress; stop and continue; hands the archive to verification.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "BaseWnd.h"
#include "DownloadText.h"
#include "EngineCommon.h"
#include "Stages.h"

// A report of the engine: wParam = its status, lParam = the address of the
// progress snapshot.
constexpr UINT WM_DOWNLOAD_PROGRESS = WM_USER + 1;

// The latest report of the engine, copied on the engine's thread and read on
// the main thread, each under the snapshot's lock.
struct ProgressSnapshot {
    double speed = 0;
    int64_t appliedLimit = 0;  // what the engine's connections apply of the speed limit
    uint64_t leftSize = 0;
    int64_t totalSize = 0;  // -1 (all bits set) while unknown
    double percent = 0;
    int32_t status = 0;
    Reason reason = Reason::NoReason;
    std::string detail;
    std::string text;
};

class CDownloadWnd : public CBaseWnd
{
public:
    CDownloadWnd();
    // Stops a running download and waits up to 3000 ms for the engine.
    ~CDownloadWnd() override;

    // WM_CREATE: also the speed limit kept in the settings file, on its control.
    LRESULT OnCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    void OnNotify(TNotifyUI& msg) override;

    // Takes over the chosen package: an archive already on disk goes to
    // verification, otherwise the download starts. A null argument does nothing.
    void PrepareDownload(const char* name, const char* directory, const char* url, const char* md5);
    // Starts (or resumes) the download of the package into archivePath: from
    // the manifest's mirrors with its piece checks, or from packageUrl alone.
    void StartDownload();
    // The engine's callback, on the engine's task thread.
    static void OnDownloadProgress(const DownloadProgress* report);
    // Progress bar, percentage line, speed and time-left line, tray tip.
    void ShowProgress(uint64_t leftSize, int64_t totalSize, double speed);

    // Copies the latest snapshot (main thread).
    static ProgressSnapshot ReadSnapshot();

    std::string packageName;
    std::string installDir;
    std::string archivePath;
    std::string packageUrl;
    std::string packageMd5;
    // The archive's size from the package information (its Size); -1 when
    // not known. Mirrors that offer another size are not used.
    int64_t packageSize = -1;
    // The package's signed manifest (mirrors, size, piece hashes), or null on
    // the road of unsigned packages.
    std::shared_ptr<const VerifiedManifest> manifest;

    // The player's speed limit (bytes per second, 0 = none): the settings
    // file keeps it, the next download starts with it, and a change reaches
    // a running download at once.
    int64_t GetSpeedLimit() const { return m_speedLimit; }

    // The control of that name in this window, or null.
    CControlUI* GetControl(const char* name) const { return m_PaintManager.FindControl(name); }

protected:
    const char* GetWindowClassName() const override { return "DownloadWnd"; }
    CDuiString GetSkinFile() override { return "DownloadWnd.xml"; }

private:
    void OnDownloadStatus(int32_t status);
    // What verification of this window's archive starts with.
    StageInput CheckInput(bool afterDownload) const;
    // The Continue button in place of Stop: after a pause, and after a failure
    // so that the player can try again.
    void OfferContinue();
    void TryPendingContinue();
    // Another installer held the archive (Reason::TargetBusy): whether it
    // has finished the download since, and, once it has, Continue is no
    // longer offered and the window says so.
    bool DoneElsewhere() const;
    void WatchOtherInstaller();
    // The limit from the settings file, shown on its control.
    void LoadSpeedLimit();
    // A click on the limit's control: the next rate, kept and applied.
    void ChangeSpeedLimit();

    // Continue was pressed while the stopped task was still registered; the
    // download starts as soon as the engine lets the task go.
    bool m_bContinuePending = false;
    int64_t m_speedLimit = 0;
};
