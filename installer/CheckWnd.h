// The CheckWnd stage window.
#pragma once

#include "BaseWnd.h"

class CCheckWnd : public CBaseWnd {
 public:
  CCheckWnd();
  ~CCheckWnd() override;

 protected:
  const char* GetWindowClassName() const override { return "CheckWnd"; }
  CDuiString GetSkinFile() override { return "CheckWnd.xml"; }
};
