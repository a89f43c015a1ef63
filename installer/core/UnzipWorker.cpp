#include "UnzipWorker.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <thread>
#include <vector>

#include <minizip/unzip.h>
#include <zlib.h>

#include "FolderWalk.h"
#include "FreeSpace.h"
#include "Gbk.h"
#include "InstallRecord.h"
#include "PackageInfo.h"
#include "PlayerText.h"
#include "ShellExecute.h"
#include "SupportUtils.h"
#include "UnzipFiles.h"
#include "Zip64Entry.h"
#include "ZipRecord.h"

using namespace unzip_files;

std::string UnzipState::GetStartProgramPath() const
{
    std::lock_guard<std::mutex> lock(m_pathLock);
    return m_startProgramPath;
}

void UnzipState::SetStartProgramPath(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_pathLock);
    m_startProgramPath = path;
}

std::string UnzipState::GetFailedEntry() const
{
    std::lock_guard<std::mutex> lock(m_pathLock);
    return m_failedEntry;
}

void UnzipState::SetFailedEntry(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_pathLock);
    m_failedEntry = name;
}

std::string UnzipState::GetFailureReason() const
{
    std::lock_guard<std::mutex> lock(m_pathLock);
    return m_failureReason;
}

void UnzipState::SetFailureReason(const std::string& reason)
{
    std::lock_guard<std::mutex> lock(m_pathLock);
    m_failureReason = reason;
}

std::string UnzipState::TakeStartProgramPath()
{
    std::lock_guard<std::mutex> lock(m_pathLock);
    std::string path;
    path.swap(m_startProgramPath);
    return path;
}

namespace {

// General purpose flag: the entry's name is UTF-8.
constexpr uLong kUtf8NameFlag = 1u << 11;
// "Version made by" host system of archives made on Unix.
constexpr uLong kHostUnix = 3;
// Info-ZIP's Unicode path extra field: version 1, CRC-32 of the name field, UTF-8 name.
constexpr unsigned kUnicodePathFieldId = 0x7075;
// Tells the caller to go on with the next entry.
constexpr int kNoError = -1;

bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(const std::string& text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        unsigned c = *p++;
        if (c < 0x80)
            continue;
        int more;
        unsigned min;
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
            min = 0x80;
            c &= 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            min = 0x800;
            c &= 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            min = 0x10000;
            c &= 0x07;
        } else {
            return false;
        }
        if (end - p < more)
            return false;
        for (int i = 0; i < more; ++i, ++p) {
            if ((*p & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (*p & 0x3F);
        }
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
    }
    return true;
}

// The UTF-8 name of Info-ZIP's Unicode path field, when the extra data hold one
// that was written for this very name field (its CRC matches) and is valid UTF-8.
bool UnicodePathName(const std::string& extra, const std::string& rawName, std::string* name)
{
    const unsigned char* data = nullptr;
    size_t size = 0;
    if (!FindExtraField(extra, kUnicodePathFieldId, &data, &size) || size < 5 || data[0] != 1)
        return false;
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(rawName.data()), static_cast<uInt>(rawName.size()));
    std::string utf8(reinterpret_cast<const char*>(data) + 5, size - 5);
    if (LoadLe32(data + 1) != crc || utf8.empty() || !IsValidUtf8(utf8))
        return false;
    *name = utf8;
    return true;
}

// The entry's name as UTF-8. Info-ZIP's Unicode path field comes first, then
// the UTF-8 flag; a name from an archive made on Unix is UTF-8 when it is
// valid UTF-8 (today's Unix tools write UTF-8 without setting the flag); the
// rest is GBK.
std::string DecodeEntryName(const std::string& raw, const std::string& extra, const unz_file_info64& info)
{
    std::string name;
    if (UnicodePathName(extra, raw, &name))
        return name;
    if (info.flag & kUtf8NameFlag)
        return raw;
    if ((info.version >> 8) == kHostUnix && IsValidUtf8(raw))
        return raw;
    return GbkToUtf8(raw);
}

