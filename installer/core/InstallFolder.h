// Whether a folder the user named can receive the chosen package: the checks
// the directory window makes before the download starts, without a window, so
// that the quiet command-line install makes the same ones.
#pragma once

#include <cstdint>
#include <string>

#include "PackageInfo.h"

// The outcome of the checks, in the order they are made. Every refusal comes
// before anything is created: a refused path leaves no folder behind.
enum class FolderVerdict {
    Ready,               // an empty folder, or one holding an earlier attempt of this package
    Missing,             // all checks passed; the folder is to be created (MakeDirs)
    HoldsOtherFiles,     // files of the same names would be replaced: ask first
    HoldsInstalledGame,  // an installed game would be replaced, the player's changes too: ask first
    NoText,              // nothing was named
    ControlCharacters,   // line breaks and the like in the text
    NotFullPath,         // relative to nothing the player chose
    NotLocalDisk,        // not on a fixed disk, or its free space cannot be read
    NoSpace,             // the disk has less free space than the package needs
    WrongPath,    // the nearest existing path above the folder is no folder (a file), or nothing exists
    NotWritable,  // the folder, or the nearest existing folder above it, cannot be written (read-only)
};

struct FolderCheck {
    FolderVerdict verdict = FolderVerdict::NoText;
    std::string dir;              // the normalized full path, ending with a separator (once known)
    std::string archiveBaseName;  // the archive's name without ".zip", safe as a file name
    uint64_t freeBytes = 0;       // the disk's free bytes (once read)
};

// Checks `text` (as typed: "~" is expanded) as the install folder of `variant`.
FolderCheck CheckInstallFolder(const std::string& text, const PackageVariant& variant);

// Whether the verdict lets the installation go on without asking.
inline bool FolderIsUsable(FolderVerdict verdict)
{
    return verdict == FolderVerdict::Ready || verdict == FolderVerdict::Missing;
}

// The words the directory window shows for a verdict that refuses or asks
// (the question before creating it for Missing; "" for Ready).
const char* FolderVerdictText(FolderVerdict verdict);

// The root (drive or mount point) of a full path; "" for a relative path.
std::string InstallRootPath(const std::string& path);

// The free bytes of the fixed drive holding root; false when the root is not
// a fixed drive or its free space cannot be read.
bool FixedDriveFreeBytes(const std::string& root, uint64_t* freeBytes);

// Where the free space of a root comes from: GetDiskFreeSpaceExA's bytes
// available to the user unless a test gives other figures (null: the disk's).
using FreeSpaceSource = bool (*)(const char* root, uint64_t* freeBytes);
void SetFreeSpaceSource(FreeSpaceSource source);

// Line breaks, tabs and the like.
bool HasControlCharacters(const std::string& text);

// A full path without "." and ".." and empty components, ending with a separator.
std::string NormalizeFullPath(const std::string& path);
