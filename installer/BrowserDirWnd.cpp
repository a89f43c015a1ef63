#include "BrowserDirWnd.h"

CBrowserDirWnd::CBrowserDirWnd() = default;
CBrowserDirWnd::~CBrowserDirWnd() = default;
