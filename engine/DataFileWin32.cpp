#include <windows.h>
#include <winioctl.h>

#include <string>

#include "DataFile.h"

namespace {

// Paths are UTF-8 inside the program; the wide calls take them whatever the
// system's code page is.
std::wstring Wide(const std::string& path)
{
    if (path.empty())
        return std::wstring();
    int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(),
                                     static_cast<int>(path.size()), nullptr, 0);
    if (length <= 0)
        return std::wstring();
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()), &wide[0],
                        length);
    return wide;
}

HANDLE AsHandle(FileHandle file)
{
    return reinterpret_cast<HANDLE>(file);
}

// Each write takes at most this much, so that the length fits a DWORD.
constexpr size_t kWriteChunk = 1u << 30;

}  // namespace

FileHandle OpenFileNoFollow(const std::string& path, FileOpen mode)
{
    std::wstring wide = Wide(path);
    if (wide.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return kNoFile;
    }
    DWORD access = mode == FileOpen::Read ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    bool create = mode == FileOpen::CreateEmpty || mode == FileOpen::CreatePrivate;
    DWORD disposition = create ? OPEN_ALWAYS : OPEN_EXISTING;
    // Others may read, write, rename and delete, as on POSIX systems: the data
    // file is renamed to its final name while the record saver still holds it.
    // The reparse-point flag opens a link itself instead of its target, so an
    // existing file is emptied only after it has been checked below.
    HANDLE handle =
        CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return kNoFile;
    BY_HANDLE_FILE_INFORMATION info;
    DWORD error = ERROR_SUCCESS;
    if (!GetFileInformationByHandle(handle, &info))
        error = GetLastError();
    else if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0)
        error = ERROR_CANT_ACCESS_FILE;
    if (error != ERROR_SUCCESS) {
        CloseHandle(handle);
        SetLastError(error);
        return kNoFile;
    }
    if (create) {
        FILE_END_OF_FILE_INFO end{};
        if (!SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof end)) {
            error = GetLastError();
            CloseHandle(handle);
            SetLastError(error);
            return kNoFile;
        }
    }
    return reinterpret_cast<FileHandle>(handle);
}

FileHandle OpenLockedFile(const std::string& path, bool& busy, bool& created)
{
    busy = false;
    created = false;
    std::wstring wide = Wide(path);
    if (wide.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return kNoFile;
    }
    // Sharing stays open, as for every handle of the data file (it is renamed
    // while open); the lock is a byte far beyond any data instead, which
    // keeps out every other locker without keeping anyone from the data.
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return kNoFile;
    bool made = GetLastError() != ERROR_ALREADY_EXISTS;
    BY_HANDLE_FILE_INFORMATION info;
    DWORD error = ERROR_SUCCESS;
    if (!GetFileInformationByHandle(handle, &info))
        error = GetLastError();
    else if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0)
        error = ERROR_CANT_ACCESS_FILE;
    if (error == ERROR_SUCCESS) {
        OVERLAPPED at{};
        at.Offset = 0;
        at.OffsetHigh = 0x7FFFFFFF;
        if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
            error = GetLastError();
            busy = error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING;
        }
    }
    if (error != ERROR_SUCCESS) {
        CloseHandle(handle);
        SetLastError(error);
        return kNoFile;
    }
    created = made;
    return reinterpret_cast<FileHandle>(handle);
}

bool CloseFile(FileHandle file)
{
    return CloseHandle(AsHandle(file)) != 0;
}

