#include "Drives.h"

#include <sys/statvfs.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "TempDir.h"

namespace fs = std::filesystem;
using namespace drives_detail;

namespace {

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
    "malformed line\n";

}  // namespace

TEST(Drives, MountInfoParsingAndLongestMatch)
{
    auto mounts = ParseMountInfo(kMountInfo);
    ASSERT_EQ(mounts.size(), 11u);
    EXPECT_EQ(mounts[2].mountPoint, "/media/me/USB Stick");
    EXPECT_EQ(mounts[2].majorMinor, "8:17");
    EXPECT_EQ(mounts[2].fsType, "vfat");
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
    fs::create_directories(sys / "devices/sdb/sdb1");
    std::ofstream(sys / "devices/sdb/sdb1/partition") << "1\n";
    fs::create_directories(sys / "dev/block");
    fs::create_directory_symlink(sys / "devices/sdb/sdb1", sys / "dev/block/8:17");
    fs::create_directory_symlink(sys / "devices/sdc", sys / "dev/block/8:32");
    fs::create_directory_symlink(sys / "devices/sdd", sys / "dev/block/8:48");

    auto mounts = ParseMountInfo(kMountInfo);
    const std::pair<const char*, uint32_t> cases[] = {
        {"/", DRIVE_FIXED},  // no such device in the fake /sys
        {"/proc", DRIVE_UNKNOWN},
        {"/media/me/USB Stick", DRIVE_REMOVABLE},
        {"/home/me/net", DRIVE_REMOTE},
        {"/home/me/ssh", DRIVE_REMOTE},
        {"/media/cd", DRIVE_CDROM},
        {"/tmp", DRIVE_RAMDISK},
        {"/mnt/whole", DRIVE_REMOVABLE},  // a whole disk without partitions
    };
    for (const auto& c : cases)
        EXPECT_EQ(DriveTypeOf(*FindMount(mounts, c.first), sys.path().string()), c.second) << c.first;
    MountEntry sdc{"8:32", "/mnt/disk", "xfs", "/dev/sdc"};
    EXPECT_EQ(DriveTypeOf(sdc, sys.path().string()), DRIVE_FIXED);
}

TEST(Drives, RootsOfRealPaths)
{
    TempDir dir;
    std::string root = (dir / "not/yet/made");
    ASSERT_TRUE(PathStripToRootA(root));
    std::string expected = dir.path().string();
    ASSERT_TRUE(PathStripToRootA(expected));
    EXPECT_EQ(root, expected) << "a missing directory has the root of its existing part";
    EXPECT_NE(GetDriveTypeA(root.c_str()), DRIVE_NO_ROOT_DIR);

    std::string proc = "/proc/self/status";
    ASSERT_TRUE(PathStripToRootA(proc));
    EXPECT_EQ(proc, "/proc");
    EXPECT_EQ(GetDriveTypeA("/proc"), DRIVE_UNKNOWN);
    EXPECT_EQ(GetDriveTypeA("/proc/"), DRIVE_UNKNOWN);
    EXPECT_EQ(GetDriveTypeA("/proc/self"), DRIVE_NO_ROOT_DIR);
    EXPECT_EQ(GetDriveTypeA("relative"), DRIVE_NO_ROOT_DIR);

    // A symbolic link leads to the mount of its target.
    fs::create_directory_symlink("/proc", dir / "link");
    std::string viaLink = dir / "link/x";
    ASSERT_TRUE(PathStripToRootA(viaLink));
    EXPECT_EQ(viaLink, "/proc");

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
        if (before.f_bfree == st.f_bfree && before.f_bavail == st.f_bavail)
            break;
    }
    EXPECT_EQ(freeBytes, static_cast<uint64_t>(st.f_bfree) * st.f_frsize);
    // What the running user may still write: the blocks reserved for root are not in it.
    EXPECT_EQ(avail, static_cast<uint64_t>(st.f_bavail) * st.f_frsize);
    EXPECT_LE(avail, freeBytes);
    EXPECT_LE(freeBytes, total);
    EXPECT_TRUE(GetDiskFreeSpaceExA(dir.path().c_str(), nullptr, nullptr, nullptr));
    EXPECT_FALSE(GetDiskFreeSpaceExA((dir / "missing").c_str(), nullptr, nullptr, &freeBytes));
}
