// Drives: on Windows the system's own drive functions; on Linux the mount that holds a path
// stands for a drive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
// The real GetDriveTypeA and the DRIVE_ constants come from <windows.h>; these two take
// the texts and counts the callers keep.

// Replaces `path` by its root ("C:\", "\\server\share\") with PathStripToRootA; "/" counts
// as "\". False, leaving the text as it was, when the path has no drive or share.
bool PathStripToRootA(std::string& path);

// GetDiskFreeSpaceExA of `directory` into 64-bit counts; any result pointer may be null.
bool GetDiskFreeSpaceExA(const char* directory, uint64_t* freeBytesAvailable, uint64_t* totalBytes,
                         uint64_t* totalFreeBytes);
#else
// Drive types, with the values of the Windows constants.
constexpr uint32_t DRIVE_UNKNOWN = 0;
constexpr uint32_t DRIVE_NO_ROOT_DIR = 1;
constexpr uint32_t DRIVE_REMOVABLE = 2;
constexpr uint32_t DRIVE_FIXED = 3;
constexpr uint32_t DRIVE_REMOTE = 4;
constexpr uint32_t DRIVE_CDROM = 5;
constexpr uint32_t DRIVE_RAMDISK = 6;

// Replaces an absolute path by the mount point that holds it (the longest mount point in
// /proc/self/mountinfo that contains the path; symbolic links in the existing part of the path
// are followed first). Returns false, leaving the text as it was, for a relative or empty path.
bool PathStripToRootA(std::string& path);

// Type of the drive whose root (mount point) is `root`: DRIVE_NO_ROOT_DIR when `root` is not a
// mount point; DRIVE_REMOTE, DRIVE_CDROM or DRIVE_RAMDISK for the file systems known to be so;
// DRIVE_UNKNOWN for one without room (proc, sysfs); otherwise a local file system that keeps
// files (a disk's, an encrypted home, a FUSE mount of a local folder): DRIVE_FIXED, or
// DRIVE_REMOVABLE on a block device that the kernel marks removable.
uint32_t GetDriveTypeA(const char* root);

// Byte counts of the file system that holds `directory` (which must exist): available to the
// caller (f_bavail), total (f_blocks), and total free (f_bfree), each times f_frsize. Any
// result pointer may be null. False when the file system cannot be queried.
bool GetDiskFreeSpaceExA(const char* directory, uint64_t* freeBytesAvailable, uint64_t* totalBytes,
                         uint64_t* totalFreeBytes);

// The pieces above, open to tests.
namespace drives_detail {

struct MountEntry {
    std::string majorMinor;  // "8:17"
    std::string mountPoint;  // escapes (\040 and the like) resolved
    std::string fsType;
    std::string source;
};

std::vector<MountEntry> ParseMountInfo(const std::string& text);
// The entry whose mount point holds `absolutePath` (already normalised); the last mounted of
// equal ones wins. Null when none does.
const MountEntry* FindMount(const std::vector<MountEntry>& mounts, const std::string& absolutePath);
// Drive type of a mount whose file system has `totalBytes` in all; `sysRoot` is "/sys"
// outside tests.
uint32_t DriveTypeOf(const MountEntry& mount, const std::string& sysRoot, uint64_t totalBytes);

}  // namespace drives_detail
#endif