FileHandle DuplicateFile(FileHandle file)
{
    HANDLE copy = nullptr;
    HANDLE process = GetCurrentProcess();
    if (!DuplicateHandle(process, AsHandle(file), process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return kNoFile;
    return reinterpret_cast<FileHandle>(copy);
}

long long ReadFileAt(FileHandle file, void* data, size_t size, uint64_t offset)
{
    // As in WriteFileAt: the offset in OVERLAPPED makes the read positional.
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD take = static_cast<DWORD>(size < kWriteChunk ? size : kWriteChunk);
    DWORD done = 0;
    if (!ReadFile(AsHandle(file), data, take, &done, &where))
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return done;
}

size_t WriteFileAt(FileHandle file, const void* data, size_t size, uint64_t offset)
{
    const char* bytes = static_cast<const char*>(data);
    size_t written = 0;
    while (written < size) {
        // The offset in OVERLAPPED makes this a positional write on a
        // synchronous handle: threads writing their own ranges never race
        // over a shared file position.
        uint64_t at = offset + written;
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD take = static_cast<DWORD>(size - written < kWriteChunk ? size - written : kWriteChunk);
        DWORD done = 0;
        if (!WriteFile(AsHandle(file), bytes + written, take, &done, &where))
            return written;
        if (done == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            return written;
        }
        written += done;
    }
    return written;
}

bool WriteFileAll(FileHandle file, const void* data, size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    size_t written = 0;
    while (written < size) {
        DWORD take = static_cast<DWORD>(size - written < kWriteChunk ? size - written : kWriteChunk);
        DWORD done = 0;
        if (!WriteFile(AsHandle(file), bytes + written, take, &done, nullptr))
            return false;
        if (done == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        written += done;
    }
    return true;
}

long long ReadFileSome(FileHandle file, void* data, size_t size)
{
    DWORD take = static_cast<DWORD>(size < kWriteChunk ? size : kWriteChunk);
    DWORD done = 0;
    if (!ReadFile(AsHandle(file), data, take, &done, nullptr))
        return -1;
    return done;
}

bool RegularFileSize(FileHandle file, int64_t& size)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(AsHandle(file), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0)
        return false;
    size = static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    return true;
}

bool ReserveFileSize(FileHandle file, int64_t size)
{
    // Setting the end of a file that is not sparse allocates its clusters, so
    // a disk too small fails here with ERROR_DISK_FULL.
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = size;
    return SetFileInformationByHandle(AsHandle(file), FileEndOfFileInfo, &end, sizeof end) != 0;
}

bool SetSparseFileSize(FileHandle file, int64_t size)
{
    // Marked sparse before its end moves, the file gets no clusters for the
    // bytes nobody writes. A file system without sparse files (FAT) refuses
    // the mark; the file then simply takes its blocks.
    DWORD returned = 0;
    FILE_SET_SPARSE_BUFFER sparse{};
    sparse.SetSparse = TRUE;
    DeviceIoControl(AsHandle(file), FSCTL_SET_SPARSE, &sparse, sizeof sparse, nullptr, 0, &returned, nullptr);
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = size;
    return SetFileInformationByHandle(AsHandle(file), FileEndOfFileInfo, &end, sizeof end) != 0;
}

bool SyncFileData(FileHandle file)
{
    return FlushFileBuffers(AsHandle(file)) != 0;
}

bool PathNamesFile(const std::string& path, FileHandle file)
{
    std::wstring wide = Wide(path);
    if (wide.empty())
        return false;
    // No access asked for: only the file's identity is read, whoever holds it.
    HANDLE named =
        CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (named == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION a, b;
    bool same = GetFileInformationByHandle(named, &a) && GetFileInformationByHandle(AsHandle(file), &b) &&
                a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
                a.nFileIndexLow == b.nFileIndexLow;
    CloseHandle(named);
    return same;
}

bool ReplaceFileWith(const std::string& from, const std::string& to)
{
    std::wstring wideFrom = Wide(from);
    std::wstring wideTo = Wide(to);
    if (wideFrom.empty() || wideTo.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    return MoveFileExW(wideFrom.c_str(), wideTo.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool RemoveFile(const std::string& path)
{
    std::wstring wide = Wide(path);
    return !wide.empty() && DeleteFileW(wide.c_str()) != 0;
}

bool PathExists(const std::string& path)
{
    std::wstring wide = Wide(path);
    return !wide.empty() && GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool PathIsLink(const std::string& path)
{
    std::wstring wide = Wide(path);
    if (wide.empty())
        return false;
    DWORD attributes = GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool RegularFileSizeAt(const std::string& path, int64_t& size)
{
    std::wstring wide = Wide(path);
    WIN32_FILE_ATTRIBUTE_DATA info;
    if (wide.empty() || !GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0)
        return false;
    size = static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    return true;
}

void MakeOneDir(const std::string& path)
{
    std::wstring wide = Wide(path);
    if (!wide.empty())
        CreateDirectoryW(wide.c_str(), nullptr);
}

FileError LastFileError()
{
    return GetLastError();
}

bool IsPermissionError(FileError error)
{
    return error == ERROR_ACCESS_DENIED || error == ERROR_PRIVILEGE_NOT_HELD;
}

bool IsNoSpaceError(FileError error)
{
    return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
}

std::string FileErrorText(FileError error)
{
    wchar_t* text = nullptr;
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message;
    if (length > 0 && text) {
        // The system's message ends with a line break: the reason is one line.
        while (length > 0 &&
               (text[length - 1] == L'\n' || text[length - 1] == L'\r' || text[length - 1] == L' '))
            --length;
        int bytes =
            WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
        if (bytes > 0) {
            message.resize(static_cast<size_t>(bytes));
            WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &message[0], bytes, nullptr,
                                nullptr);
        }
    }
    if (text)
        LocalFree(text);
    if (message.empty())
        message = "error " + std::to_string(error);
    return message;
}
