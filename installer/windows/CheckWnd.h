// The verification stage: checks the package archive against its signed
// manifest (or, for an unsigned package, its MD5 digest) on a worker thread and hands the archive on to extraction, to the download,
// or back to the directory choice.
#pragma once

#include <memory>
#include <string>

#include "BaseWnd.h"

struct CheckState;
struct RepairState;
struct VerifiedManifest;

// Result of a check: wParam 1 = the archive matches, 0 = it does not.
constexpr UINT WM_CHECK_RESULT = WM_USER + 3;
// The repair worker moved to its next step, or finished.
constexpr UINT WM_REPAIR_PROGRESS = WM_USER + 7;

// The notice at the end of a repair or an update.
std::string RepairResultText(bool update, const std::string& version, size_t replaced, size_t removed);

class CCheckWnd : public CBaseWnd
{
public:
    CCheckWnd();
    ~CCheckWnd() override;

    LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    LRESULT OnCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;

    // Starts checking archivePath against `manifest`, or without one against
    // expectedDigest; the caller has shown this window. afterDownload: the
    // archive has just been downloaded (with a manifest: every piece already
    // matched, so the file is not read again). A null argument does nothing.
    void StartCheck(const char* archivePath, const char* expectedDigest, bool afterDownload);
    // Checks the installed game in installDir against `manifest` (the offered
    // version) and repairs it, or updates it from the `installed` version,
    // fetching only what is damaged or changed; then starts the game.
    void StartRepair(const std::string& packageUrl, std::shared_ptr<const VerifiedManifest> installed,
                     bool update);
    bool IsRepairRunning() const { return m_repairState != nullptr; }

    int dotPhase = 0;                                  // animation step of the waiting text
    bool afterDownload = false;                        // the running check follows a completed download
    std::string installDir;                            // where a matching archive is extracted
    std::shared_ptr<const VerifiedManifest> manifest;  // of the next check; null: the MD5 road

    // The control of that name in this window, or null.
    CControlUI* GetControl(const char* name) const { return m_PaintManager.FindControl(name); }

protected:
    const char* GetWindowClassName() const override { return "CheckWnd"; }
    CDuiString GetSkinFile() override { return "CheckWnd.xml"; }

    void ConfirmClose() override;

private:
    void OnCheckResult(bool match);
    void ShowRepairProgress();
    void OnRepairProgress();

    std::shared_ptr<CheckState> m_checkState;
    std::shared_ptr<RepairState> m_repairState;
    bool m_repairRoad = false;  // the window shows a repair (running or ended), not an archive's check
};
