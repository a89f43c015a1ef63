/*
 * Adapts two Windows drive functions to the callers' strings and 64-bit counts, writing results
 * only on success.
 */
#include "Drives.h"

#include <shlwapi.h>

#include <vector>

bool PathStripToRootA(std::string& path)
{
    if (path.empty())
        return false;
    // The system function cuts the text in place, so it works on a zero-terminated copy.
    // "C:/Games/x" becomes "C:\Games\x" and then "C:\", while a failure leaves `path` untouched.
    std::vector<char> buffer(path.begin(), path.end());
    buffer.push_back('\0');
    for (char& c : buffer)
        if (c == '/')
            c = '\\';
    if (!::PathStripToRootA(buffer.data()))
        return false;
    path = buffer.data();
    return true;
}

bool GetDiskFreeSpaceExA(const char* directory, uint64_t* freeBytesAvailable, uint64_t* totalBytes,
                         uint64_t* totalFreeBytes)
{
    ULARGE_INTEGER available{}, total{}, free{};
    if (!directory || !::GetDiskFreeSpaceExA(directory, &available, &total, &free))
        return false;
    if (freeBytesAvailable)
        *freeBytesAvailable = available.QuadPart;
    if (totalBytes)
        *totalBytes = total.QuadPart;
    if (totalFreeBytes)
        *totalFreeBytes = free.QuadPart;
    return true;
}
