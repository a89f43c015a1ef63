#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FolderWalk.h"

using namespace unzip_files;

namespace {

// A descriptor closed on leaving the scope, errno kept.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int d) : fd(d) {}
    ~Descriptor()
    {
        const int kept = errno;
        if (fd >= 0)
            close(fd);
        errno = kept;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

int OpenFolderBelow(int parent, const std::string& name)
{
    return openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

FolderWalk::FolderWalk(const std::string& folder) : m_base(GenericPath(folder))
{
    if (!m_base.empty() && m_base.back() != '/')
        m_base += '/';
    m_handle = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

FolderWalk::~FolderWalk()
{
    if (m_handle >= 0)
        close(static_cast<int>(m_handle));
}

bool FolderWalk::IsOpen() const
{
    return m_handle >= 0;
}

namespace {

// The descriptor of the folder holding the last of `parts` (walked from
// `root`, no link followed), or -1 with errno set. parts must not be empty.
int OpenParent(int root, const std::vector<std::string>& parts)
{
    int at = fcntl(root, F_DUPFD_CLOEXEC, 0);
    for (size_t i = 0; at >= 0 && i + 1 < parts.size(); ++i) {
        const int next = OpenFolderBelow(at, parts[i]);
        Descriptor previous(at);
        at = next;
    }
    return at;
}

}  // namespace

intptr_t FolderWalk::OpenParentOf(const std::string& path, std::string* leaf) const
{
    std::vector<std::string> parts;
    if (m_handle < 0 || !Components(path, parts) || parts.empty()) {
        errno = EACCES;
        return -1;
    }
    *leaf = parts.back();
    return OpenParent(static_cast<int>(m_handle), parts);
}

OutputFile FolderWalk::CreateNewFile(const std::string& path, mode_t mode, bool* exists) const
{
    *exists = false;
    std::string leaf;
    Descriptor parent(static_cast<int>(OpenParentOf(path, &leaf)));
    if (parent.fd < 0)
        return kNoOutputFile;
    const int fd =
        openat(parent.fd, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    *exists = fd < 0 && errno == EEXIST;
    return fd < 0 ? kNoOutputFile : fd;
}

bool FolderWalk::MoveReplacing(const std::string& from, const std::string& to) const
{
    std::string fromLeaf, toLeaf;
    Descriptor fromParent(static_cast<int>(OpenParentOf(from, &fromLeaf)));
    if (fromParent.fd < 0)
        return false;
    Descriptor toParent(static_cast<int>(OpenParentOf(to, &toLeaf)));
    return toParent.fd >= 0 && renameat(fromParent.fd, fromLeaf.c_str(), toParent.fd, toLeaf.c_str()) == 0;
}

bool FolderWalk::RemoveFile(const std::string& path) const
{
    std::string leaf;
    Descriptor parent(static_cast<int>(OpenParentOf(path, &leaf)));
    if (parent.fd < 0)
        return false;
    return unlinkat(parent.fd, leaf.c_str(), 0) == 0 || errno == ENOENT;
}

bool FolderWalk::RemoveEmptyFolder(const std::string& path) const
{
    std::string leaf;
    Descriptor parent(static_cast<int>(OpenParentOf(path, &leaf)));
    if (parent.fd < 0)
        return false;
    return unlinkat(parent.fd, leaf.c_str(), AT_REMOVEDIR) == 0;
}

OutputFile FolderWalk::OpenRegularFile(const std::string& path, uint64_t* size) const
{
    std::string leaf;
    Descriptor parent(static_cast<int>(OpenParentOf(path, &leaf)));
    if (parent.fd < 0)
        return kNoOutputFile;
    return OpenRegularFileAt(parent.fd, leaf, size);
}

std::vector<std::string> FolderWalk::ListFileNames(const std::string& folder) const
{
    std::vector<std::string> names;
    std::vector<std::string> parts;
    if (m_handle < 0 || !Components(folder, parts))
        return names;
    int fd = fcntl(static_cast<int>(m_handle), F_DUPFD_CLOEXEC, 0);
    for (size_t i = 0; fd >= 0 && i < parts.size(); ++i) {
        const int next = OpenFolderBelow(fd, parts[i]);
        Descriptor previous(fd);
        fd = next;
    }
    DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!dir) {
        Descriptor left(fd);
        return names;
    }
    while (const dirent* entry = readdir(dir)) {
        struct stat st;
        if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
            names.push_back(entry->d_name);
    }
    closedir(dir);
    return names;
}

int FolderWalk::MakeFolders(const std::string& path) const
{
    std::vector<std::string> parts;
    if (m_handle < 0 || !Components(path, parts)) {
        errno = EACCES;
        return errno;
    }
    int fd = fcntl(static_cast<int>(m_handle), F_DUPFD_CLOEXEC, 0);
    for (size_t i = 0; fd >= 0 && i < parts.size(); ++i) {
        Descriptor previous(fd);
        fd = OpenFolderBelow(previous.fd, parts[i]);
        if (fd < 0 && errno == ENOENT) {
            if (mkdirat(previous.fd, parts[i].c_str(), 0777) != 0 && errno != EEXIST)
                return errno;
            fd = OpenFolderBelow(previous.fd, parts[i]);
        }
    }
    if (fd < 0)
        return errno;
    close(fd);
    return 0;
}

FolderWalk::Kind FolderWalk::KindOf(const std::string& path, uint64_t* size) const
{
    std::vector<std::string> parts;
    if (m_handle < 0 || !Components(path, parts))
        return Kind::Other;
    if (parts.empty())
        return Kind::Folder;
    Descriptor parent(OpenParent(static_cast<int>(m_handle), parts));
    if (parent.fd < 0)
        return errno == ENOENT ? Kind::Missing : Kind::Other;
    struct stat st;
    if (fstatat(parent.fd, parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Kind::Missing : Kind::Other;
    if (size)
        *size = static_cast<uint64_t>(st.st_size);
    return S_ISREG(st.st_mode) ? Kind::File : S_ISDIR(st.st_mode) ? Kind::Folder : Kind::Other;
}
