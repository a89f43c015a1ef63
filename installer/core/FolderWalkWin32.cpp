#include <windows.h>

#include <cerrno>

#include "FolderWalk.h"
#include "WideText.h"

using namespace unzip_files;

// MinGW offers no create, rename or remove relative to a folder's handle, so
// the walk holds a handle on every folder on the way while the operation runs
// on the full path. Each is opened with FILE_FLAG_OPEN_REPARSE_POINT (a link
// or junction is opened itself, and refused) and without FILE_SHARE_DELETE:
// renaming or removing a folder needs delete access, which a held handle
// refuses to everyone else, so no folder on the way can be swapped for a link
// until the operation is over (one already open for delete by another
// program makes our open fail, and the operation with it). The final name
// itself is never followed (CREATE_NEW with FILE_FLAG_OPEN_REPARSE_POINT,
// MoveFileExW and DeleteFileW act on a link, not on what it leads to). What
// is left open: the walk rests on the share modes being kept; Wine keeps them
// only between Windows programs, so there a Linux program may still swap a
// folder between the check and the operation. Untested on real NTFS here.

namespace {

// Creates one folder. 0 on success, else an errno value: EEXIST when something of
// that name is there, ENOENT when the folder above is missing.
int MakeOneDirectory(const std::string& path)
{
    if (CreateDirectoryW(WideFromUtf8(path).c_str(), nullptr))
        return 0;
    DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
        return EEXIST;
    return error == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES;
}

HANDLE OpenFolderItself(const std::string& path, bool followLink)
{
    return CreateFileW(WideFromUtf8(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
}

// Whether the handle is of a folder of its own (no reparse point).
bool IsPlainFolder(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileInformationByHandle(handle, &info) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// The handles of the folders on the way, closed together.
struct HeldFolders {
    std::vector<HANDLE> handles;
    ~HeldFolders()
    {
        for (HANDLE handle : handles)
            CloseHandle(handle);
    }
};

}  // namespace

FolderWalk::FolderWalk(const std::string& folder) : m_base(GenericPath(folder))
{
    if (!m_base.empty() && m_base.back() != '/')
        m_base += '/';
    // "C:/Games/Orvane", not "C:/Games/Orvane/"; a drive's root keeps its "/".
    std::string itself = m_base;
    if (itself.size() > 3 && itself.back() == '/')
        itself.pop_back();
    HANDLE handle = OpenFolderItself(itself, true);
    m_handle = handle == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<intptr_t>(handle);
}

FolderWalk::~FolderWalk()
{
    if (m_handle != -1)
        CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

bool FolderWalk::IsOpen() const
{
    return m_handle != -1;
}

namespace {

// Holds the first `count` of parts below base, each checked to be a plain
// folder; the full path of all parts goes to *full. False (errno set) when
// one is missing or no folder of its own.
bool HoldWay(const std::string& base, const std::vector<std::string>& parts, size_t count, HeldFolders& held,
             std::string* full)
{
    std::string path = base;
    for (size_t i = 0; i < parts.size(); ++i) {
        path += parts[i];
        if (i < count) {
            HANDLE handle = OpenFolderItself(path, false);
            if (handle == INVALID_HANDLE_VALUE) {
                const DWORD error = GetLastError();
                errno = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES;
                return false;
            }
            held.handles.push_back(handle);
            if (!IsPlainFolder(handle)) {
                errno = ENOTDIR;
                return false;
            }
        }
        if (i + 1 < parts.size())
            path += '/';
    }
    *full = path;
    return true;
}

}  // namespace

intptr_t FolderWalk::OpenParentOf(const std::string&, std::string*) const
{
    return -1;  // Linux only
}

OutputFile FolderWalk::CreateNewFile(const std::string& path, mode_t mode, bool* exists) const
{
    *exists = false;
    std::vector<std::string> parts;
    HeldFolders held;
    std::string full;
    if (!IsOpen() || !Components(path, parts) || parts.empty() ||
        !HoldWay(m_base, parts, parts.size() - 1, held, &full))
        return kNoOutputFile;
    return unzip_files::CreateNewFile(full, mode, exists);
}

bool FolderWalk::MoveReplacing(const std::string& from, const std::string& to) const
{
    std::vector<std::string> fromParts, toParts;
    HeldFolders held;
    std::string fromFull, toFull;
    return IsOpen() && Components(from, fromParts) && Components(to, toParts) && !fromParts.empty() &&
           !toParts.empty() && HoldWay(m_base, fromParts, fromParts.size() - 1, held, &fromFull) &&
           HoldWay(m_base, toParts, toParts.size() - 1, held, &toFull) &&
           unzip_files::MoveReplacing(fromFull, toFull);
}

bool FolderWalk::RemoveFile(const std::string& path) const
{
    std::vector<std::string> parts;
    HeldFolders held;
    std::string full;
    if (!IsOpen() || !Components(path, parts) || parts.empty() ||
        !HoldWay(m_base, parts, parts.size() - 1, held, &full))
        return false;
    // A link to a folder (or a junction) is removed as a folder is, which
    // removes the link and leaves what it leads to.
    const std::wstring wide = WideFromUtf8(full);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    const DWORD folderLink = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & folderLink) == folderLink)
        RemoveDirectoryW(wide.c_str());
    else
        unzip_files::RemoveFile(full);
    return GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES;
}

bool FolderWalk::RemoveEmptyFolder(const std::string& path) const
{
    std::vector<std::string> parts;
    HeldFolders held;
    std::string full;
    if (!IsOpen() || !Components(path, parts) || parts.empty() ||
        !HoldWay(m_base, parts, parts.size() - 1, held, &full))
        return false;
    // The folder itself is checked too: RemoveDirectoryW removes a junction
    // without following it, which is also what is wanted.
    return RemoveDirectoryW(WideFromUtf8(full).c_str()) != 0;
}

OutputFile FolderWalk::OpenRegularFile(const std::string& path, uint64_t* size) const
{
    std::vector<std::string> parts;
    HeldFolders held;
    std::string full;
    if (!IsOpen() || !Components(path, parts) || parts.empty() ||
        !HoldWay(m_base, parts, parts.size() - 1, held, &full))
        return kNoOutputFile;
    return unzip_files::OpenRegularFile(full, size);
}

std::vector<std::string> FolderWalk::ListFileNames(const std::string& folder) const
{
    std::vector<std::string> parts;
    HeldFolders held;
    std::string full;
    if (!IsOpen() || !Components(folder, parts) || !HoldWay(m_base, parts, parts.size(), held, &full))
        return {};
    return unzip_files::ListFileNames(full.back() == '/' ? full : full + "/");
}

int FolderWalk::MakeFolders(const std::string& path) const
{
    std::vector<std::string> parts;
    if (!IsOpen() || !Components(path, parts)) {
        errno = EACCES;
        return errno;
    }
    HeldFolders held;
    std::string full;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::vector<std::string> way(parts.begin(), parts.begin() + static_cast<long>(i) + 1);
        if (!HoldWay(m_base, way, i, held, &full))
            return errno;
        const int made = MakeOneDirectory(full);
        if (made != 0 && made != EEXIST) {
            errno = made;
            return made;
        }
        for (HANDLE handle : held.handles)
            CloseHandle(handle);
        held.handles.clear();
    }
    std::string last;
    if (!HoldWay(m_base, parts, parts.size(), held, &last))
        return errno;
    return 0;
}

FolderWalk::Kind FolderWalk::KindOf(const std::string& path, uint64_t* size) const
{
    std::vector<std::string> parts;
    HeldFolders held;
    std::string full;
    if (!IsOpen() || !Components(path, parts))
        return Kind::Other;
    if (parts.empty())
        return Kind::Folder;
    if (!HoldWay(m_base, parts, parts.size() - 1, held, &full))
        return errno == ENOENT ? Kind::Missing : Kind::Other;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(WideFromUtf8(full).c_str(), GetFileExInfoStandard, &data)) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Kind::Missing : Kind::Other;
    }
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return Kind::Other;
    if (size)
        *size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? Kind::Folder : Kind::File;
}