// The entry's name as a path relative to the install directory: UTF-8, with
// "/" between components. Empty when the name must not be extracted: absolute,
// with a drive, with a ".." component, or with a NUL byte inside.
std::string SafeEntryName(std::string name)
{
    if (name.empty() || name.find('\0') != std::string::npos)
        return std::string();
    for (char& c : name)
        if (c == '\\')
            c = '/';
    if (name[0] == '/' || (name.size() >= 2 && name[1] == ':'))
        return std::string();
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        if (name.compare(start, end - start, "..") == 0)
            return std::string();
        start = end + 1;
    }
    return name;
}

// The components of a relative entry name with "." and empty ones left out:
// the place on disk it names ("a/./b" and "a//b" are both "a/b").
std::vector<std::string> PlaceOf(const std::string& name)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        if (end > start && name.compare(start, end - start, ".") != 0)
            parts.push_back(name.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool IsStartProgramName(const std::string& name)
{
    size_t found = name.find(kStartProgramName);
    return found != std::string::npos && found + strlen(kStartProgramName) == name.size();
}

// The canonical form of path's deepest existing ancestor (path itself when it
// exists), following symbolic links. Empty when none resolves.
std::string ResolveExistingPrefix(std::string path)
{
    while (!path.empty()) {
        std::string resolved = CanonicalPath(path);
        if (!resolved.empty())
            return resolved;
        while (!path.empty() && path.back() == '/')
            path.pop_back();
        size_t slash = path.rfind('/');
        if (slash == std::string::npos)
            return std::string();
        path.erase(slash == 0 ? 1 : slash);
        if (path == "/")
            return "/";
    }
    return std::string();
}

bool IsWithin(const std::string& root, const std::string& resolved)
{
    if (resolved.empty())
        return false;
    if (root == "/")
        return true;
    return resolved == root || (resolved.compare(0, root.size(), root) == 0 && resolved[root.size()] == '/');
}

// The folder part of path, with its trailing "/".
std::string ParentOf(std::string path)
{
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// True when creating path (a directory or a file) touches nothing outside
// root, even through symbolic links already on disk.
bool StaysWithin(const std::string& root, const std::string& path)
{
    return IsWithin(root, ResolveExistingPrefix(ParentOf(path)));
}

bool HasRefusedComponent(const std::string& name)
{
    size_t start = 0;
    while (start < name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        if (SystemRefusesName(name.substr(start, end - start)))
            return true;
        start = end + 1;
    }
    return false;
}

// Reads the current entry's information, its full name and its extra field.
bool ReadEntryInfo(unzFile archive, unz_file_info64* info, std::string* name, std::string* extra)
{
    if (unzGetCurrentFileInfo64(archive, info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return false;
    std::vector<char> nameBuffer(info->size_filename + 1);
    std::vector<char> extraBuffer(info->size_file_extra + 1);
    if (unzGetCurrentFileInfo64(archive, info, nameBuffer.data(), nameBuffer.size(), extraBuffer.data(),
                                extraBuffer.size(), nullptr, 0) != UNZ_OK)
        return false;
    name->assign(nameBuffer.data(), info->size_filename);
    extra->assign(extraBuffer.data(), info->size_file_extra);
    return true;
}

// The permission bits a file is created with (the umask still applies): those
// the archive records when it was made on Unix; otherwise read and write for
// everyone, and for the start program also execute, as every program is on the
// system the archive was made on.
mode_t CreationMode(const unz_file_info64& info, bool isStartProgram)
{
    if ((info.version >> 8) == kHostUnix) {
        mode_t recorded = static_cast<mode_t>((info.external_fa >> 16) & 0777);
        if (recorded != 0)
            return recorded;
    }
    return isStartProgram ? 0777 : 0666;
}

const char kTemporaryPrefix[] = ".orvane-";
const char kTemporarySuffix[] = ".part";

// Whether name is one of the temporary names below, ".orvane-<pid>-<n>.part",
// and which process made it.
bool ParseTemporaryName(const std::string& name, unsigned long* pid)
{
    const size_t prefix = strlen(kTemporaryPrefix), suffix = strlen(kTemporarySuffix);
    if (name.size() <= prefix + suffix || name.compare(0, prefix, kTemporaryPrefix) != 0 ||
        name.compare(name.size() - suffix, suffix, kTemporarySuffix) != 0)
        return false;
    const std::string middle = name.substr(prefix, name.size() - prefix - suffix);
    const size_t dash = middle.find('-');
    auto digits = [](const std::string& text) {
        return !text.empty() && text.size() <= 19 &&
               text.find_first_not_of("0123456789") == std::string::npos;
    };
    if (dash == std::string::npos || !digits(middle.substr(0, dash)) || !digits(middle.substr(dash + 1)))
        return false;
    *pid = strtoul(middle.c_str(), nullptr, 10);
    return true;
}

// A run that was killed half way through an entry left its temporary file
// behind, as large as the entry. Only names of that form are touched; this
// run's own stay.
void RemoveLeftoverTemporaries(const FolderWalk& walk, const std::string& folder)
{
    for (const std::string& name : walk.ListFileNames(folder)) {
        unsigned long pid = 0;
        if (ParseTemporaryName(name, &pid) && pid != CurrentProcessId())
            walk.RemoveFile(folder + name);
    }
}

// A new file beside the entry's final place, opened for writing. Its name is
// short, so that it fits wherever the entry's own name fits.
OutputFile CreateTemporaryFile(const FolderWalk& walk, const std::string& folder, mode_t mode,
                               std::string* path)
{
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        *path = folder + kTemporaryPrefix + std::to_string(CurrentProcessId()) + "-" +
                std::to_string(counter++) + kTemporarySuffix;
        bool exists = false;
        OutputFile file = walk.CreateNewFile(*path, mode, &exists);
        if (file != kNoOutputFile || !exists)
            return file;
    }
    return kNoOutputFile;
}

class UnzipRun
{
public:
    explicit UnzipRun(UnzipState& state) : m_state(state), m_zip64(state.archivePath) {}
    ~UnzipRun()
    {
        if (m_entryOpen)
            unzCloseCurrentFile(m_archive);
        if (m_archive)
            unzClose(m_archive);
    }

    void Run()
    {
        m_archive = unzOpen64(m_state.archivePath.c_str());
        if (!m_archive) {
            PostError(UnzipOpenArchiveFailed);
            return;
        }
        m_buffer.reset(new (std::nothrow) char[kUnzipBufferSize]);
        m_state.totalBytes = 0;
        m_state.doneBytes = 0;
        SumSizes();

        if (unzGoToFirstFile(m_archive) != UNZ_OK) {
            PostError(UnzipFirstEntryFailed);
            return;
        }
        m_targetDir = GenericPath(m_state.targetDir);
        if (!m_targetDir.empty() && !IsSeparator(m_targetDir.back()))
            m_targetDir += '/';
        m_root = CanonicalPath(m_targetDir);
        // Every file and folder below is made walking from the folder's own
        // handle: a folder swapped for a link while the archive is extracted
        // fails its entries instead of having them written elsewhere.
        m_folder.reset(new FolderWalk(m_targetDir));
        if (!m_buffer || m_root.empty() || !m_folder->IsOpen()) {
            PostError(m_buffer ? WriteFailure(m_targetDir) : UnzipWriteFailed);
            return;
        }
        // An archive that declares more than the disk can take would fill it
        // and fail half way; it is refused before anything is written.
        uint64_t freeBytes = 0;
        bool known = m_state.freeSpace ? m_state.freeSpace(m_root.c_str(), &freeBytes)
                                       : GetUserFreeBytes(m_root.c_str(), &freeBytes);
        if (known && m_state.totalBytes > freeBytes) {
            PostError(UnzipNotEnoughSpace);
            return;
        }

        do {
            if (!m_state.keepRunning)
                return;
            int error = ExtractCurrent();
            if (error != kNoError) {
                PostError(error);
                return;
            }
            if (!m_state.keepRunning)
                return;
        } while (unzGoToNextFile(m_archive) == UNZ_OK);

        m_state.finished = true;
        PostProgress();
    }

private:
    void SumSizes()
    {
        if (unzGoToFirstFile(m_archive) != UNZ_OK)
            return;
        uint64_t total = 0;
        do {
            unz_file_info64 info;
            std::string rawName, extra;
            Zip64Entry zip64;
            if (ReadEntryInfo(m_archive, &info, &rawName, &extra)) {
                uint64_t size =
                    UncompressedSize(info, m_zip64.Inspect(m_archive, rawName, extra, &zip64), zip64);
                // Saturates, so that huge declared sizes cannot wrap round to a small total.
                total = size > UINT64_MAX - total ? UINT64_MAX : total + size;
            }
        } while (unzGoToNextFile(m_archive) == UNZ_OK);
        m_state.totalBytes = total;
    }

    static uint64_t UncompressedSize(const unz_file_info64& info, Zip64EntryReader::Kind kind,
                                     const Zip64Entry& zip64)
    {
        return kind == Zip64EntryReader::Kind::Zip64 ? zip64.uncompressedSize : info.uncompressed_size;
    }

    // Extracts the current entry. Returns an UnzipError code, or kNoError to go on.
    int ExtractCurrent()
    {
        unz_file_info64 info;
        std::string rawName, extra;
        if (!ReadEntryInfo(m_archive, &info, &rawName, &extra))
            return UnzipEntryInfoFailed;
        Zip64Entry zip64;
        Zip64EntryReader::Kind kind = m_zip64.Inspect(m_archive, rawName, extra, &zip64);
        if (kind == Zip64EntryReader::Kind::Broken) {
            m_state.SetFailureReason("the zip64 field of the entry \"" + rawName +
                                     "\" lacks values its record marks");
            return UnzipEntryInfoFailed;
        }
        const uint64_t size = UncompressedSize(info, kind, zip64);
        std::string name = SafeEntryName(DecodeEntryName(rawName, extra, info));
        std::string fullPath = m_targetDir + name;
        if (name.empty() || !StaysWithin(m_root, fullPath)) {
            // A skipped entry counts as handled, so the progress still
            // reaches the end and the launch follows.
            m_state.doneBytes += size;
            PostProgress();
            return kNoError;
        }

        const bool isFolder = fullPath.back() == '/';
        std::string contradiction = Contradiction(name, isFolder);
        if (!contradiction.empty()) {
            m_state.SetFailureReason("the archive is malformed: the entry \"" + name + "\" " + contradiction);
            return UnzipEntryInfoFailed;
        }
        // Refused before anything of it is written; the system's own answer
        // below covers what only the disk knows (a FAT drive, say).
        if (HasRefusedComponent(name))
            return RefuseName(name);
        if (isFolder)
            return FolderNameRefused(fullPath) ? RefuseName(name) : kNoError;
        bool isStartProgram = IsStartProgramName(name);
        const Zip64Entry* ownRead = kind == Zip64EntryReader::Kind::Zip64 ? &zip64 : nullptr;
        int error = ExtractFile(size, ownRead, name, fullPath, CreationMode(info, isStartProgram));
        if (error == kNoError && isStartProgram && m_state.keepRunning)
            m_state.SetStartProgramPath(NativePath(fullPath));
        return error;
    }

    // Why the entry `name` cannot be what the archive's earlier entries left
    // room for, or "" when it can. Such an archive is malformed (no archiver
    // writes it): the write that would fail on it is no fault of the disk's.
    // Only the archive's own entries count; a player's file in the way stays
    // a write error. The entry's place is recorded for the entries after it.
    std::string Contradiction(const std::string& name, bool isFolder)
    {
        const std::vector<std::string> parts = PlaceOf(name);
        const size_t lastSlash = name.rfind('/');
        if (!isFolder &&
            name.compare(lastSlash == std::string::npos ? 0 : lastSlash + 1, std::string::npos, ".") == 0)
            return "names a folder (\".\"), not a file";
        std::string place;
        for (size_t i = 0; i < parts.size(); ++i) {
            place += (i ? "/" : "") + parts[i];
            const bool own = i + 1 == parts.size();
            if (m_filePlaces.count(place) && (isFolder || !own))
                return "needs a folder where the entry \"" + place + "\" is a file";
            if (own && !isFolder && m_folderPlaces.count(place))
                return "is a file where the archive has the folder \"" + place + "\"";
        }
        place.clear();
        for (size_t i = 0; i < parts.size(); ++i) {
            place += (i ? "/" : "") + parts[i];
            (i + 1 == parts.size() && !isFolder ? m_filePlaces : m_folderPlaces).insert(place);
        }
        return std::string();
    }

    // Makes the folder (and those above it); true when it is missing because
    // the system refuses its name (or the name of a folder above it).
    bool FolderNameRefused(const std::string& folder)
    {
        return m_folder->MakeFolders(folder) != 0 && LastFileError() == FileError::NameRefused;
    }

    int RefuseName(const std::string& name)
    {
        m_state.SetFailedEntry(name);
        return UnzipEntryNameRefused;
    }

    // Writes the current entry `name`, of size uncompressed bytes, to fullPath.
    // Its data come from minizip, or from m_zip64 when zip64 is given.
    int ExtractFile(uint64_t size, const Zip64Entry* zip64, const std::string& name,
                    const std::string& fullPath, mode_t mode)
    {
        if (zip64 ? !m_zip64.Open(*zip64) : unzOpenCurrentFile(m_archive) != UNZ_OK)
            return UnzipOpenEntryFailed;
        m_entryOpen = !zip64;

        // Archives need not list a file's folders as entries of their own.
        std::string folder = ParentOf(fullPath);
        if (FolderNameRefused(folder))
            return RefuseName(name);
        if (m_cleanedFolders.insert(folder).second)
            RemoveLeftoverTemporaries(*m_folder, folder);
        std::string temporary;
        OutputFile file = CreateTemporaryFile(*m_folder, folder, mode, &temporary);
        if (file == kNoOutputFile)
            return WriteFailure(fullPath);

        int error = kNoError;
        bool stopped = false;
        uint64_t written = 0;
        for (;;) {
            if (!m_state.keepRunning) {
                stopped = true;
                break;
            }
            int got = zip64 ? m_zip64.Read(m_buffer.get(), kUnzipBufferSize)
                            : unzReadCurrentFile(m_archive, m_buffer.get(), kUnzipBufferSize);
            if (got == 0)
                break;
            // A broken deflate stream, or more data than the entry declares.
            if (got < 0 || static_cast<uint64_t>(got) > size - written) {
                error = UnzipEntryDataBroken;
                break;
            }
            if (!WriteAll(file, m_buffer.get(), static_cast<size_t>(got))) {
                error = WriteFailure(fullPath);
                break;
            }
            written += static_cast<uint64_t>(got);
            m_state.doneBytes += static_cast<uint64_t>(got);
            PostProgress();
        }
        // Both readers check the CRC only once all the data have been read.
        bool whole = zip64 ? m_zip64.Close() : unzCloseCurrentFile(m_archive) == UNZ_OK;
        m_entryOpen = false;
        if (error == kNoError && !stopped && (!whole || written != size))
            error = UnzipEntryDataBroken;
        if (!CloseFile(file) && error == kNoError)
            error = WriteFailure(fullPath);
        if (error == kNoError && !stopped && !m_folder->MoveReplacing(temporary, fullPath))
            error = LastFileError() == FileError::NameRefused ? RefuseName(name) : WriteFailure(fullPath);
        if (error != kNoError || stopped)
            m_folder->RemoveFile(temporary);
        return error;
    }

    // The error of a write at `path` that failed just now, by its cause:
    // what the player can put right (something in the way, a permission,
    // the disk full) is told apart, and the place it failed at is kept:
    // the path itself, or what stands in the way on the way to it.
    int WriteFailure(const std::string& path)
    {
        const FileError cause = LastFileError();
        const std::string words = LastFileErrorText();
        // What is there decides as much as the system's answer, whose codes
        // differ between systems (Windows answers a move over a folder with
        // "access denied", a create below a file with "path not found").
        const bool folderThere =
            m_folder && path != m_targetDir && m_folder->KindOf(path) == FolderWalk::Kind::Folder;
        const std::string blocker = folderThere || !m_folder ? path : BlockerOnTheWayTo(path);
        std::string at = path;
        int code = UnzipWriteFailed;
        if (cause == FileError::NoSpace) {
            code = UnzipDiskFull;
        } else if (cause == FileError::InTheWay || folderThere || blocker != path) {
            code = UnzipPathInTheWay;  // a folder where the file goes, or a file or link on the way
            at = blocker;
        } else if (cause == FileError::NoPermission) {
            code = UnzipNoPermission;
        }
        // Named below the install folder, which the player chose: short
        // enough for the window, and what they look for there.
        m_state.SetFailedEntry(at.compare(0, m_targetDir.size(), m_targetDir) == 0
                                   ? NativePath(at.substr(m_targetDir.size()))
                                   : std::string());
        m_state.SetFailureReason("cannot write " + path + ": " + words);
        return code;
    }

    // The first thing below the folder on the way to `path` that is no
    // folder of its own (a file, a link), or `path` itself when none is.
    std::string BlockerOnTheWayTo(const std::string& path) const
    {
        if (path.compare(0, m_targetDir.size(), m_targetDir) != 0)
            return path;
        for (size_t slash = path.find('/', m_targetDir.size()); slash != std::string::npos;
             slash = path.find('/', slash + 1)) {
            const std::string folder = path.substr(0, slash);
            const FolderWalk::Kind kind = m_folder->KindOf(folder);
            if (kind == FolderWalk::Kind::Missing)
                break;
            if (kind != FolderWalk::Kind::Folder)
                return folder;
        }
        return path;
    }

    void PostProgress()
    {
        if (m_state.notifyIsWindow && m_state.notifyIsWindow() && m_state.notifyPost)
            m_state.notifyPost(0, 0);
    }

    void PostError(int code)
    {
        if (m_state.notifyPost)
            m_state.notifyPost(kUnzipErrorWParam, code);
    }

    UnzipState& m_state;
    unzFile m_archive = nullptr;
    bool m_entryOpen = false;  // by minizip
    Zip64EntryReader m_zip64;
    std::unique_ptr<char[]> m_buffer;
    std::string m_targetDir;
    std::string m_root;
    std::unique_ptr<FolderWalk> m_folder;
    std::set<std::string> m_cleanedFolders;  // leftovers of earlier runs are gone from these
    // Where the archive's entries so far put files and folders (PlaceOf; the
    // folders above every entry count).
    std::set<std::string> m_filePlaces;
    std::set<std::string> m_folderPlaces;
};

}  // namespace

std::string SafeEntryPath(const std::string& name)
{
    return SafeEntryName(name);
}

bool EntryNameRefused(const std::string& relativeName)
{
    return HasRefusedComponent(relativeName);
}

bool PathStaysWithin(const std::string& root, const std::string& path)
{
    return StaysWithin(root, path);
}

void UnzipThread(std::shared_ptr<UnzipState> state)
{
    if (!state)
        return;
    UnzipRun(*state).Run();
}

void StartUnzipThread(std::shared_ptr<UnzipState> state)
{
    std::thread(UnzipThread, std::move(state)).detach();
}

intptr_t OpenProgram(const std::string& program, const std::string& parameters, const std::string& directory)
{
    if (!MayRunAsProgram(program))
        return SE_ERR_ACCESSDENIED;
    // Windows gives the result as an HINSTANCE that only carries the number.
    return reinterpret_cast<intptr_t>(ShellExecuteA(nullptr, "open", program.c_str(), parameters.c_str(),
                                                    directory.c_str(), SW_SHOWNORMAL));
}

UnzipErrorKind UnzipErrorKindOf(int code)
{
    switch (code) {
    case UnzipWriteFailed:
    case UnzipNotEnoughSpace:
    case UnzipPathInTheWay:
    case UnzipNoPermission:
    case UnzipDiskFull:
        return UnzipErrorKind::Space;
    case UnzipEntryNameRefused:
        return UnzipErrorKind::Name;
    default:
        // The archive cannot be opened or read, or its data fail their CRC
        // or end early: extracting it again fails the same way.
        return UnzipErrorKind::Damaged;
    }
}

namespace {

// A name as the window shows it: a very long one keeps its beginning and its
// end, so that the question under it still fits. Cut between UTF-8 characters.
std::string ShortenedName(const std::string& name)
{
    constexpr size_t kKept = 10;  // characters at each end
    std::vector<size_t> starts;   // byte offsets of the characters
    for (size_t i = 0; i < name.size(); ++i)
        if ((static_cast<unsigned char>(name[i]) & 0xC0) != 0x80)
            starts.push_back(i);
    if (starts.size() <= 2 * kKept + 1)
        return name;
    return name.substr(0, starts[kKept]) + "…" + name.substr(starts[starts.size() - kKept]);
}

}  // namespace

std::string UnzipErrorText(int code, const std::string& entry)
{
    const std::string number = std::to_string(code);
    switch (code) {
    case UnzipPathInTheWay:
        return PlayerText(TextId::UnzipPathInTheWay, {ShortenedName(entry), number});
    case UnzipNoPermission:
        return PlayerText(TextId::UnzipNoPermission, {ShortenedName(entry), number});
    case UnzipDiskFull:
        return PlayerText(TextId::UnzipDiskFull, {ShortenedName(entry), number});
    case UnzipWriteFailed:
        return entry.empty() ? PlayerText(TextId::UnzipCannotWrite, {number})
                             : PlayerText(TextId::UnzipWriteFailedAt, {ShortenedName(entry), number});
    default:
        break;
    }
    switch (UnzipErrorKindOf(code)) {
    case UnzipErrorKind::Space:
        return PlayerText(TextId::UnzipNoSpace, {number});
    case UnzipErrorKind::Damaged:
        return PlayerText(TextId::UnzipDamaged, {number});
    case UnzipErrorKind::Name:
        return PlayerText(TextId::UnzipEntryNameRefused, {ShortenedName(entry), number});
    }
    return std::string();
}

std::string UnzipErrorQuestion(int code, const std::string& entry)
{
    const char* offer = "";
    switch (UnzipErrorKindOf(code)) {
    case UnzipErrorKind::Space:
        // Room made, or what was in the way put right: extracted again here.
        offer = PlayerText(code == UnzipNotEnoughSpace || code == UnzipDiskFull
                               ? TextId::UnzipAgainQuestion
                               : TextId::UnzipFixedAgainQuestion);
        break;
    case UnzipErrorKind::Damaged:
        offer = PlayerText(TextId::DownloadAgainQuestion);
        break;
    case UnzipErrorKind::Name:
        offer = PlayerText(TextId::OtherFolderQuestion);
        break;
    }
    return UnzipErrorText(code, entry) + "\n" + offer;
}

std::string UnzipNoStartProgramText()
{
    return PlayerText(TextId::NoStartProgram, {kStartProgramName});
}

std::string UnzipNoShortcutText(bool started)
{
#ifdef _WIN32
    const TextId where = TextId::ShortcutPlaceDesktop;
#else
    const TextId where = TextId::ShortcutPlaceDesktopAndMenu;
#endif
    return PlayerText(started ? TextId::NoShortcut : TextId::NoShortcutNotStarted,
                      {PlayerText(where), kStartProgramName});
}

std::string UnzipLaunchFailedText(intptr_t result)
{
    TextId reason;
    switch (result) {
    case SE_ERR_ACCESSDENIED:
        reason = TextId::LaunchNoPermission;
        break;
    case ERROR_BAD_FORMAT:
        reason = TextId::LaunchBadFormat;
        break;
    case SE_ERR_FNF:
        reason = TextId::LaunchNotFound;
        break;
    default:
        reason = TextId::LaunchOtherFailure;
        break;
    }
    return PlayerText(TextId::LaunchFailed, {kStartProgramName, PlayerText(reason)});
}

std::string UnzipProgressText(uint64_t done, uint64_t total, int* barValue)
{
    uint64_t perMille = total ? done * 1000 / total : 0;
    double percent = static_cast<double>(perMille) / 10.0;
    if (barValue)
        *barValue = static_cast<int>(percent);
    char number[32];
    snprintf(number, sizeof number, "%.1f", percent);
    return PlayerText(TextId::UnzipProgress, {number});
}

FinishOutcome FinishInstallation(UnzipState& state, bool start)
{
    FinishOutcome outcome;
    outcome.program = state.TakeStartProgramPath();
    if (outcome.program.empty())
        return outcome;
    std::string directory, fileName;
    SplitPath(outcome.program.c_str(), directory, fileName);
    if (state.manifest && !SaveInstallRecord(state.targetDir, *state.manifest, outcome.record) &&
        outcome.record.empty())
        outcome.record = "the installation's record cannot be written";
    if (start)
        outcome.started = OpenProgram(outcome.program, fileName, directory);
    remove(GetSettingsFilePath().c_str());
    remove(state.archivePath.c_str());
    outcome.shortcuts = CreateDesktopShortcut(directory.c_str(), fileName.c_str());
    return outcome;
}
