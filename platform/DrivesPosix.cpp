#include "Drives.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace drives_detail {

namespace {

// Resolves the octal escapes (\040 space, \011 tab, \012 line feed, \134 backslash) that the
// kernel writes into mountinfo fields.
std::string Unescape(const std::string& field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // A first digit of at most 3 keeps the value within one byte. "\040" gives 0 * 64 + 4 * 8
        // + 0 = 32, a space. Anything that does not fit the pattern is copied unchanged.
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
            field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                     (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// Matches whole path components: "/mnt/a" holds "/mnt/a" and "/mnt/a/x" but not "/mnt/ab".
bool Holds(const std::string& mountPoint, const std::string& path)
{
    // The root needs its own case, because its slash is already part of the prefix and no second
    // one follows it.
    if (mountPoint == "/")
        return true;
    return path.compare(0, mountPoint.size(), mountPoint) == 0 &&
           (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

// Returns the first line without its line feed, or an empty string when the file cannot be opened.
std::string ReadSmallFile(const std::string& path)
{
    std::ifstream in(path);
    std::string s;
    std::getline(in, s);
    return s;
}

}  // namespace

std::vector<MountEntry> ParseMountInfo(const std::string& text)
{
    std::vector<MountEntry> mounts;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        std::string field;
        while (fields >> field)
            f.push_back(field);
        // id parent major:minor root mount-point options [optional...] - type source super
        auto dash = std::find(f.begin(), f.end(), "-");
        // The number of optional fields varies, so the type and source are found by their distance
        // from the dash. Lines without six fields before it and two after it are skipped.
        if (f.size() < 7 || dash == f.end() || dash - f.begin() < 6 || f.end() - dash < 3)
            continue;
        MountEntry e;
        e.majorMinor = f[2];
        e.mountPoint = Unescape(f[4]);
        e.fsType = Unescape(*(dash + 1));
        e.source = Unescape(*(dash + 2));
        mounts.push_back(e);
    }
    return mounts;
}

const MountEntry* FindMount(const std::vector<MountEntry>& mounts, const std::string& absolutePath)
{
    const MountEntry* best = nullptr;
    for (const auto& m : mounts) {
        // With >=, a later mount on the same mount point replaces an earlier one. The result
        // points into `mounts` and lives only as long as that vector is unchanged.
        if (Holds(m.mountPoint, absolutePath) && (!best || m.mountPoint.size() >= best->mountPoint.size()))
            best = &m;
    }
    return best;
}

uint32_t DriveTypeOf(const MountEntry& mount, const std::string& sysRoot, uint64_t totalBytes)
{
    // What matters is whether the game can be written here and stay: a file
    // system of this computer's that keeps files. Its kind is not asked for
    // by a list of names: encrypted homes (ecryptfs, gocryptfs), FUSE
    // mounts that show another folder (bindfs, mergerfs) and disk file
    // systems yet to come all keep files like the disk beneath them.
    // Only those known to live elsewhere, or to vanish, are told apart.
    const std::string& t = mount.fsType;
    static const char* const remote[] = {
        "nfs",         "nfs4",        "cifs",      "smb3",           "smbfs",
        "ncpfs",       "afs",         "coda",      "ceph",           "9p",
        "glusterfs",   "lustre",      "davfs",     "fuse.sshfs",     "fuse.glusterfs",
        "fuse.davfs2", "fuse.rclone", "fuse.s3fs", "fuse.gvfsd-fuse"};
    static const char* const optical[] = {"iso9660", "udf"};
    static const char* const ram[] = {"tmpfs", "ramfs"};
    auto in = [&t](const auto& list) {
        return std::any_of(std::begin(list), std::end(list), [&t](const char* n) { return t == n; });
    };
    if (in(remote))
        return DRIVE_REMOTE;
    if (in(optical))
        return DRIVE_CDROM;
    if (in(ram))
        return DRIVE_RAMDISK;
    // No room at all: the kernel's own views (proc, sysfs), which keep no files.
    if (totalBytes == 0)
        return DRIVE_UNKNOWN;
    // A disk file system: removable when its block device (or the disk of its partition) says so.
    std::error_code ec;
    fs::path dev = fs::canonical(fs::path(sysRoot) / "dev/block" / mount.majorMinor, ec);
    if (!ec) {
        fs::path flag =
            fs::exists(dev / "partition", ec) ? dev.parent_path() / "removable" : dev / "removable";
        if (ReadSmallFile(flag.string()) == "1")
            return DRIVE_REMOVABLE;
    }
    return DRIVE_FIXED;
}

}  // namespace drives_detail

namespace {

std::string ReadMountInfo()
{
    std::ifstream in("/proc/self/mountinfo");
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The path with "." and ".." resolved, and symbolic links followed in its longest existing part.
std::string Resolve(const std::string& path)
{
    fs::path p = fs::path(path).lexically_normal();
    fs::path existing = p;
    fs::path rest;
    std::error_code ec;
    // Walks up to the nearest existing ancestor, collecting the missing names. If only "/mnt/usb"
    // exists, "/mnt/usb/new/dir" splits into "/mnt/usb" and "new/dir/".
    while (!existing.empty() && existing != existing.root_path() && !fs::exists(existing, ec)) {
        rest = existing.filename() / rest;
        existing = existing.parent_path();
    }
    fs::path real = fs::canonical(existing, ec);
    if (ec)
        real = existing;
    std::string out = (real / rest).lexically_normal().string();
    // Joining with an empty `rest` leaves a trailing slash, which is dropped here; a lone "/"
    // stays.
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

}  // namespace

bool PathStripToRootA(std::string& path)
{
    if (path.empty() || path[0] != '/')
        return false;
    auto mounts = drives_detail::ParseMountInfo(ReadMountInfo());
    const drives_detail::MountEntry* m = drives_detail::FindMount(mounts, Resolve(path));
    if (!m)
        return false;
    path = m->mountPoint;
    return true;
}

uint32_t GetDriveTypeA(const char* root)
{
    if (!root || root[0] != '/')
        return DRIVE_NO_ROOT_DIR;
    std::string r = root;
    while (r.size() > 1 && r.back() == '/')
        r.pop_back();
    auto mounts = drives_detail::ParseMountInfo(ReadMountInfo());
    const drives_detail::MountEntry* m = drives_detail::FindMount(mounts, r);
    if (!m || m->mountPoint != r)
        return DRIVE_NO_ROOT_DIR;
    struct statvfs st {};
    const uint64_t totalBytes = statvfs(r.c_str(), &st) == 0 ? static_cast<uint64_t>(st.f_blocks) *
                                                                   (st.f_frsize ? st.f_frsize : st.f_bsize)
                                                             : 0;
    return drives_detail::DriveTypeOf(*m, "/sys", totalBytes);
}

bool GetDiskFreeSpaceExA(const char* directory, uint64_t* freeBytesAvailable, uint64_t* totalBytes,
                         uint64_t* totalFreeBytes)
{
    struct statvfs st {};
    if (!directory || statvfs(directory, &st) != 0)
        return false;
    // The block counts are in units of f_frsize; f_bsize serves when that is reported as zero.
    uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
    if (freeBytesAvailable)
        *freeBytesAvailable = static_cast<uint64_t>(st.f_bavail) * unit;
    if (totalBytes)
        *totalBytes = static_cast<uint64_t>(st.f_blocks) * unit;
    if (totalFreeBytes)
        *totalFreeBytes = static_cast<uint64_t>(st.f_bfree) * unit;
    return true;
}
