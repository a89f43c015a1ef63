/*
 * Checks how a path is traced to the mount that holds it, and how that mount becomes a drive type
 * and free-space figures. The first two tests feed a fixed mount table, and for drive types a fake
 * /sys tree, to the parsing, matching and classifying steps, so their results don't depend on the
 * machine. The later tests call the Windows-named functions on real paths: a bindfs mount, the
 * temporary directory and /proc. There a path is first cut down to its root in place, and that
 * root is then asked for its type or space.
 */
#include "Drives.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "TempDir.h"

namespace fs = std::filesystem;
using namespace drives_detail;

namespace {

// Sample in the layout of /proc/self/mountinfo: device number in the third field, mount point in
// the fifth, and file system type and source after the lone dash. Both tests that parse it rely on
// its order, since entries are looked up by index and /mnt/disk appears twice.
const char* const kMountInfo =
    "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
    "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
    "30 27 8:17 / /media/me/USB\\040Stick rw shared:5 - vfat /dev/sdb1 rw\n"
    "31 27 8:1 / /home rw - ext4 /dev/sda1 rw\n"
    "32 31 0:40 / /home/me/net rw - nfs4 server:/export rw\n"
    "33 27 11:0 / /media/cd ro - iso9660 /dev/sr0 ro\n"
    "34 27 0:41 / /tmp rw - tmpfs tmpfs rw\n"
    "35 31 0:42 / /home/me/ssh rw - fuse.sshfs me@host: rw\n"
    "36 27 8:32 / /mnt/disk rw - xfs /dev/sdc rw\n"
    "37 27 0:43 / /mnt/disk rw - tmpfs tmpfs rw\n"  // mounted over the disk
    "38 27 8:48 / /mnt/whole rw - ext4 /dev/sdd rw\n"
    "39 31 0:44 / /home/me/Private rw - ecryptfs /home/.ecryptfs/me/.Private rw,ecryptfs_sig=0\n"
    "40 31 0:45 / /home/me/Play rw - fuse /srv/games rw,user_id=0,group_id=0\n"  // bindfs
    "41 31 0:46 / /home/me/pool rw - fuse.mergerfs a:b rw,user_id=0,group_id=0\n"
    "42 31 0:47 / /home/me/vault rw - fuse.gocryptfs /home/me/.vault rw\n"
    "43 27 0:48 / /mnt/new rw - yetunknownfs /dev/nvme9 rw\n"
    "malformed line\n";

}  // namespace

TEST(Drives, MountInfoParsingAndLongestMatch)
{
    auto mounts = ParseMountInfo(kMountInfo);
    // Seventeen lines go in and sixteen entries come out: the malformed last line is dropped
    // without spoiling the rest.
    ASSERT_EQ(mounts.size(), 16u);
    // The table writes a space inside a field as the octal escape \040, because spaces separate
    // the fields. This entry also has the optional field shared:5 before the dash, so a type read
    // from a fixed column would be wrong here.
    EXPECT_EQ(mounts[2].mountPoint, "/media/me/USB Stick");
    EXPECT_EQ(mounts[2].majorMinor, "8:17");
    EXPECT_EQ(mounts[2].fsType, "vfat");
    // A mount matches only on whole path components: /homework shares its first letters with /home
    // but belongs to the root mount. Among several matches the deepest wins, so /home/me/net/a
    // gives /home/me/net and not /home.
    const std::pair<const char*, const char*> cases[] = {
        {"/", "/"},
        {"/usr/lib", "/"},
        {"/home", "/home"},
        {"/homework", "/"},
        {"/home/me/Games/x", "/home"},
        {"/home/me/net/a", "/home/me/net"},
        {"/media/me/USB Stick/Games", "/media/me/USB Stick"},
        {"/mnt/disk/a", "/mnt/disk"},
    };
    for (const auto& c : cases) {
        const MountEntry* m = FindMount(mounts, c.first);
        ASSERT_NE(m, nullptr) << c.first;
        EXPECT_EQ(m->mountPoint, c.second) << c.first;
    }
    // The loop above can't tell the two /mnt/disk entries apart, as their mount points are equal;
    // only the type shows which one was returned.
    EXPECT_EQ(FindMount(mounts, "/mnt/disk")->fsType, "tmpfs") << "the later mount covers the earlier";
}

