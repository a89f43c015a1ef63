// The extraction worker: unpacks the package archive into the install
// directory on a thread of its own and tells the extraction window how far it
// has come. The window owns the display; this unit owns the files.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

struct VerifiedManifest;

// Word parameter of an error report of WM_UNZIP_PROGRESS (all bits set).
constexpr uintptr_t kUnzipErrorWParam = ~static_cast<uintptr_t>(0);

// Long parameter of an error report.
enum UnzipError : int {
    UnzipOpenArchiveFailed = 0,  // the archive cannot be opened
    UnzipEntryInfoFailed = 1,    // an entry's information cannot be read, or contradicts the
                                 // archive (a file named "." or in a folder that is another
                                 // entry's file, a folder where another entry's file goes)
    UnzipOpenEntryFailed = 2,    // an entry cannot be opened for reading
    UnzipWriteFailed = 3,        // an output file cannot be created or written
    UnzipFirstEntryFailed = 4,   // the archive's first entry cannot be reached
    UnzipNotEnoughSpace = 5,     // the entries' declared sizes exceed the free space
    UnzipEntryDataBroken = 6,    // an entry's data cannot be inflated, fails its CRC or
                                 // differs from its declared size
    UnzipEntryNameRefused = 7,   // the system cannot store an entry's name (too long, a
                                 // character the file system does not allow)
    // An output file cannot be written for a cause the player can put right
    // (the failed entry is the place it failed at, below the install folder):
    UnzipPathInTheWay = 8,  // something is in the way: a folder where the file goes, a file
                            // where a folder goes, a link
    UnzipNoPermission = 9,  // this user may not write there
    UnzipDiskFull = 10,     // the disk filled up while writing
};

// What the player can do about an extraction error.
enum class UnzipErrorKind {
    Space,    // free space or write the folder, then extract again (the archive is sound)
    Damaged,  // the archive is broken: download it again
    Name,     // an entry's name does not fit this disk: choose another folder
};
UnzipErrorKind UnzipErrorKindOf(int code);

// Size of the copy buffer; one progress report per chunk of at most this size.
constexpr size_t kUnzipBufferSize = 1048576;

// Shared by the worker and the window. The window fills in the inputs and the
// two notification functions before the worker starts and changes them no more.
struct UnzipState {
    std::string archivePath;
    std::string targetDir;  // ends with a separator; entry names are appended to it

    // Posts WM_UNZIP_PROGRESS to the extraction window with the two parameters.
    std::function<void(uintptr_t wParam, intptr_t lParam)> notifyPost;
    // True while the extraction window exists (progress is posted only then).
    std::function<bool()> notifyIsWindow;
    // The package's signed manifest: FinishInstallation keeps it as the
    // installation's record (InstallRecord.h). Null on the unsigned road.
    std::shared_ptr<const VerifiedManifest> manifest;
    // Bytes the user may still write on the disk of a path; GetUserFreeBytes
    // when empty (tests give other figures).
    std::function<bool(const char* path, uint64_t* freeBytes)> freeSpace;

    std::atomic<uint64_t> totalBytes{0};  // sum of the entries' sizes (first pass)
    std::atomic<uint64_t> doneBytes{0};   // bytes written so far
    // Set after the last entry has been handled and the start program recorded;
    // the window launches nothing before it.
    std::atomic<bool> finished{false};
    // Cleared by the window when it goes away: the worker stops after the chunk in hand.
    std::atomic<bool> keepRunning{true};

    // Full path of the extracted start program; empty until found.
    std::string GetStartProgramPath() const;
    void SetStartProgramPath(const std::string& path);
    // Returns the path and empties it, so that only one caller launches.
    std::string TakeStartProgramPath();
    // The entry whose name the system refused (UnzipEntryNameRefused), or
    // the place below the install folder a write failed at (the other write
    // errors; "" when unknown or the folder itself).
    std::string GetFailedEntry() const;
    void SetFailedEntry(const std::string& name);
    // Why the run ended with its error, for the log (English); empty where
    // the code says it all.
    std::string GetFailureReason() const;
    void SetFailureReason(const std::string& reason);

private:
    mutable std::mutex m_pathLock;
    std::string m_startProgramPath;
    std::string m_failedEntry;
    std::string m_failureReason;
};

