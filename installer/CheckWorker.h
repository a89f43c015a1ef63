// The verification worker: compares the package archive's MD5 digest with the
// expected one on a thread of its own and reports the result to the
// verification window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Set before the worker starts and not changed while it runs.
struct CheckState {
    std::string archivePath;
    std::string expectedDigest;  // 32 hexadecimal digits, in either letter case
    // Posts WM_CHECK_RESULT to the verification window with the word parameter
    // 1 (match) or 0 (no match); a failed post is ignored.
    std::function<void(uintptr_t match)> post;
};

// True when the computed digest is not empty and names the same digest as the
// expected one: the same hexadecimal digits, whatever their letter case.
bool DigestMatches(const std::string& computed, const std::string& expected);

// Computes the archive's digest and posts the result.
void CheckWorker(std::shared_ptr<const CheckState> state);

// Starts CheckWorker on a new detached thread.
void StartCheckThread(std::shared_ptr<const CheckState> state);

// The waiting text of an animation phase 0, 1 or 2 (one, two, three dots).
const char* CheckWaitingText(int phase);
