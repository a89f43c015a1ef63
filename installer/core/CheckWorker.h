// The verification worker: checks the package archive on a thread of its own
// and reports the result to the verification window. A package with a signed
// manifest is checked piece by piece against it; one without, by its MD5.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct VerifiedManifest;

// Set before the worker starts and not changed while it runs.
struct CheckState {
    std::string archivePath;
    std::string expectedDigest;  // 32 hexadecimal digits, in either letter case
    // The signed manifest of the package, or null for the MD5 road.
    std::shared_ptr<const VerifiedManifest> manifest;
    // The archive has just been downloaded with the manifest's piece checks:
    // the engine completes such a download only when every piece matched the
    // signed hashes, so the file is not read again.
    bool piecesVerified = false;
    // Posts WM_CHECK_RESULT to the verification window with the word parameter
    // 1 (match) or 0 (no match); a failed post is ignored.
    std::function<void(uintptr_t match)> post;
};

// True when the computed digest is not empty and names the same digest as the
// expected one: the same hexadecimal digits, whatever their letter case.
bool DigestMatches(const std::string& computed, const std::string& expected);

// Checks the archive (pieces or MD5) and posts the result.
void CheckWorker(std::shared_ptr<const CheckState> state);

// Starts CheckWorker on a new detached thread.
void StartCheckThread(std::shared_ptr<const CheckState> state);

// The waiting text of an animation phase 0, 1 or 2 (one, two, three dots);
// withManifest: the check against the signed manifest.
const char* CheckWaitingText(int phase, bool withManifest = false);
