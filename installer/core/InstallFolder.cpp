#include "InstallFolder.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Drives.h"
#include "FileSystem.h"
#include "Paths.h"
#include "PlayerText.h"
#include "UnzipWorker.h"

namespace fs = std::filesystem;

namespace {

// The blocks reserved for root are of no use to the player: only the bytes
// available to the running user count.
bool ReadFreeSpace(const char* root, uint64_t* freeBytes)
{
    return GetDiskFreeSpaceExA(root, freeBytes, nullptr, nullptr);
}

FreeSpaceSource g_freeSpaceSource = ReadFreeSpace;

bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Whether the directory (it need not exist yet) can receive the archive, its
// partial download and the game: the directory itself, or else the nearest
// folder above it that exists, must be a folder this user may write in.
// Ready when it is; WrongPath when what exists is no folder; NotWritable for
// a folder (or a read-only disk) the user cannot write in.
FolderVerdict CanHoldInstallation(std::string dir)
{
    auto isRoot = [](const std::string& d) { return d.size() == 1 || (d.size() == 3 && d[1] == ':'); };
    while (!isRoot(dir) && dir.size() > 1 && std::strchr(kPathSeparators, dir.back()))
        dir.pop_back();
    while (!Exists(dir)) {
        size_t slash = dir.find_last_of(kPathSeparators);
        if (slash == std::string::npos)
            return FolderVerdict::WrongPath;
        // A root keeps its separator: "/", "C:\".
        bool root = slash == 0 || (slash == 2 && dir[1] == ':');
        dir.erase(root ? slash + 1 : slash);
    }
    std::error_code ec;
    if (!fs::is_directory(fs::u8path(dir), ec))
        return FolderVerdict::WrongPath;
    return IsWritableFolder(dir) ? FolderVerdict::Ready : FolderVerdict::NotWritable;
}

// An earlier attempt of this installation: the archive of the chosen package
// or its partial download. It is removed once an installation is complete.
bool HoldsEarlierAttempt(const std::string& dir, const std::string& archiveName)
{
    for (const char* suffix : {"", ".at", ".at.cfg2"}) {
        if (Exists(dir + archiveName + suffix))
            return true;
    }
    return false;
}

// A complete earlier installation of the game: its start program where
// archives put it (at the top or a few folders down).
bool HoldsInstalledGame(const std::string& dir)
{
    constexpr int kDepth = 3;
    constexpr int kMaxEntries = 20000;  // a huge folder is not searched to its end
    std::error_code ec;
    fs::recursive_directory_iterator it(fs::u8path(dir), fs::directory_options::skip_permission_denied, ec),
        end;
    for (int seen = 0; !ec && it != end && seen < kMaxEntries; it.increment(ec), ++seen) {
        if (it->path().filename() == kStartProgramName)
            return true;
        if (it.depth() >= kDepth - 1)
            it.disable_recursion_pending();
    }
    return false;
}

bool IsEmptyFolder(const std::string& dir)
{
    std::error_code ec;
    fs::directory_iterator it(fs::u8path(dir), ec);
    return !ec && it == fs::directory_iterator();
}

// The name comes from the package service: it names a file in the install
// directory and nothing else.
std::string SafeArchiveBaseName(const PackageVariant& variant)
{
    char baseName[256];
    snprintf(baseName, sizeof baseName, "%s", variant.ArchiveBaseName().c_str());
    for (char* c = baseName; *c; ++c)
        if (*c == '/' || *c == '\\')
            *c = '_';
    return baseName;
}

}  // namespace

void SetFreeSpaceSource(FreeSpaceSource source)
{
    g_freeSpaceSource = source ? source : ReadFreeSpace;
}

bool FixedDriveFreeBytes(const std::string& root, uint64_t* freeBytes)
{
    if (root.empty() || GetDriveTypeA(root.c_str()) != DRIVE_FIXED)
        return false;
    return g_freeSpaceSource(root.c_str(), freeBytes);
}

std::string InstallRootPath(const std::string& path)
{
    std::string root = path;
    if (!PathStripToRootA(root))
        return std::string();
    return root;
}

bool HasControlCharacters(const std::string& text)
{
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F)
            return true;
    return false;
}