TEST(Drives, TypeFromFileSystemAndRemovableFlag)
{
    // A fake /sys: sdb is removable (its partition sdb1 is 8:17), sdc is not, sdd has no partition.
    TempDir sys;
    auto makeDisk = [&](const std::string& disk, const char* removable) {
        fs::create_directories(sys / ("devices/" + disk));
        std::ofstream(sys / ("devices/" + disk + "/removable")) << removable << "\n";
    };
    makeDisk("sdb", "1");
    makeDisk("sdc", "0");
    makeDisk("sdd", "1");
    // The partition directory gets no removable file of its own. For 8:17 the flag has to come
    // from the parent disk sdb, while 8:48 leads straight to sdd, which holds the flag itself.
    fs::create_directories(sys / "devices/sdb/sdb1");
    std::ofstream(sys / "devices/sdb/sdb1/partition") << "1\n";
    fs::create_directories(sys / "dev/block");
    fs::create_directory_symlink(sys / "devices/sdb/sdb1", sys / "dev/block/8:17");
    fs::create_directory_symlink(sys / "devices/sdc", sys / "dev/block/8:32");
    fs::create_directory_symlink(sys / "devices/sdd", sys / "dev/block/8:48");

    // What decides is where the files live and whether the file system
    // keeps any: encrypted homes and FUSE mounts of local folders are this
    // computer's disks; a file system without room (proc) is none.
    auto mounts = ParseMountInfo(kMountInfo);
    // 50 GiB. The operand is made 64 bits wide before the shift, because the result doesn't fit in
    // a 32-bit int.
    constexpr uint64_t kRoom = uint64_t{50} << 30;
    const struct {
        const char* mountPoint;
        uint64_t totalBytes;
        uint32_t type;
    } cases[] = {
        {"/", kRoom, DRIVE_FIXED},  // no such device in the fake /sys
        {"/proc", 0, DRIVE_UNKNOWN},
        {"/media/me/USB Stick", kRoom, DRIVE_REMOVABLE},
        {"/home/me/net", kRoom, DRIVE_REMOTE},
        {"/home/me/ssh", kRoom, DRIVE_REMOTE},
        {"/media/cd", kRoom, DRIVE_CDROM},
        {"/tmp", kRoom, DRIVE_RAMDISK},
        {"/mnt/whole", kRoom, DRIVE_REMOVABLE},  // a whole disk without partitions
        {"/home/me/Private", kRoom, DRIVE_FIXED},
        {"/home/me/Play", kRoom, DRIVE_FIXED},
        {"/home/me/pool", kRoom, DRIVE_FIXED},
        {"/home/me/vault", kRoom, DRIVE_FIXED},
        {"/mnt/new", kRoom, DRIVE_FIXED},
    };
    // The result of FindMount is dereferenced unchecked, so each mount point in the table must be
    // covered by kMountInfo.
    for (const auto& c : cases)
        EXPECT_EQ(DriveTypeOf(*FindMount(mounts, c.mountPoint), sys.path().string(), c.totalBytes), c.type)
            << c.mountPoint;
    // Built by hand because looking up /mnt/disk returns the tmpfs mounted over it. Device 8:32
    // leads to sdc, whose flag is 0.
    MountEntry sdc{"8:32", "/mnt/disk", "xfs", "/dev/sdc"};
    EXPECT_EQ(DriveTypeOf(sdc, sys.path().string(), kRoom), DRIVE_FIXED);
}

