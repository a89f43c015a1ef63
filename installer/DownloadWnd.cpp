#include "DownloadWnd.h"

CDownloadWnd::CDownloadWnd() = default;
CDownloadWnd::~CDownloadWnd() = default;
