#include "UnzipWnd.h"

CUnzipWnd::CUnzipWnd() = default;
CUnzipWnd::~CUnzipWnd() = default;
