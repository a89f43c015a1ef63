// The engine's request for a package archive, the same for the download
// window and the quiet install.
#pragma once

#include <cstdint>
#include <string>

#include "DownloadEngine.h"

struct VerifiedManifest;

// With a signed manifest: every mirror it lists (by priority; packageUrl
// first only when it is one of them), its size, and its piece hashes, so the
// engine completes only a download whose every piece matched. Without one:
// packageUrl alone, packageSize (-1: not known) and no piece checks. Both go
// through the system's proxy and trust the certificates the package query
// trusts. Target and callback
// are the caller's.
DownloadRequest PackageDownloadRequest(const std::string& packageUrl, int64_t packageSize,
                                       const VerifiedManifest* manifest);
