#include "UnzipWorker.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <minizip/unzip.h>

#include "Gbk.h"
#include "ShellExecute.h"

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
// Length of the name buffer; longer names are read again at their full length.
constexpr size_t kNameBufferSize = 256;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool IsBareDrive(const char* text, size_t length) { return length == 2 && text[1] == ':'; }

// The entry's name as a path relative to the install directory: UTF-8, with
// "/" between components. Empty when the name must not be extracted: absolute,
// with a drive, with a ".." component, or with a NUL byte inside.
std::string SafeEntryName(const std::string& raw, uLong flag)
{
    if (raw.empty() || raw.find('\0') != std::string::npos)
        return std::string();
    std::string name = (flag & kUtf8NameFlag) ? raw : GbkToUtf8(raw);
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

// The canonical form of path's deepest existing ancestor (path itself when it
// exists), following symbolic links. Empty when none resolves.
std::string ResolveExistingPrefix(std::string path)
{
    while (!path.empty()) {
        char resolved[PATH_MAX];
        if (realpath(path.c_str(), resolved))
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

// True when creating path (a directory or a file) touches nothing outside
// root, even through symbolic links already on disk.
bool StaysWithin(const std::string& root, const std::string& path)
{
    std::string parent = path;
    while (!parent.empty() && parent.back() == '/')
        parent.pop_back();
    size_t slash = parent.rfind('/');
    if (slash != std::string::npos)
        parent.erase(slash + 1);
    return IsWithin(root, ResolveExistingPrefix(parent));
}

bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Reads the current entry's information and its full name.
bool ReadEntryInfo(unzFile archive, unz_file_info64* info, std::string* name)
{
    char buffer[kNameBufferSize] = {};
    if (unzGetCurrentFileInfo64(archive, info, buffer, sizeof buffer, nullptr, 0, nullptr, 0) != UNZ_OK)
        return false;
    if (info->size_filename < sizeof buffer) {
        name->assign(buffer, info->size_filename);
        return true;
    }
    std::vector<char> longName(info->size_filename + 1);
    if (unzGetCurrentFileInfo64(archive, info, longName.data(), longName.size(), nullptr, 0, nullptr, 0) != UNZ_OK)
        return false;
    name->assign(longName.data(), info->size_filename);
    return true;
}

class UnzipRun {
public:
    explicit UnzipRun(UnzipState& state) : m_state(state) {}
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
        m_targetDir = m_state.targetDir;
        if (!m_targetDir.empty() && !IsSeparator(m_targetDir.back()))
            m_targetDir += '/';
        char root[PATH_MAX];
        if (!m_buffer || !realpath(m_targetDir.c_str(), root)) {
            PostError(UnzipWriteFailed);
            return;
        }
        m_root = root;

        do {
            if (!m_state.keepRunning)
                return;
            int error = ExtractCurrent();
            if (error >= 0) {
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
        do {
            unz_file_info64 info;
            if (unzGetCurrentFileInfo64(m_archive, &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK)
                m_state.totalBytes += info.uncompressed_size;
        } while (unzGoToNextFile(m_archive) == UNZ_OK);
    }

    // Extracts the current entry. Returns an UnzipError code, or -1 to go on.
    int ExtractCurrent()
    {
        unz_file_info64 info;
        std::string rawName;
        if (!ReadEntryInfo(m_archive, &info, &rawName))
            return UnzipEntryInfoFailed;
        std::string name = SafeEntryName(rawName, info.flag);
        std::string fullPath = m_targetDir + name;
        if (name.empty() || !StaysWithin(m_root, fullPath)) {
            // A skipped entry counts as handled, so the progress still
            // reaches the end and the launch follows.
            m_state.doneBytes += info.uncompressed_size;
            PostProgress();
            return -1;
        }

        if (fullPath.back() == '/') {
            MakeDirectoryPath(fullPath.c_str());
        } else {
            int error = ExtractFile(info, fullPath);
            if (error >= 0)
                return error;
        }

        size_t found = name.find(kStartProgramName);
        if (found != std::string::npos && found + strlen(kStartProgramName) == name.size())
            m_state.SetStartProgramPath(fullPath);
        return -1;
    }

    int ExtractFile(const unz_file_info64& info, const std::string& fullPath)
    {
        if (unzOpenCurrentFile(m_archive) != UNZ_OK)
            return UnzipOpenEntryFailed;
        m_entryOpen = true;

        // A symbolic link in the way is replaced by the file, never written through.
        struct stat existing;
        if (lstat(fullPath.c_str(), &existing) == 0 && S_ISLNK(existing.st_mode))
            unlink(fullPath.c_str());
        int fd = open(fullPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0)
            return UnzipWriteFailed;

        bool written = true;
        while (m_state.keepRunning) {
            int got = unzReadCurrentFile(m_archive, m_buffer.get(), kUnzipBufferSize);
            if (got <= 0)
                break;
            if (!WriteAll(fd, m_buffer.get(), static_cast<size_t>(got))) {
                written = false;
                break;
            }
            m_state.doneBytes += static_cast<uint64_t>(got);
            PostProgress();
        }
        unzCloseCurrentFile(m_archive);
        m_entryOpen = false;

        if (written && (info.version >> 8) == kHostUnix) {
            mode_t mode = static_cast<mode_t>((info.external_fa >> 16) & 0777);
            if (mode != 0)
                fchmod(fd, mode);
        }
        if (close(fd) != 0)
            written = false;
        return written ? -1 : UnzipWriteFailed;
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
    bool m_entryOpen = false;
    std::unique_ptr<char[]> m_buffer;
    std::string m_targetDir;
    std::string m_root;
};

}  // namespace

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

int MakeDirectoryPath(const char* path)
{
    if (!path || !*path)
        return 0;
    size_t length = strlen(path);
    char* copy = static_cast<char*>(malloc(length + 1));
    if (!copy) {
        printf("Error allocating memory\n");
        return -104;
    }
    memcpy(copy, path, length + 1);
    if (copy[length - 1] == '/')
        copy[--length] = '\0';

    int result = 1;
    if (!IsBareDrive(copy, length) && mkdir(copy, 0777) != 0) {
        for (size_t i = 1; i <= length; ++i) {
            if (i < length && !IsSeparator(copy[i]))
                continue;
            char kept = copy[i];
            copy[i] = '\0';
            if (!IsBareDrive(copy, i) && mkdir(copy, 0777) != 0 && errno == ENOENT) {
                printf("couldn't create directory %s\n", copy);
                result = 0;
                break;
            }
            copy[i] = kept;
        }
    }
    free(copy);
    return result;
}

void OpenProgram(const std::string& program, const std::string& parameters, const std::string& directory)
{
    ShellExecuteA(nullptr, "open", program.c_str(), parameters.c_str(), directory.c_str(), SW_SHOWNORMAL);
}

std::string UnzipErrorText(int code)
{
    char text[256];
    snprintf(text, sizeof text, "解压出现异常（可能是你的磁盘空间不足），请调整后重新开启下载器(%d)", code);
    return text;
}

std::string UnzipProgressText(uint64_t done, uint64_t total, int* barValue)
{
    uint64_t perMille = total ? done * 1000 / total : 0;
    double percent = static_cast<double>(perMille) / 10.0;
    if (barValue)
        *barValue = static_cast<int>(percent);
    char text[256];
    snprintf(text, sizeof text, "正在解压缩：%.1f%%", percent);
    return text;
}
