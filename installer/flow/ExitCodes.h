// How a run of the installer ends, as the quiet install's exit code. Every
// outcome of the road has one of these.
#pragma once

// How a quiet install ends. Documented for scripts in README.md: keep the numbers.
enum QuietExitCode : int {
    kQuietInstalled = 0,           // installed, and started unless --no-start
    kQuietFailed = 1,              // anything not listed below
    kQuietPackageQueryFailed = 3,  // no usable package information, or no such variant
    kQuietFolderRefused = 4,       // the folder cannot be used, or holds files and no --overwrite
    kQuietNoSpace = 5,             // the disk has not enough free space
    kQuietDownloadFailed = 6,
    kQuietVerificationFailed = 7,  // the package's signature is refused, or its archive does not match
    kQuietExtractionFailed = 8,
    kQuietNotStarted = 9,       // installed, but the archive has no start program or it did not start
    kQuietNewerInstalled = 10,  // the folder holds a newer version than the one offered: nothing changed
    kQuietUsage = 64,           // a wrong command line
    kQuietInterrupted = 130,    // Ctrl-C: the download's resume record is kept
};
