/*
 * Asks Windows only for the bytes available to the caller, after refusing null arguments.
 */
#include "FreeSpace.h"

#include <windows.h>

bool GetUserFreeBytes(const char* path, uint64_t* freeBytes)
{
    ULARGE_INTEGER available{};
    if (!path || !freeBytes || !::GetDiskFreeSpaceExA(path, &available, nullptr, nullptr))
        return false;
    *freeBytes = available.QuadPart;
    return true;
}
