// The BrowserDirWnd stage window.
#pragma once

#include "BaseWnd.h"

class CBrowserDirWnd : public CBaseWnd {
 public:
  CBrowserDirWnd();
  ~CBrowserDirWnd() override;

 protected:
  const char* GetWindowClassName() const override { return "BrowserDirWnd"; }
  CDuiString GetSkinFile() override { return "BrowserDirWnd.xml"; }
};
