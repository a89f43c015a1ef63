/*
 * Checks the reading and writing of INI files through functions named after the Windows profile
 * calls. Each test works on a file in its own temporary directory, and the reading helper also
 * compares the returned length with the string in the buffer. Writes are checked against the whole
 * file, so a change to unrelated lines or line ends shows up. The last test needs a folder that
 * refuses writes, which it makes in one of two ways depending on the rights of the user.
 */
#include "Profile.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Files.h"
#include "TempDir.h"

namespace {

// The returned count must exclude the terminating null. The buffer is filled with X, so a result
// without its terminator does not pass as a shorter string. A size of 0 cannot be tested through
// here, as the buffer would hold no null at all.
std::string Get(const char* app, const char* key, const char* def, const std::string& file,
                uint32_t size = 128)
{
    std::vector<char> buf(size + 1, 'X');
    uint32_t n = GetPrivateProfileStringA(app, key, def, buf.data(), size, file.c_str());
    std::string value(buf.data());
    EXPECT_EQ(n, value.size());
    return value;
}

}  // namespace

TEST(Profile, ReadsWithWindowsRules)
{
    TempDir dir;
    const std::string file = dir / "Setup.dat";
    WriteFile(file,
              "; comment line\r\n"
              "[Other]\r\n"
              "Dir=wrong\r\n"
              "  [ userdata ]  \r\n"
              "  dir  =   /home/me/Games  \r\n"
              "Quoted=\"  spaced  \"\r\n"
              "Single='x'\r\n"
              "Half=\"x\r\n"
              "Empty=\r\n"
              "NoEquals\r\n"
              "Dir=second is ignored\r\n"
              "[UserData]\r\n"
              "Ver=from the second section\r\n");
    struct Case {
        const char* app;
        const char* key;
        const char* def;
        const char* expected;
    };
    // Names match without regard to case or surrounding blanks, and the first of two equal keys
    // wins. One matching pair of quotes is removed and the blanks inside stay, but a lone quote is
    // kept. A key without "=" counts as present and empty, so the default is not used. A default
    // loses its trailing blanks.
    const Case cases[] = {
        {"UserData", "Dir", "D", "/home/me/Games"},
        {"USERDATA", "DIR", "D", "/home/me/Games"},
        {"UserData", "Quoted", "D", "  spaced  "},
        {"UserData", "Single", "D", "x"},
        {"UserData", "Half", "D", "\"x"},
        {"UserData", "Empty", "D", ""},
        {"UserData", "NoEquals", "D", ""},
        {"UserData", "Ver", "0", "0"},  // only the first section of that name counts
        {"UserData", "Missing", "def  ", "def"},
        {"UserData", "Missing", nullptr, ""},
        {"Nowhere", "Dir", "D:\\Download", "D:\\Download"},
        {"Other", "Dir", "D", "wrong"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Get(c.app, c.key, c.def, file), c.expected) << c.app << "/" << c.key;
    EXPECT_EQ(Get("UserData", "Dir", "D", dir / "missing.dat"), "D");
    // With a null section name the result is empty, not the default.
    EXPECT_EQ(Get(nullptr, "Dir", "D", file), "");
}

TEST(Profile, BufferTruncation)
{
    TempDir dir;
    const std::string file = dir / "p.ini";
    WriteFile(file, "[s]\nk=abcdef\n");
    // The size includes the terminating null: 7 holds all six letters, 6 holds five, and 1 holds
    // only the null. A default is cut in the same way.
    EXPECT_EQ(Get("s", "k", "", file, 7), "abcdef");
    EXPECT_EQ(Get("s", "k", "", file, 6), "abcde");
    EXPECT_EQ(Get("s", "k", "", file, 1), "");
    EXPECT_EQ(Get("s", "none", "0123456789", file, 4), "012");
    // With size 0 there is no room even for the null, so the buffer must not be touched.
    char untouched = 'X';
    EXPECT_EQ(GetPrivateProfileStringA("s", "k", "", &untouched, 0, file.c_str()), 0u);
    EXPECT_EQ(untouched, 'X');
}

TEST(Profile, WriteCreatesKeepsAndReplaces)
{
    TempDir dir;
    const std::string file = dir / "Setup.dat";
    ASSERT_TRUE(WritePrivateProfileStringA("UserData", "Ver", "0", file.c_str()));
    EXPECT_EQ(ReadFile(file), "[UserData]\nVer=0\n");
    ASSERT_TRUE(WritePrivateProfileStringA("UserData", "Dir", "/srv/游戏", file.c_str()));
    // A match in other letter case replaces the value, and the file keeps the spelling "Ver".
    ASSERT_TRUE(WritePrivateProfileStringA("userdata", "VER", "1", file.c_str()));
    EXPECT_EQ(ReadFile(file), "[UserData]\nVer=1\nDir=/srv/游戏\n");
    EXPECT_EQ(Get("UserData", "ver", "", file), "1");

    // Other content stays as it stands, line ends included; new keys go after the section's
    // last entry, before the blank line that separates it from the next section.
    WriteFile(file, "# notes\r\n[A]\r\nx = 1\r\n\r\n[UserData]\r\nDir = old\r\n\r\n[B]\r\ny=2\r\n");
    ASSERT_TRUE(WritePrivateProfileStringA("UserData", "Ver", "1", file.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringA("UserData", "Dir", "new", file.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringA("C", "z", "3", file.c_str()));
    // A replaced line is written anew, so "Dir = old" loses its blanks, while "x = 1" stays as it
    // was. The new section C takes over the CRLF line ends of the file.
    EXPECT_EQ(
        ReadFile(file),
        "# notes\r\n[A]\r\nx = 1\r\n\r\n[UserData]\r\nDir=new\r\nVer=1\r\n\r\n[B]\r\ny=2\r\n[C]\r\nz=3\r\n");

    // Null value deletes the key; null key deletes the section.
    ASSERT_TRUE(WritePrivateProfileStringA("UserData", "Dir", nullptr, file.c_str()));
    // Deleting section A also takes the blank line after its entries; the note above it stays.
    ASSERT_TRUE(WritePrivateProfileStringA("A", nullptr, nullptr, file.c_str()));
    EXPECT_EQ(ReadFile(file), "# notes\r\n[UserData]\r\nVer=1\r\n\r\n[B]\r\ny=2\r\n[C]\r\nz=3\r\n");
    EXPECT_FALSE(WritePrivateProfileStringA(nullptr, "k", "v", file.c_str()));
}

TEST(Profile, UnwritableFileFailsAndLeavesNoTemporary)
{
    TempDir dir;
    // The write does not create missing parent folders.
    EXPECT_FALSE(WritePrivateProfileStringA("UserData", "Ver", "1", (dir / "no/such/dir.dat").c_str()));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    const std::string sub = dir / "ro";
    std::filesystem::create_directory(sub);
    const std::string file = sub + "/Setup.dat";
    // A folder nothing may be written into: a tmpfs remounted read-only where
    // this process may mount (root, whom folder permissions do not stop),
    // else a folder without write permission.
    const bool mounted = mount("tmpfs", sub.c_str(), "tmpfs", 0, "size=64k") == 0;
    // Saved at once, because the calls that follow may overwrite errno before the skip message
    // needs it.
    const int mountError = errno;
    // Written after the mount, which would hide a file made earlier, and before the folder becomes
    // read-only.
    WriteFile(file, "[UserData]\nVer=0\n");
    if (mounted) {
        if (mount(nullptr, sub.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            // Kept for the message, since umount2 may change errno. The unmount has to come first
            // because FAIL returns from the test.
            const int error = errno;
            umount2(sub.c_str(), MNT_DETACH);
            FAIL() << "remounting the tmpfs read-only: " << strerror(error);
        }
    } else {
        chmod(sub.c_str(), 0555);
        // Some users may write in spite of the mode, which would make the check below meaningless.
        // The mode is restored before GTEST_SKIP leaves the test.
        if (access(sub.c_str(), W_OK) == 0) {
            chmod(sub.c_str(), 0755);
            GTEST_SKIP() << "no tmpfs could be mounted (" << strerror(mountError)
                         << ") and this user may write into a folder without write permission";
        }
    }
    EXPECT_FALSE(WritePrivateProfileStringA("UserData", "Ver", "1", file.c_str()));
    EXPECT_EQ(ReadFile(file), "[UserData]\nVer=0\n");
    // One entry means only Setup.dat itself: the failed write left no temporary file. The empty
    // braces make the end iterator.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(sub), {}), 1);
    // Undone so that the temporary directory can be deleted with its contents.
    if (mounted)
        umount2(sub.c_str(), MNT_DETACH);
    else
        chmod(sub.c_str(), 0755);
}
