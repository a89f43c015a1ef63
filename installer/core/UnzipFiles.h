// The file operations of the extraction worker, one set per system. Paths are
// UTF-8; on Windows '/' and '\' both separate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include <sys/types.h>

// A namespace of their own: the engine has file helpers of the same names.
namespace unzip_files {

// An output file: a descriptor on Linux, a HANDLE on Windows.
using OutputFile = intptr_t;
constexpr OutputFile kNoOutputFile = -1;

// The canonical form of an existing path, symbolic links followed, with "/"
// between components and no "/" at the end (except Linux's root "/"). Windows:
// "C:/Games/Orvane", "//server/share/x". Empty when the path does not exist.
std::string CanonicalPath(const std::string& path);

// Creates the new file `path` for writing, never through a link already there.
// `mode` gives the Unix permission bits (Linux; the umask applies); Windows files
// take the folder's access rights. kNoOutputFile on failure; *exists then tells
// whether something of that name is in the way.
OutputFile CreateNewFile(const std::string& path, mode_t mode, bool* exists);
bool WriteAll(OutputFile file, const char* data, size_t size);
// False when the data may not all have reached the file.
bool CloseFile(OutputFile file);
// Moves `from` to `to`, replacing a file (or link) of that name, never following a link.
// (Not named ReplaceFile: windows.h makes that name a macro in some units only.)
bool MoveReplacing(const std::string& from, const std::string& to);
void RemoveFile(const std::string& path);

// A file opened for reading only when the path names a regular file itself:
// never through a link, and never a FIFO or a device, whose open or read
// would wait for another program for ever (Linux: opened without blocking,
// then its type looked at; Windows: no reparse point, a disk file). Returns
// kNoOutputFile otherwise; *size gets the file's size. Closed by CloseFile.
OutputFile OpenRegularFile(const std::string& path, uint64_t* size);
#ifndef _WIN32
// The same for `name` in the open folder `folder` (AT_FDCWD: the working folder).
OutputFile OpenRegularFileAt(int folder, const std::string& name, uint64_t* size);
#endif
// Reads up to `size` bytes at the file's position: the count read, 0 at its
// end, -1 on a failure.
int64_t ReadSome(OutputFile file, char* data, size_t size);
// Moves the file's position to `offset` from its start; false on a failure.
bool SeekTo(OutputFile file, uint64_t offset);
// Why the last file operation of this thread failed, in the system's words
// ("Is a directory"), for the log and the player.
std::string LastFileErrorText();

bool PathExists(const std::string& path);
// Hides a file or folder of ours from the file manager's usual view (Windows:
// the hidden attribute; Linux: its name starting with "." does that already).
void MarkHidden(const std::string& path);

// False for a file that the system would not start as a program (Linux: a regular
// file without the execute permission); true otherwise.
bool MayRunAsProgram(const std::string& path);

// The path with "/" between components, as the worker builds paths (Windows: every
// "\" becomes "/"; Linux: unchanged, a "\" is part of a name there).
std::string GenericPath(std::string path);
// The path in the form the system's shell expects ("\" between components on Windows).
std::string NativePath(std::string path);

unsigned long CurrentProcessId();

// Whether the system refuses a file or folder name (one component) whatever the folder:
// longer than a name may be (255 bytes on Linux, 255 UTF-16 units on Windows), or, on
// Windows, with a character that names never hold (< > : " | ? * and control characters).
bool SystemRefusesName(const std::string& component);

// Why the last file operation of this thread failed, as far as the player can act on it:
// the disk is full, the name cannot be stored, something of that name (or a file where a
// folder goes, or a link) is in the way, or this user may not write there.
enum class FileError { Other, NoSpace, NameRefused, InTheWay, NoPermission };
FileError LastFileError();

// Names of the files (not folders) directly in `folder` (ends with a separator);
// empty when it cannot be read.
std::vector<std::string> ListFileNames(const std::string& folder);

}  // namespace unzip_files
