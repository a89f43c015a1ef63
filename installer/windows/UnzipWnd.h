// The extraction stage: unpacks the verified archive into the install
// directory with a progress bar, then starts the game, removes the archive and
// the settings file, puts the shortcut on the desktop and ends the program.
#pragma once

#include <memory>
#include <string>

#include "BaseWnd.h"

struct UnzipState;
struct VerifiedManifest;

// Extraction report: wParam 0 = progress; wParam all bits set = error, lParam
// = the error code.
constexpr UINT WM_UNZIP_PROGRESS = WM_USER + 2;

class CUnzipWnd : public CBaseWnd
{
public:
    CUnzipWnd();
    ~CUnzipWnd() override;  // a running extraction stops after its current chunk

    LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;

    // Extracts archivePath into targetDir (ends with a separator) on a worker
    // thread; the caller has shown this window. A null argument does nothing.
    void StartUnzip(const char* archivePath, const char* targetDir);
    // Shows the progress, or launches the game once everything is extracted.
    // When the archive holds no start program, or the program does not start,
    // the window stays and says so.
    void OnUnzipProgress();

    // The package's signed manifest, kept in the install folder once the game
    // is installed; null on the unsigned road.
    std::shared_ptr<const VerifiedManifest> manifest;

    // The control of that name in this window, or null.
    CControlUI* GetControl(const char* name) const { return m_PaintManager.FindControl(name); }

protected:
    const char* GetWindowClassName() const override { return "UnzipWnd"; }
    CDuiString GetSkinFile() override { return "UnzipWnd.xml"; }

private:
    // An extraction error: says what went wrong and offers the way on.
    void OnUnzipError(int code);
    // The end of the extraction: launch and clean up, or say why not.
    void FinishUnzip(UnzipState& state);
    void ShowProgress(int bar, const std::string& text);

    std::shared_ptr<UnzipState> m_unzipState;
    bool m_finishHandled = false;  // the end is handled once, whatever messages follow
};