// A real FUSE mount of a local folder (bindfs, as encrypted and pooled homes
// are mounted) is a fixed disk with its room.
TEST(Drives, AFuseMountOfALocalFolderIsAFixedDisk)
{
    if (access("/dev/fuse", R_OK | W_OK) != 0)
        GTEST_SKIP() << "no /dev/fuse to mount with";
    if (std::system("command -v bindfs >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "bindfs is not installed (scripts/debian-packages.txt lists it)";
    TempDir dir;
    fs::create_directories(dir / "source");
    fs::create_directories(dir / "mounted");
    const std::string mounted = dir / "mounted";
    if (std::system(("bindfs '" + std::string(dir / "source") + "' '" + mounted + "'").c_str()) != 0)
        GTEST_SKIP() << "bindfs cannot mount here (no permission for FUSE mounts)";
    // Neither Games nor Orvane exists in the mounted folder; stripping must still end at the mount
    // point.
    std::string root = mounted + "/Games/Orvane";
    const bool stripped = PathStripToRootA(root);
    const uint32_t type = GetDriveTypeA(root.c_str());
    uint64_t freeBytes = 0;
    const bool room = GetDiskFreeSpaceExA(root.c_str(), &freeBytes, nullptr, nullptr);
    // Unmount before the first assertion: a failing ASSERT_TRUE returns from the test at once and
    // would leave the mount behind. That is why the results are gathered in variables above.
    std::system(("fusermount -u '" + mounted + "' || umount '" + mounted + "'").c_str());
    ASSERT_TRUE(stripped);
    EXPECT_EQ(root, mounted);
    EXPECT_EQ(type, DRIVE_FIXED);
    EXPECT_TRUE(room);
    EXPECT_GT(freeBytes, 0u);
}

TEST(Drives, RootsOfRealPaths)
{
    TempDir dir;
    std::string root = (dir / "not/yet/made");
    ASSERT_TRUE(PathStripToRootA(root));
    // The expected root is computed from the existing temporary directory, since which mount holds
    // it differs between machines.
    std::string expected = dir.path().string();
    ASSERT_TRUE(PathStripToRootA(expected));
    EXPECT_EQ(root, expected) << "a missing directory has the root of its existing part";
    EXPECT_NE(GetDriveTypeA(root.c_str()), DRIVE_NO_ROOT_DIR);

    std::string proc = "/proc/self/status";
    ASSERT_TRUE(PathStripToRootA(proc));
    EXPECT_EQ(proc, "/proc");
    EXPECT_EQ(GetDriveTypeA("/proc"), DRIVE_UNKNOWN);
    EXPECT_EQ(GetDriveTypeA("/proc/"), DRIVE_UNKNOWN);
    // This directory exists but is not itself a mount point, so it doesn't count as a root,
    // whereas /proc does with or without a trailing slash.
    EXPECT_EQ(GetDriveTypeA("/proc/self"), DRIVE_NO_ROOT_DIR);
    EXPECT_EQ(GetDriveTypeA("relative"), DRIVE_NO_ROOT_DIR);

    // A symbolic link leads to the mount of its target.
    fs::create_directory_symlink("/proc", dir / "link");
    // Matching the text alone would give the mount of the temporary directory; the link has to be
    // resolved first, even though the last component x is missing.
    std::string viaLink = dir / "link/x";
    ASSERT_TRUE(PathStripToRootA(viaLink));
    EXPECT_EQ(viaLink, "/proc");

    // Paths that don't start with a slash have no root, including one with a drive letter. On
    // failure the string must come back unchanged, hence the copy to compare.
    for (std::string relative : {"", "Games", "./a/b", "D:\\Download"}) {
        std::string copy = relative;
        EXPECT_FALSE(PathStripToRootA(copy)) << relative;
        EXPECT_EQ(copy, relative);
    }
}

TEST(Drives, FreeSpace)
{
    TempDir dir;
    uint64_t avail = 0, total = 0, freeBytes = 0;
    struct statvfs st {};
    // Other programs write to the same disk: the answer is compared with the
    // disk's own figures read before and after it, once both agree.
    for (int tries = 0; tries < 1000; ++tries) {
        struct statvfs before {};
        ASSERT_EQ(statvfs(dir.path().c_str(), &before), 0);
        ASSERT_TRUE(GetDiskFreeSpaceExA(dir.path().c_str(), &avail, &total, &freeBytes));
        ASSERT_EQ(statvfs(dir.path().c_str(), &st), 0);
        // If the figures never agree within 1000 tries, the checks below run against the last
        // reading.
        if (before.f_bfree == st.f_bfree && before.f_bavail == st.f_bavail)
            break;
    }
    // The counts are in units of f_frsize, so 1000 free blocks of 4096 bytes make 4096000 bytes.
    // Widening before the multiplication avoids overflow where the count type is narrower.
    EXPECT_EQ(freeBytes, static_cast<uint64_t>(st.f_bfree) * st.f_frsize);
    // What the running user may still write: the blocks reserved for root are not in it.
    EXPECT_EQ(avail, static_cast<uint64_t>(st.f_bavail) * st.f_frsize);
    EXPECT_LE(avail, freeBytes);
    EXPECT_LE(freeBytes, total);
    // Each output pointer is optional, even all three at once.
    EXPECT_TRUE(GetDiskFreeSpaceExA(dir.path().c_str(), nullptr, nullptr, nullptr));
    // Unlike PathStripToRootA, this call fails for a missing directory, so a path that may not
    // exist yet has to be stripped to its root first.
    EXPECT_FALSE(GetDiskFreeSpaceExA((dir / "missing").c_str(), nullptr, nullptr, &freeBytes));
}
