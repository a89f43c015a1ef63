/*
 * Carries out the extraction worker's file operations through the wide Windows API, converting
 * UTF-8 paths on the way in and names on the way out. An OutputFile is the HANDLE itself, got from
 * CreateNewFile or OpenRegularFile and owned by the caller until CloseFile. Failures come back as
 * plain return values; the reason stays in the thread's last error, which LastFileError and
 * LastFileErrorText read, so they must be asked before another system call replaces it.
 */
#include "UnzipFiles.h"

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "WideText.h"

namespace unzip_files {

std::string CanonicalPath(const std::string& path)
{
    // Opening the path itself follows every link on the way; the handle then
    // names the final place. FILE_FLAG_BACKUP_SEMANTICS opens folders too.
    HANDLE handle =
        CreateFileW(WideFromUtf8(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::string();
    std::vector<wchar_t> buffer(MAX_PATH);
    DWORD n = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
    // When the buffer is too small the call returns the size it needs, terminator included; when
    // it fits, the length without the terminator. So n >= size means try again, and a second miss
    // (the path grew meanwhile) is treated as a failure below.
    if (n >= buffer.size()) {
        buffer.resize(n + 1);
        n = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
    }
    CloseHandle(handle);
    if (n == 0 || n >= buffer.size())
        return std::string();
    // The UNC prefix is tested first because it begins with the shorter one too: the other order
    // would leave "UNC\server\share\x".
    std::string text = Utf8FromWide(buffer.data());
    // "\\?\C:\x" and "\\?\UNC\server\share\x" to "C:/x" and "//server/share/x".
    if (text.compare(0, 8, "\\\\?\\UNC\\") == 0)
        text = "\\\\" + text.substr(8);
    else if (text.compare(0, 4, "\\\\?\\") == 0)
        text = text.substr(4);
    for (char& c : text)
        if (c == '\\')
            c = '/';
    // A drive's root loses its slash as well: "C:\" comes out as "C:".
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// The mode is not used here. Sharing is 0, so no other open of the file succeeds until the handle
// is closed.
OutputFile CreateNewFile(const std::string& path, mode_t, bool* exists)
{
    // CREATE_NEW fails on any name already there; FILE_FLAG_OPEN_REPARSE_POINT
    // keeps a link of that name from being followed.
    HANDLE file = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    DWORD error = GetLastError();
    *exists = file == INVALID_HANDLE_VALUE && (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS);
    return file == INVALID_HANDLE_VALUE ? kNoOutputFile : reinterpret_cast<OutputFile>(file);
}

bool WriteAll(OutputFile file, const char* data, size_t size)
{
    while (size > 0) {
        // WriteFile counts in 32 bits, where a size of exactly 4 GiB would turn into 0. With
        // pieces of at most 1 GiB, 2.5 GiB goes out as 1, 1 and 0.5.
        DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        DWORD written = 0;
        // A write that succeeds with nothing written counts as a failure, or the loop would never
        // end.
        if (!WriteFile(reinterpret_cast<HANDLE>(file), data, chunk, &written, nullptr) || written == 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

OutputFile OpenRegularFile(const std::string& path, uint64_t* size)
{
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, which is then refused
    // with folders and anything that is not a file on a disk.
    HANDLE file = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return kNoOutputFile;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        CloseHandle(file);
        // Set after CloseHandle, which could overwrite it. LastFileError answers Other for this
        // code. *size is left untouched on this path.
        SetLastError(ERROR_INVALID_PARAMETER);
        return kNoOutputFile;
    }
    *size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return reinterpret_cast<OutputFile>(file);
}

int64_t ReadSome(OutputFile file, char* data, size_t size)
{
    DWORD got = 0;
    // One call returns at most 1 GiB, so a caller wanting more must loop. At the end of the file
    // ReadFile succeeds with a count of 0, which is passed on as the end.
    const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    if (!ReadFile(reinterpret_cast<HANDLE>(file), data, want, &got, nullptr))
        return -1;
    return got;
}

bool SeekTo(OutputFile file, uint64_t offset)
{
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    // A position past the end is accepted too; the reads after it then return 0.
    return SetFilePointerEx(reinterpret_cast<HANDLE>(file), at, nullptr, FILE_BEGIN) != 0;
}

std::string LastFileErrorText()
{
    // Taken before FormatMessageW, which may change it.
    const DWORD error = GetLastError();
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string words = n && text ? Utf8FromWide(text) : std::string();
    // The system allocated this text, so it is freed with LocalFree once it has been converted.
    if (text)
        LocalFree(text);
    // System messages end with a line break, which would split a log line. Error 2 on an English
    // system gives "The system cannot find the file specified. (2)".
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' '))
        words.pop_back();
    return (words.empty() ? std::string("error") : words) + " (" + std::to_string(error) + ")";
}

bool CloseFile(OutputFile file)
{
    return CloseHandle(reinterpret_cast<HANDLE>(file)) != 0;
}

// Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy, so
// `from` should lie on the same volume as `to`.
bool MoveReplacing(const std::string& from, const std::string& to)
{
    // Replaces a file or a link of that name (the link itself, not what it
    // points at); a folder in the way stays and the move fails.
    return MoveFileExW(WideFromUtf8(from).c_str(), WideFromUtf8(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

void RemoveFile(const std::string& path)
{
    // The result is dropped: a file that is read-only or held open without delete sharing stays.
    DeleteFileW(WideFromUtf8(path).c_str());
}

bool PathExists(const std::string& path)
{
    // The attributes are those of a link itself, so a link whose target is gone still counts as
    // existing.
    return GetFileAttributesW(WideFromUtf8(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void MarkHidden(const std::string& path)
{
    const std::wstring wide = WideFromUtf8(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    // SetFileAttributesW replaces the whole set, hence the old attributes are read first and kept.
    if (attributes != INVALID_FILE_ATTRIBUTES)
        SetFileAttributesW(wide.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN);
}

bool MayRunAsProgram(const std::string&)
{
    // Windows files carry no execute permission; the system decides by the name.
    return true;
}

std::string GenericPath(std::string path)
{
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return path;
}

std::string NativePath(std::string path)
{
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

unsigned long CurrentProcessId()
{
    return GetCurrentProcessId();
}

bool SystemRefusesName(const std::string& component)
{
    // Counted in UTF-16 units, not bytes: a name of 255 common Chinese characters takes 765 bytes
    // in UTF-8 and still passes.
    if (WideFromUtf8(component).size() > 255)
        return true;
    // Unsigned, because the bytes of a non-ASCII character are 0x80 and above: as negative chars
    // they would all fall below 0x20 and be refused.
    for (unsigned char c : component)
        if (c < 0x20 || std::strchr("<>:\"|?*", c))
            return true;
    return false;
}

FileError LastFileError()
{
    switch (GetLastError()) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return FileError::NoSpace;
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
        return FileError::NameRefused;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
    case ERROR_DIR_NOT_EMPTY:
    case ERROR_CANT_ACCESS_FILE:  // a reparse point, which is never followed
        return FileError::InTheWay;
    // Also what a move over a folder answers: the caller looks at what is there.
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
        return FileError::NoPermission;
    default:
        return FileError::Other;
    }
}

std::vector<std::string> ListFileNames(const std::string& folder)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    // The pattern is the folder's text plus "*", so the separator at its end matters: "C:/Games/"
    // lists the folder's contents, "C:/Games" the names in "C:/" that start with "Games".
    HANDLE search = FindFirstFileW(WideFromUtf8(folder + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        // This also drops "." and "..", which the search reports as directories.
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.push_back(Utf8FromWide(found.cFileName));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

}  // namespace unzip_files
