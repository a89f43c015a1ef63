// Free space as the running user sees it.
#pragma once

#include <cstdint>

// Bytes that the running user may still write on the file system holding `path`
// (Linux: statvfs's f_bavail × f_frsize, blocks reserved for root not counted; Windows:
// GetDiskFreeSpaceExA's bytes available to the caller, which honours disk quotas).
// False when the file system cannot be asked; *freeBytes is then left as it was.
bool GetUserFreeBytes(const char* path, uint64_t* freeBytes);
