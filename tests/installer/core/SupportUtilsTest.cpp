/*
 * Checks the helpers that turn byte counts into size text, hash files, split paths and name the
 * settings file. Expected values are fixed strings, except that random files are hashed a second
 * time by the md5sum program, run through a pipe, and the settings path is derived from the
 * running program's own path. Files live in a temporary folder that each hashing test makes for
 * itself.
 */
#include "SupportUtils.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "Files.h"
#include "Paths.h"
#include "TempDir.h"

#ifndef _WIN32
namespace {

// Output of a command, with its exit status.
std::string RunCommand(const std::string& command, int* status = nullptr)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    // This is the wait status from pclose, not the bare exit code; 0 still means success. If popen
    // fails, the caller's status is left untouched.
    int rc = pclose(p);
    if (status)
        *status = rc;
    return out;
}

}  // namespace
#endif

TEST(SizeToText, Steps)
{
    // The unit is chosen before rounding, so one byte short of 1 GB reads 1024.000MB. Gigabytes
    // count whole megabytes only: 1073741824 + 1048575 bytes hold 1024 of them and give 1.000,
    // where rounding the exact 1.00098 would give 1.001.
    const std::vector<std::pair<uint64_t, const char*>> cases = {
        {0, "0Byte"},
        {1023, "1023Byte"},
        {1024, "1.000KB"},
        {1048575, "1023.999KB"},  // 1023.9990234375
        {1048576, "1.000MB"},
        {1073741823, "1024.000MB"},
        {1073741824, "1.000GB"},
        {1073741824ull + 1048575, "1.000GB"},
        {1610612736, "1.500GB"},
        {~0ull, "17179869183.999GB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SizeToText(c.first), c.second) << c.first;
}

#ifndef _WIN32
// md5sum is a Linux program; the digests of fixed inputs below hold on both.
TEST(FileMd5Hex, MatchesMd5sumOnRandomFiles)
{
    TempDir dir;
    std::mt19937 rng(12345);
    // MD5 pads with one byte plus an 8-byte length: 55 bytes just fill a 64-byte block (55 + 1 +
    // 8), while 56 spill into a second.
    for (size_t size : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 1023u, 1024u, 1025u, 100000u, 3u << 20}) {
        std::string data(size, '\0');
        for (auto& c : data)
            c = static_cast<char>(rng());
        std::string path = dir / ("f" + std::to_string(size));
        WriteFile(path, data);
        std::string expected = RunCommand("md5sum '" + path + "'").substr(0, 32);
        ASSERT_EQ(expected.size(), 32u);
        EXPECT_EQ(FileMd5Hex(path.c_str()), expected) << size;
    }
    EXPECT_EQ(FileMd5Hex((dir / "f0").c_str()), "d41d8cd98f00b204e9800998ecf8427e");
}
#endif

TEST(FileMd5Hex, MissingNullAndLongPaths)
{
    TempDir dir;
    EXPECT_EQ(FileMd5Hex(nullptr), "");
    EXPECT_EQ(FileMd5Hex((dir / "missing").c_str()), "");
    WriteFile(dir / "abc", "abc");
    EXPECT_EQ(FileMd5Hex((dir / "abc").c_str()), "900150983cd24fb0d6963f7d28e17f72");
#ifndef _WIN32
    // Only a regular file is read: a folder, or a FIFO whose open would
    // wait for a writer for ever, has no digest.
    EXPECT_EQ(FileMd5Hex(dir.path().c_str()), "") << "a directory is no file";
    // Must succeed, since a missing path also gives an empty digest and would hide a failure.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(FileMd5Hex((dir / "fifo").c_str()), "") << "a FIFO is no file";
    // A path longer than 259 bytes is read in full, never cut to another name. (Windows
    // opens such paths only where the system has long paths switched on.)
    std::string deep = dir.path().string();
    // Each level adds 61 bytes, keeping every single name short while the whole path passes 400.
    while (deep.size() < 400) {
        deep += "/" + std::string(60, 'd');
        std::filesystem::create_directory(deep);
    }
    WriteFile(deep + "/abc", "abc");
    EXPECT_EQ(FileMd5Hex((deep + "/abc").c_str()), "900150983cd24fb0d6963f7d28e17f72");
#endif
}

TEST(SplitPath, Cases)
{
    struct Case {
        const char* path;
        const char* dir;
        const char* file;
    };
    const Case cases[] = {
        {"C:\\Games\\Start.exe", "C:\\Games", "Start.exe"},
        {"Start.exe", "", "Start.exe"},
        {"C:/a/", "C:/a", ""},
        {"a\\b/c", "a\\b", "c"},
        {"/opt/game/StartOrvane.exe", "/opt/game", "StartOrvane.exe"},
        {"/x", "", "x"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        // Filled beforehand so that an empty part must really be cleared, as the folder of "/x"
        // is.
        std::string dir = "old", file = "old";
        SplitPath(c.path, dir, file);
        EXPECT_EQ(dir, c.dir) << c.path;
        EXPECT_EQ(file, c.file) << c.path;
    }
    std::string dir = "keep", file = "keep";
    SplitPath(nullptr, dir, file);
    EXPECT_EQ(dir + file, "keepkeep");
}

TEST(GetSettingsFilePath, ProgramPathWithDat)
{
    std::string program = GetModuleFileNameA();
    ASSERT_FALSE(program.empty());
    PathRemoveExtensionA(program);
    EXPECT_EQ(GetSettingsFilePath(), program + ".dat");
#ifdef _WIN32
    EXPECT_EQ(GetSettingsFilePath().substr(1, 2), ":\\");
#else
    EXPECT_EQ(GetSettingsFilePath().substr(0, 1), "/");
#endif
}
