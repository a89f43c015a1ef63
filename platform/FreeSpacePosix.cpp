/*
 * Multiplies the blocks open to unprivileged users by the fragment size, after refusing null
 * arguments.
 */
#include "FreeSpace.h"

#include <sys/statvfs.h>

bool GetUserFreeBytes(const char* path, uint64_t* freeBytes)
{
    struct statvfs fs;
    if (!path || !freeBytes || statvfs(path, &fs) != 0)
        return false;
    *freeBytes = static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_frsize);
    return true;
}
