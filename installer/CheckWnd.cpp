#include "CheckWnd.h"

CCheckWnd::CCheckWnd() = default;
CCheckWnd::~CCheckWnd() = default;
