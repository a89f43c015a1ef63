// The directory and version choice: the first stage. It offers the package
// variants of the package information, remembers the install directory and
// the variant in the settings file, checks the directory and the free space,
// and hands the chosen package to the download stage.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BaseWnd.h"
#include "PackageInfo.h"
#include "Stages.h"

// The package query is done: sent to the window by the query's thread.
constexpr UINT WM_PACKAGE_INFO = WM_USER + 5;
// The chosen variant's manifest is checked: sent by the check's thread.
constexpr UINT WM_PACKAGE_TRUST = WM_USER + 6;

// Texts of the package query's progress and failure (Info).
const char* PackageInfoWaitingText();
const char* PackageInfoFailedText();
// Info while the chosen variant's signed manifest is fetched and checked.
const char* PackageTrustWaitingText();
const char* PackageInfoCertificateText();  // the package service's certificate was refused

// The answer of one package query, shared by the query's thread and the window.
struct PackageQueryState;
// The answer of one manifest check, shared by the check's thread and the window.
struct PackageTrustState;
struct FolderCheck;

class CBrowserDirWnd : public CBaseWnd
{
public:
    CBrowserDirWnd();
    ~CBrowserDirWnd() override;

    // Shows the window's remembered settings and starts the package query;
    // the variants are filled in when its answer arrives (WM_PACKAGE_INFO).
    void InitWindow() override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    void OnNotify(TNotifyUI& msg) override;
    LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;

    // The package query runs on a thread of its own, so the window is painted
    // and answers while a slow service is waited for. Start is refused until
    // the answer is there; after a failed query Start asks again.
    void StartPackageQuery();
    bool IsQueryRunning() const { return m_query != nullptr; }
    // Start has been accepted and the chosen variant's manifest is being
    // fetched and checked; Start is refused meanwhile.
    bool IsTrustCheckRunning() const { return m_trust != nullptr; }

    // Shows the free space of the drive of path in LeftSpace; true when the
    // path lies on a fixed drive whose free space could be read.
    bool UpdateLeftSpace(const char* path);
    // Fills Info and NeedSpace for the variant at that position.
    void ShowPackageInfo(int position);
    // The Start button.
    void OnStart();
    // The root (mount point) that holds path, or "" (a relative path has none).
    static std::string GetRootPath(const char* path);

    // Where the drive's free byte count (the bytes the running user may
    // still use) comes from; tests put a figure of their own here. Returns
    // false when it cannot be read.
    using FreeSpaceSource = bool (*)(const char* root, uint64_t* freeBytes);
    static void SetFreeSpaceSource(FreeSpaceSource source);

    std::vector<PackageVariant> variants;  // of the last answer; the first kMaxVariants are offered
    int32_t selectedVariant = 0;

    // The control of that name in this window, or null.
    CControlUI* GetControl(const char* name) const { return m_PaintManager.FindControl(name); }

protected:
    const char* GetWindowClassName() const override { return "BrowserDirWnd"; }
    CDuiString GetSkinFile() override { return "BrowserDirWnd.xml"; }

private:
    // Asks what the folder's verdict asks (creates a missing folder); false:
    // the choice stays as it is.
    bool ConfirmFolder(const FolderCheck& check);
    // Compares the folder's record with the verified manifest and offers
    // the repair or the update; false: nothing of this package is there.
    bool OfferRepair(const StageInput& download);
    void OnBrowseFolder();
    void OnPackageInfo();
    void OnPackageTrust();
    void OfferVariants();
    // Selects the option at that position and shows its figures.
    void SelectVariant(int position);
    // The position of the offered variant that the folder in the folder box
    // holds (its record names it), or -1.
    int InstalledVariantPosition() const;
    // A folder holding one of the variants on offer has it chosen.
    void PreselectInstalledVariant();
    // The variant at that position, or null.
    const PackageVariant* Variant(int position) const;

    std::shared_ptr<PackageQueryState> m_query;  // the query under way, or null
    std::shared_ptr<PackageTrustState> m_trust;  // the manifest check under way, or null
};
