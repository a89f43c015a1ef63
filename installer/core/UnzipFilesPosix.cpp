#include "UnzipFiles.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace unzip_files {

std::string CanonicalPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

OutputFile CreateNewFile(const std::string& path, mode_t mode, bool* exists)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    *exists = fd < 0 && errno == EEXIST;
    return fd < 0 ? kNoOutputFile : fd;
}

bool WriteAll(OutputFile file, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t written = write(static_cast<int>(file), data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

OutputFile OpenRegularFileAt(int folder, const std::string& name, uint64_t* size)
{
    // O_NONBLOCK: the open of a FIFO returns at once instead of waiting for a
    // writer; the type is then looked at on the descriptor itself.
    const int fd = openat(folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return kNoOutputFile;
    struct stat st;
    const bool looked = fstat(fd, &st) == 0;
    if (!looked || !S_ISREG(st.st_mode)) {
        const int error = looked ? EINVAL : errno;  // a FIFO, a device, a folder
        close(fd);
        errno = error;
        return kNoOutputFile;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    *size = static_cast<uint64_t>(st.st_size);
    return fd;
}

OutputFile OpenRegularFile(const std::string& path, uint64_t* size)
{
    return OpenRegularFileAt(AT_FDCWD, path, size);
}

int64_t ReadSome(OutputFile file, char* data, size_t size)
{
    for (;;) {
        const ssize_t got = read(static_cast<int>(file), data, size);
        if (got < 0 && errno == EINTR)
            continue;
        return got;
    }
}

bool SeekTo(OutputFile file, uint64_t offset)
{
    return lseek(static_cast<int>(file), static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

std::string LastFileErrorText()
{
    return std::strerror(errno);
}

bool CloseFile(OutputFile file)
{
    return close(static_cast<int>(file)) == 0;
}

bool MoveReplacing(const std::string& from, const std::string& to)
{
    // rename replaces whatever is in the way (a symbolic link too) without
    // following it, and leaves it alone when it fails.
    return rename(from.c_str(), to.c_str()) == 0;
}

void RemoveFile(const std::string& path)
{
    unlink(path.c_str());
}

bool PathExists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

void MarkHidden(const std::string&) {}

bool MayRunAsProgram(const std::string& path)
{
    // The shell would hand a file without the execute permission to the
    // desktop's default application; the start program must run itself.
    struct stat st;
    return !(stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) != 0);
}

std::string GenericPath(std::string path)
{
    return path;
}

std::string NativePath(std::string path)
{
    return path;
}

unsigned long CurrentProcessId()
{
    return static_cast<unsigned long>(getpid());
}

bool SystemRefusesName(const std::string& component)
{
    return component.size() > NAME_MAX;
}

FileError LastFileError()
{
    switch (errno) {
    case ENOSPC:
    case EDQUOT:
        return FileError::NoSpace;
    case ENAMETOOLONG:
    case EILSEQ:  // a file system that keeps names in another encoding
    case EINVAL:  // a character the file system does not allow (FAT, NTFS mounts)
        return FileError::NameRefused;
    case EEXIST:
    case EISDIR:     // a folder where a file goes
    case ENOTEMPTY:  // ... that holds files
    case ENOTDIR:    // a file where a folder goes
    case ELOOP:      // a link, which is never followed
        return FileError::InTheWay;
    case EACCES:
    case EPERM:
    case EROFS:
        return FileError::NoPermission;
    default:
        return FileError::Other;
    }
}

std::vector<std::string> ListFileNames(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return names;
    while (const dirent* entry = readdir(dir)) {
        struct stat st;
        std::string name = entry->d_name;
        if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
            names.push_back(name);
    }
    closedir(dir);
    return names;
}

}  // namespace unzip_files