// Extracts state->archivePath into state->targetDir: a first pass sums the
// entries' sizes, a second extracts them. Posts (0, 0) after every chunk
// written while the window exists, and once more after the last entry; posts
// (kUnzipErrorWParam, code) at the first error and then stops. Entries whose
// names would land outside the target directory are skipped.
// Nothing is extracted when the declared sizes exceed the space free to the
// user. Each file is written under a temporary name in its folder and renamed
// over its own name only when its data is complete and passes the CRC, so a
// failing or stopped entry never replaces a file already there. Missing parent
// folders of a file are created. Unix permission bits recorded in the archive
// go through the umask; a start program without recorded bits is executable.
// Entries of 4 GiB and more (sizes or offset in zip64 fields) are sized and
// read by Zip64EntryReader, under the same rules.
void UnzipThread(std::shared_ptr<UnzipState> state);

// The name checks of extraction, for every other writer of installed files.
// The entry's name as a path relative to the install folder ("/" between
// components), or "" when it must not be written: absolute, with a drive,
// a ".." component or a NUL byte.
std::string SafeEntryPath(const std::string& name);
// Whether the system refuses a component of that relative name.
bool EntryNameRefused(const std::string& relativeName);
// Whether creating `path` (under the canonical folder `root`, see
// unzip_files::CanonicalPath) touches nothing outside root, even through
// symbolic links already on disk.
bool PathStaysWithin(const std::string& root, const std::string& path);

// Starts UnzipThread on a new detached thread.
void StartUnzipThread(std::shared_ptr<UnzipState> state);

// Starts the extracted program the way the shell opens a file: verb "open",
// the given parameters and working directory, shown normally. Not waited for.
// Returns the shell's result: above 32 when the program was started. A file
// the user may not execute is not handed to another application instead.
intptr_t OpenProgram(const std::string& program, const std::string& parameters, const std::string& directory);

// What finishing an extracted installation did.
struct FinishOutcome {
    std::string program;     // the start program's full path; empty: the archive held none
    intptr_t started = 0;    // OpenProgram's result (above 32: started); 0 when not asked to start
    bool shortcuts = false;  // the desktop shortcuts were made
    std::string record;      // why the installation's record could not be kept; "" when kept or none
};

// The end of the road once the worker has finished: starts the extracted
// start program (when `start`), removes the settings file and the archive
// (the game is in place whether or not it starts now, and the shortcuts let
// the player start it later), keeps the signed manifest as the
// installation's record (so that a later run can check, repair and update
// it) and makes the shortcuts. Without a start
// program nothing is done: the archive stays, so nothing of the download is
// lost. Only the first caller finds the program (TakeStartProgramPath).
FinishOutcome FinishInstallation(UnzipState& state, bool start);

// The text shown for an extraction error (entry: the failed entry, see GetFailedEntry).
std::string UnzipErrorText(int code, const std::string& entry = std::string());
// The question asked after an extraction error: the text above and what a
// confirmation does (extract again, download again, choose another folder).
std::string UnzipErrorQuestion(int code, const std::string& entry = std::string());

// The text shown when the archive is extracted but holds no start program.
std::string UnzipNoStartProgramText();

// The text shown when no shortcut could be made, the game started (or, with
// `started` false, only installed).
std::string UnzipNoShortcutText(bool started = true);

// The text shown when the start program could not be started (OpenProgram's result).
std::string UnzipLaunchFailedText(intptr_t result);

// The progress text and bar value for done of total bytes (total > 0, done < total).
std::string UnzipProgressText(uint64_t done, uint64_t total, int* barValue);
