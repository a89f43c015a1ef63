#include "FileSystem.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "TempDir.h"

namespace fs = std::filesystem;

TEST(MakeDirsTest, CreatesEveryPrefixBeforeASeparator)
{
    TempDir dir;
    struct Case {
        std::string relative;           // path under the temporary directory
        std::vector<std::string> dirs;  // directories that must exist afterwards
        std::string notCreated;         // a name that must not exist ("" for none)
    };
    const std::vector<Case> cases = {
        {"a/b/c.zip", {"a", "a/b"}, "a/b/c.zip"},
        {"Games/", {"Games"}, ""},
        {"x\\y\\z.bin", {"x", "x\\y"}, "x\\y\\z.bin"},  // a backslash separates too
        {"p//q/", {"p", "p/q"}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MakeDirs(dir / c.relative), 1);
        for (const std::string& d : c.dirs)
            EXPECT_TRUE(fs::is_directory(dir / d)) << c.relative << ": " << d;
        if (!c.notCreated.empty()) {
            EXPECT_FALSE(fs::exists(dir / c.notCreated)) << c.relative;
        }
    }
}

TEST(MakeDirsTest, PathWithoutSeparatorCreatesNothing)
{
    TempDir dir;
    fs::path old = fs::current_path();
    fs::current_path(dir.path());
    EXPECT_EQ(MakeDirs("plainname"), 1);
    EXPECT_EQ(MakeDirs(""), 1);
    EXPECT_TRUE(fs::is_empty(dir.path()));
    fs::current_path(old);
}

TEST(MakeDirsTest, OverlongAndOddPathsCreateWhatTheyCanWithoutCrashing)
{
    TempDir dir;
    // Components of 255 bytes (the longest name) nested past PATH_MAX.
    std::string deep = dir.path().string();
    for (int i = 0; i < 20; ++i)
        deep += "/" + std::string(255, static_cast<char>('a' + i));
    deep += "/file";
    EXPECT_EQ(MakeDirs(deep), 1);
    EXPECT_TRUE(fs::is_directory(dir.path() / std::string(255, 'a')));

    // A component longer than any file system allows fails harmlessly.
    EXPECT_EQ(MakeDirs(dir / (std::string(300, 'z') + "/x/")), 1);
    EXPECT_EQ(MakeDirs("////"), 1);
    EXPECT_EQ(MakeDirs(dir / "file-in-the-way"), 1);
}

TEST(MakeDirsTest, ExistingFileInThePathIsLeftAlone)
{
    TempDir dir;
    std::FILE* f = std::fopen((dir / "blocker").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(MakeDirs(dir / "blocker/sub/file"), 1);
    EXPECT_TRUE(fs::is_regular_file(dir / "blocker"));
}

TEST(FileExistsTest, FilesAndDirectoriesExistOtherNamesDoNot)
{
    TempDir dir;
#ifdef _WIN32
    const std::string name = "a[b]{1}.zip";  // '*' and '?' cannot be part of a Windows name
#else
    const std::string name = "a*b?.zip";
#endif
    std::FILE* f = std::fopen((dir / name).c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    fs::create_directory(dir / "folder");

    EXPECT_TRUE(FileExists(dir / name));
    EXPECT_TRUE(FileExists(dir / "folder"));
    EXPECT_TRUE(FileExists(dir.path().string()));
    // Wildcards are ordinary characters here: they match only themselves.
    EXPECT_FALSE(FileExists(dir / "a*"));
    EXPECT_FALSE(FileExists(dir / "?older"));
    EXPECT_FALSE(FileExists(dir / "missing"));
    EXPECT_FALSE(FileExists(""));
}
