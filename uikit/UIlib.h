// The UI kit: window handles and messages, controls, paint manager, windows.
#pragma once

#include "UIBase.h"
#include "UIControl.h"
#include "UIManager.h"
#include "UIWindow.h"
