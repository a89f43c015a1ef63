/*
 * Answers the path questions through the Windows API. The :: prefix with a full argument list
 * reaches the system functions whose names the overloads here share. KnownFolder is the common way
 * to the shell's folders and gives "" on failure; the install folder and "~" expansion then use a
 * fallback, while the desktop and download getters pass the "" on.
 */
#include "Paths.h"

#include <knownfolders.h>
#include <shlobj.h>

#include <cctype>
#include <vector>

#include "WideText.h"

std::string GetModuleFileNameA()
{
    std::vector<char> buffer(MAX_PATH);
    for (;;) {
        DWORD n = ::GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return std::string();
        // A full buffer means the path was cut.
        if (n < buffer.size())
            return std::string(buffer.data(), n);
        // Doubling from 260 reaches 33280, beyond the longest path Windows supports, so a buffer
        // still full at that size is given up.
        if (buffer.size() >= 32768)
            return std::string();
        buffer.resize(buffer.size() * 2);
    }
}

void PathRemoveExtensionA(std::string& path)
{
    std::vector<char> buffer(path.begin(), path.end());
    buffer.push_back('\0');
    // The system function looks only at the last component after '\'; a '/' separates
    // components too here, as on Linux.
    size_t slash = path.rfind('/');
    // For "C:/v1.2/game" the system function is handed just "game", so the dot in the folder name
    // cannot be taken for an extension.
    size_t from = slash == std::string::npos ? 0 : slash + 1;
    ::PathRemoveExtensionA(buffer.data() + from);
    // The extension was cut by writing a zero into the buffer, and the assignment stops there.
    path = buffer.data();
}

namespace {

std::string KnownFolder(REFKNOWNFOLDERID id)
{
    PWSTR wide = nullptr;
    std::string path;
    // Flags 0: the folder is looked up, never created.
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &wide)))
        path = Utf8FromWide(wide);
    // The shell's string has to be freed whether or not the call succeeded; freeing null does
    // nothing.
    CoTaskMemFree(wide);
    return path;
}

}  // namespace

std::string GetDesktopFolder()
{
    return KnownFolder(FOLDERID_Desktop);
}

std::string GetDownloadFolder()
{
    return KnownFolder(FOLDERID_Downloads);
}

std::string GetDefaultInstallFolder()
{
    // Other drive types, such as optical, removable and network drives, do not qualify, nor does a
    // missing D:.
    if (::GetDriveTypeA("D:\\") == DRIVE_FIXED)
        return "D:\\Games\\Orvane";
    std::string profile = KnownFolder(FOLDERID_Profile);
    return profile.empty() ? std::string("C:\\Games\\Orvane") : profile + "\\Games\\Orvane";
}

std::string ExpandUserPath(const std::string& path)
{
    if (path.empty() || path[0] != '~' || (path.size() > 1 && path[1] != '\\' && path[1] != '/'))
        return path;
    std::string profile = KnownFolder(FOLDERID_Profile);
    return profile.empty() ? path : profile + path.substr(1);
}

bool IsFullPath(const std::string& path)
{
    auto separator = [](char c) { return c == '\\' || c == '/'; };
    bool drive = path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
                 separator(path[2]);
    // The third character must begin a server name, so three separators in a row are not taken for
    // a share.
    bool share = path.size() >= 3 && separator(path[0]) && separator(path[1]) && !separator(path[2]);
    return drive || share;
}

bool IsWritableFolder(const std::string& dir)
{
    DWORD attributes = GetFileAttributesA(dir.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    char probe[MAX_PATH];
    // The 0 makes the system choose an unused name and create the file, so success proves the
    // right to create one; the empty file is then deleted.
    if (!GetTempFileNameA(dir.c_str(), "orv", 0, probe))
        return false;
    DeleteFileA(probe);
    return true;
}
