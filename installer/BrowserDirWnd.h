// The directory and version choice: the first stage. It offers the package
// variants of the package information, remembers the install directory and
// the variant in the settings file, checks the directory and the free space,
// and hands the chosen package to the download stage.
#pragma once

#include <cstdint>
#include <string>

#include "BaseWnd.h"
#include "PackageInfo.h"

class CBrowserDirWnd : public CBaseWnd {
 public:
  CBrowserDirWnd();
  ~CBrowserDirWnd() override;

  void InitWindow() override;
  void OnNotify(TNotifyUI& msg) override;

  // Shows the free space of the drive of path in LeftSpace; true when the
  // path lies on a fixed drive whose free space could be read.
  bool UpdateLeftSpace(const char* path);
  // Fills Info and NeedSpace for the variant at that position.
  void ShowPackageInfo(int position);
  // The Start button.
  void OnStart();
  // The root (mount point) that holds path, or "" (a relative path has none).
  static std::string GetRootPath(const char* path);

  // Where the drive's free byte count comes from; tests put a figure of
  // their own here. Returns false when it cannot be read.
  using FreeSpaceSource = bool (*)(const char* root, uint64_t* totalFreeBytes);
  static void SetFreeSpaceSource(FreeSpaceSource source);

  PackageInfoSet packageSet;
  int32_t selectedVariant = 0;

  // The control of that name in this window, or null.
  CControlUI* GetControl(const char* name) const { return m_PaintManager.FindControl(name); }

 protected:
  const char* GetWindowClassName() const override { return "BrowserDirWnd"; }
  CDuiString GetSkinFile() override { return "BrowserDirWnd.xml"; }

 private:
  void OnBrowseFolder();
};
