// The DownloadWnd stage window.
#pragma once

#include "BaseWnd.h"

class CDownloadWnd : public CBaseWnd {
 public:
  CDownloadWnd();
  ~CDownloadWnd() override;

 protected:
  const char* GetWindowClassName() const override { return "DownloadWnd"; }
  CDuiString GetSkinFile() override { return "DownloadWnd.xml"; }
};