// The folders made and every path handed on are the ones the player means,
// never "a/b/../c". ".." never climbs above the root.
std::string NormalizeFullPath(const std::string& path)
{
    std::string root;
    size_t rest = 0;
#ifdef _WIN32
    if (path.size() >= 2 && std::strchr(kPathSeparators, path[0]) && std::strchr(kPathSeparators, path[1])) {
        // A network share: "\\server\share" is the root.
        size_t server = path.find_first_of(kPathSeparators, 2);
        size_t share = server == std::string::npos ? server : path.find_first_of(kPathSeparators, server + 1);
        root = "\\\\" + path.substr(2, server == std::string::npos ? server : server - 2);
        if (server != std::string::npos)
            root += "\\" + path.substr(server + 1, share == std::string::npos ? share : share - server - 1);
        rest = share == std::string::npos ? path.size() : share;
    } else {
        root = path.substr(0, 2) + "\\";
        rest = 2;
    }
#else
    root = "/";
#endif
    std::vector<std::string> parts;
    while (rest < path.size()) {
        size_t end = path.find_first_of(kPathSeparators, rest);
        if (end == std::string::npos)
            end = path.size();
        std::string part = path.substr(rest, end - rest);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        rest = end + 1;
    }
    std::string result = root;
    if (!result.empty() && !std::strchr(kPathSeparators, result.back()))
        result += kPathSeparator;
    for (const std::string& part : parts)
        result += part + kPathSeparator;
    return result;
}

FolderCheck CheckInstallFolder(const std::string& text, const PackageVariant& variant)
{
    FolderCheck check;
    auto verdict = [&check](FolderVerdict v) {
        check.verdict = v;
        return check;
    };
    if (text.empty())
        return verdict(FolderVerdict::NoText);
    if (HasControlCharacters(text))
        return verdict(FolderVerdict::ControlCharacters);
    std::string dir = ExpandUserPath(text);
    // Relative to what? The working folder of a program started from the
    // desktop is nothing the player chose.
    if (!IsFullPath(dir))
        return verdict(FolderVerdict::NotFullPath);
    check.dir = dir = NormalizeFullPath(dir);
    if (!FixedDriveFreeBytes(InstallRootPath(dir), &check.freeBytes))
        return verdict(FolderVerdict::NotLocalDisk);
    if (variant.needSpace > check.freeBytes)
        return verdict(FolderVerdict::NoSpace);
    // The archive, its partial download and the game are written here.
    const FolderVerdict writable = CanHoldInstallation(dir);
    if (writable != FolderVerdict::Ready)
        return verdict(writable);
    check.archiveBaseName = SafeArchiveBaseName(variant);
    if (!FileExists(dir))
        return verdict(FolderVerdict::Missing);
    // The game unpacks over whatever is there: the player's own files of the
    // same names, and what the player changed in an installed game (its
    // settings, say), would be lost without a word.
    if (!IsEmptyFolder(dir) && !HoldsEarlierAttempt(dir, check.archiveBaseName + ".zip"))
        return verdict(HoldsInstalledGame(dir) ? FolderVerdict::HoldsInstalledGame
                                               : FolderVerdict::HoldsOtherFiles);
    return verdict(FolderVerdict::Ready);
}

const char* FolderVerdictText(FolderVerdict verdict)
{
    switch (verdict) {
    case FolderVerdict::Ready:
        return "";
    case FolderVerdict::Missing:
        return PlayerText(TextId::FolderMissing);
    case FolderVerdict::HoldsOtherFiles:
        return PlayerText(TextId::FolderHoldsOtherFiles);
    case FolderVerdict::HoldsInstalledGame:
        return PlayerText(TextId::FolderHoldsGame);
    case FolderVerdict::NoText:
        return PlayerText(TextId::FolderNoText);
    case FolderVerdict::ControlCharacters:
        return PlayerText(TextId::FolderControlCharacters);
    case FolderVerdict::NotFullPath:
        return PlayerText(TextId::FolderNotFullPath);
    case FolderVerdict::NotLocalDisk:
        return PlayerText(TextId::FolderNotLocalDisk);
    case FolderVerdict::NoSpace:
        return PlayerText(TextId::FolderNoSpace);
    case FolderVerdict::WrongPath:
        return PlayerText(TextId::FolderWrongPath);
    case FolderVerdict::NotWritable:
        return PlayerText(TextId::FolderNotWritable);
    }
    return "";
}
