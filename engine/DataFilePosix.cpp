/*
 * Implements the file calls on plain POSIX descriptors and keeps no state of its own. Failing
 * system calls leave their reason in errno, which LastFileError returns, so it must be asked on
 * the same thread before another call overwrites it. Positional reads and writes leave the file
 * position alone, while WriteFileAll and ReadFileSome advance the one that a handle shares with
 * its duplicates.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "DataFile.h"

FileHandle OpenFileNoFollow(const std::string& path, FileOpen mode)
{
    // O_NOFOLLOW guards only the last component of the path: links among its directories are still
    // followed. O_CLOEXEC keeps the descriptor out of programs started later.
    int flags = O_NOFOLLOW | O_CLOEXEC;
    switch (mode) {
    case FileOpen::Read:
        flags |= O_RDONLY;
        break;
    case FileOpen::ReadWrite:
        flags |= O_RDWR;
        break;
    case FileOpen::CreateEmpty:
    case FileOpen::CreatePrivate:
        flags |= O_RDWR | O_CREAT | O_TRUNC;
        break;
    }
    int fd = open(path.c_str(), flags, mode == FileOpen::CreatePrivate ? 0600 : 0644);
    // A file left from earlier keeps its mode on open: narrow it too.
    if (fd >= 0 && mode == FileOpen::CreatePrivate && fchmod(fd, 0600) != 0) {
        // close may change errno, so the reason fchmod failed is put back for LastFileError.
        int error = errno;
        close(fd);
        errno = error;
        return kNoFile;
    }
    return fd;
}

FileHandle OpenLockedFile(const std::string& path, bool& busy, bool& created)
{
    busy = false;
    created = false;
    // A holder may remove a file it created and no longer needs: a lock on a
    // file that is no longer at `path` is worth nothing, so it is taken again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        bool made = false;
        if (fd < 0 && errno == ENOENT) {
            // O_EXCL lets exactly one opener create the file. When two find it absent, the loser
            // gets EEXIST and goes round again to open the winner's file, with `created` left
            // false.
            fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            made = fd >= 0;
            if (fd < 0 && errno == EEXIST)
                continue;
        }
        if (fd < 0)
            return kNoFile;
        // The lock belongs to the open file, not the process: a second open here is refused too,
        // while a handle from DuplicateFile shares the lock and keeps it until it is closed as
        // well.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int error = errno;
            close(fd);
            busy = error == EWOULDBLOCK;
            errno = error;
            return kNoFile;
        }
        struct stat opened, named;
        if (fstat(fd, &opened) == 0 && lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
            opened.st_ino == named.st_ino) {
            created = made;
            return fd;
        }
        close(fd);
    }
    // Every attempt lost a race; `busy` stays false because no holder was met.
    errno = EAGAIN;
    return kNoFile;
}

bool CloseFile(FileHandle file)
{
    // Not retried on EINTR: Linux has already freed the number, and another thread may have reused
    // it.
    return close(static_cast<int>(file)) == 0;
}

FileHandle DuplicateFile(FileHandle file)
{
    return fcntl(static_cast<int>(file), F_DUPFD_CLOEXEC, 0);
}

long long ReadFileAt(FileHandle file, void* data, size_t size, uint64_t offset)
{
    for (;;) {
        ssize_t n = pread(static_cast<int>(file), data, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

size_t WriteFileAt(FileHandle file, const void* data, size_t size, uint64_t offset)
{
    const char* bytes = static_cast<const char*>(data);
    size_t written = 0;
    // A short write continues where it stopped: of 10 bytes at offset 100, a first pwrite of 6
    // leaves 4 for offset 106. If that one fails, 6 is returned.
    while (written < size) {
        ssize_t n = pwrite(static_cast<int>(file), bytes + written, size - written,
                           static_cast<off_t>(offset + written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return written;
        }
        written += static_cast<size_t>(n);
    }
    return written;
}

bool WriteFileAll(FileHandle file, const void* data, size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    size_t written = 0;
    while (written < size) {
        ssize_t n = write(static_cast<int>(file), bytes + written, size - written);
        if (n < 0 && errno == EINTR)
            continue;
        // On false, part of the data may already be written and the position moved.
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        written += static_cast<size_t>(n);
    }
    return true;
}

long long ReadFileSome(FileHandle file, void* data, size_t size)
{
    for (;;) {
        ssize_t n = read(static_cast<int>(file), data, size);
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

bool RegularFileSize(FileHandle file, int64_t& size)
{
    struct stat info;
    if (fstat(static_cast<int>(file), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    size = info.st_size;
    return true;
}

bool ReserveFileSize(FileHandle file, int64_t size)
{
    int fd = static_cast<int>(file);
    // posix_fallocate returns its error instead of setting errno. It refuses size 0 with EINVAL,
    // so an empty file goes through ftruncate.
    int err = posix_fallocate(fd, 0, size);
    if (err == EOPNOTSUPP || err == EINVAL)
        err = ftruncate(fd, size) == 0 ? 0 : errno;  // the file system cannot reserve blocks
    errno = err;
    return err == 0;
}

bool SetSparseFileSize(FileHandle file, int64_t size)
{
    // Extending with ftruncate allocates nothing: the file has holes.
    return ftruncate(static_cast<int>(file), size) == 0;
}

bool SyncFileData(FileHandle file)
{
    return fdatasync(static_cast<int>(file)) == 0;
}

bool PathNamesFile(const std::string& path, FileHandle file)
{
    struct stat named, opened;
    // Inode numbers are unique only within one device, so both must match.
    return lstat(path.c_str(), &named) == 0 && fstat(static_cast<int>(file), &opened) == 0 &&
           named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

bool ReplaceFileWith(const std::string& from, const std::string& to)
{
    // rename cannot cross file systems, so both paths must be on the same one.
    return rename(from.c_str(), to.c_str()) == 0;
}

bool RemoveFile(const std::string& path)
{
    return unlink(path.c_str()) == 0;
}

bool PathExists(const std::string& path)
{
    struct stat info;
    // A link whose target is gone counts as absent here, though PathIsLink still reports it.
    return !path.empty() && stat(path.c_str(), &info) == 0;
}

bool PathIsLink(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool RegularFileSizeAt(const std::string& path, int64_t& size)
{
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    size = info.st_size;
    return true;
}

void MakeOneDir(const std::string& path)
{
    mkdir(path.c_str(), 0777);
}

FileError LastFileError()
{
    return static_cast<FileError>(errno);
}

bool IsPermissionError(FileError error)
{
    return error == EACCES || error == EPERM;
}

bool IsNoSpaceError(FileError error)
{
    return error == ENOSPC || error == EDQUOT;
}

std::string FileErrorText(FileError error)
{
    return strerror(static_cast<int>(error));
}
