// The engine's request for a package archive, the same for the download
// window and the quiet install.
#pragma once

#include <cstdint>
#include <string>

#include "DownloadEngine.h"
#include "Repair.h"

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

// The request for a repair's or update's ranges of the archive into
// targetPath: the manifest's mirrors as above and the archive's size, only
// `ranges`, and no piece checks (a range holds parts of pieces): each range
// is handed to `check` with the data file's path once it is whole, and one
// that fails comes again from another mirror. `check` must outlive the task.
// Callback and the wait are the caller's.
DownloadRequest RepairDownloadRequest(const std::string& packageUrl, const VerifiedManifest& manifest,
                                      const ByteRanges& ranges, const std::string& targetPath,
                                      const RangeCheck& check);
