// The UnzipWnd stage window.
#pragma once

#include "BaseWnd.h"

class CUnzipWnd : public CBaseWnd {
 public:
  CUnzipWnd();
  ~CUnzipWnd() override;

 protected:
  const char* GetWindowClassName() const override { return "UnzipWnd"; }
  CDuiString GetSkinFile() override { return "UnzipWnd.xml"; }
};
