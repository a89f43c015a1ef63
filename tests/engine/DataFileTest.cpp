#include "DataFile.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>

#include <cerrno>
#endif

#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"

namespace {

// A path in the directory as UTF-8, the engine's form on every system.
std::string In(const TempDir& dir, const std::string& name)
{
    return dir.path().u8string() + "/" + name;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Makes `link` point at `target`; false where the system or the user may not.
bool MakeLink(const std::string& target, const std::string& link)
{
#ifdef _WIN32
    std::wstring wideTarget = std::filesystem::u8path(target).wstring();
    std::wstring wideLink = std::filesystem::u8path(link).wstring();
    if (!CreateSymbolicLinkW(wideLink.c_str(), wideTarget.c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        return false;
    // Wine makes a host link that Windows programs see as a plain file, not
    // as a reparse point: such a system cannot show what this test checks.
    DWORD attributes = GetFileAttributesW(wideLink.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        DeleteFileW(wideLink.c_str());
        return false;
    }
    return true;
#else
    return symlink(target.c_str(), link.c_str()) == 0;
#endif
}

void WriteText(const std::string& path, const std::string& text)
{
    FileHandle file = OpenFileNoFollow(path, FileOpen::CreateEmpty);
    ASSERT_NE(file, kNoFile) << path;
    ASSERT_TRUE(WriteFileAll(file, text.data(), text.size()));
    ASSERT_TRUE(CloseFile(file));
}

}  // namespace

// Chinese names reach the file system whole, whatever the system's code page.
TEST(DataFileTest, ChineseNamesAreCreatedWrittenAndReplaced)
{
    TempDir dir;
    std::string temp = In(dir, "游戏 包.zip.tmp");
    std::string final = In(dir, "游戏 包.zip");
    FileHandle file = OpenFileNoFollow(temp, FileOpen::CreateEmpty);
    ASSERT_NE(file, kNoFile) << FileErrorText(LastFileError());
    ASSERT_TRUE(ReserveFileSize(file, 10));
    EXPECT_EQ(WriteFileAt(file, "中文", 6, 4), 6u);
    ASSERT_TRUE(SyncFileData(file));
    int64_t size = -1;
    EXPECT_TRUE(RegularFileSize(file, size));
    EXPECT_EQ(size, 10);
    ASSERT_TRUE(CloseFile(file));

    WriteText(final, "old");
    ASSERT_TRUE(ReplaceFileWith(temp, final)) << FileErrorText(LastFileError());
    EXPECT_FALSE(PathExists(temp));
    EXPECT_EQ(ReadAll(final), std::string(4, '\0') + "中文");
    EXPECT_TRUE(RegularFileSizeAt(final, size));
    EXPECT_EQ(size, 10);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::u8path(final)));
    EXPECT_TRUE(RemoveFile(final));
    EXPECT_FALSE(PathExists(final));
}

// Threads write their own ranges of one handle at once, as the getters do.
TEST(DataFileTest, PositionalWritesFromThreadsLandAtTheirOffsets)
{
    TempDir dir;
    std::string path = In(dir, "game.zip.at");
    constexpr size_t kPart = 1 << 20;
    constexpr int kParts = 4;
    FileHandle file = OpenFileNoFollow(path, FileOpen::CreateEmpty);
    ASSERT_NE(file, kNoFile);
    ASSERT_TRUE(ReserveFileSize(file, kPart * kParts));
    std::vector<std::thread> writers;
    for (int part = 0; part < kParts; ++part) {
        writers.emplace_back([file, part] {
            std::string chunk(4096, static_cast<char>('a' + part));
            for (size_t at = 0; at < kPart; at += chunk.size())
                WriteFileAt(file, chunk.data(), chunk.size(), part * kPart + at);
        });
    }
    for (std::thread& writer : writers)
        writer.join();
    ASSERT_TRUE(CloseFile(file));
    std::string expected;
    for (int part = 0; part < kParts; ++part)
        expected += std::string(kPart, static_cast<char>('a' + part));
    EXPECT_TRUE(ReadAll(path) == expected);
}

// The data file gets its final name while the record saver still holds its
// own handle; later writes through that handle reach the renamed file.
TEST(DataFileTest, OpenFileIsReplacedUnderItsFinalName)
{
    TempDir dir;
    std::string data = In(dir, "game.zip.at");
    std::string target = In(dir, "game.zip");
    WriteText(target, "an older download");
    FileHandle file = OpenFileNoFollow(data, FileOpen::CreateEmpty);
    ASSERT_NE(file, kNoFile);
    FileHandle second = DuplicateFile(file);
    ASSERT_NE(second, kNoFile);
    ASSERT_TRUE(ReserveFileSize(file, 8));
    ASSERT_TRUE(CloseFile(file));
    ASSERT_TRUE(ReplaceFileWith(data, target)) << FileErrorText(LastFileError());
    EXPECT_EQ(WriteFileAt(second, "done", 4, 4), 4u);
    EXPECT_TRUE(SyncFileData(second));
    EXPECT_TRUE(CloseFile(second));
    EXPECT_EQ(ReadAll(target), std::string(4, '\0') + "done");
    EXPECT_FALSE(PathExists(data));
}

TEST(DataFileTest, LinksAndDirectoriesAreNeverOpened)
{
    TempDir dir;
    std::string victim = In(dir, "victim");
    std::string link = In(dir, "game.zip.at");
    WriteText(victim, "keep me");
    if (!MakeLink(victim, link))
        GTEST_SKIP() << "this system does not let the test create a link that shows as one";
    EXPECT_TRUE(PathIsLink(link));
    EXPECT_FALSE(PathIsLink(victim));
    for (FileOpen mode : {FileOpen::Read, FileOpen::ReadWrite, FileOpen::CreateEmpty})
        EXPECT_EQ(OpenFileNoFollow(link, mode), kNoFile) << static_cast<int>(mode);
    int64_t size = 0;
    EXPECT_FALSE(RegularFileSizeAt(link, size));
    EXPECT_EQ(ReadAll(victim), "keep me");

    EXPECT_EQ(OpenFileNoFollow(dir.path().u8string(), FileOpen::ReadWrite), kNoFile);
    EXPECT_FALSE(RegularFileSizeAt(dir.path().u8string(), size));
    EXPECT_TRUE(PathExists(dir.path().u8string()));
}

TEST(DataFileTest, ErrorsNameFullDisksAndReadAsOneLine)
{
#ifdef _WIN32
    const std::vector<FileError> full = {ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL};
    const std::vector<FileError> other = {ERROR_ACCESS_DENIED, ERROR_WRITE_FAULT, ERROR_FILE_NOT_FOUND};
#else
    const std::vector<FileError> full = {ENOSPC, EDQUOT};
    const std::vector<FileError> other = {EACCES, EIO, ENOENT};
#endif
    for (FileError error : full)
        EXPECT_TRUE(IsNoSpaceError(error)) << error;
    for (FileError error : other) {
        EXPECT_FALSE(IsNoSpaceError(error)) << error;
        std::string text = FileErrorText(error);
        EXPECT_FALSE(text.empty()) << error;
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    }
    TempDir dir;
    EXPECT_EQ(OpenFileNoFollow(In(dir, "missing"), FileOpen::Read), kNoFile);
#ifdef _WIN32
    EXPECT_EQ(LastFileError(), static_cast<FileError>(ERROR_FILE_NOT_FOUND));
#else
    EXPECT_EQ(LastFileError(), static_cast<FileError>(ENOENT));
#endif
}

TEST(DataFileLockTest, OneHolderAtATimeAndTheDataStaysWritable)
{
    TempDir dir;
    std::string path = In(dir, "game.zip.at");
    bool busy = true, created = false;
    FileHandle first = OpenLockedFile(path, busy, created);
    ASSERT_NE(first, kNoFile);
    EXPECT_FALSE(busy);
    EXPECT_TRUE(created);

    // A second opener (another download, here or in another process) is
    // refused while the first holds the file.
    FileHandle second = OpenLockedFile(path, busy, created);
    EXPECT_EQ(second, kNoFile);
    EXPECT_TRUE(busy);

    // The holder's own handles still write and replace the file.
    FileHandle data = OpenFileNoFollow(path, FileOpen::CreateEmpty);
    ASSERT_NE(data, kNoFile);
    EXPECT_EQ(WriteFileAt(data, "bytes", 5, 0), 5u);
    EXPECT_TRUE(CloseFile(data));
    EXPECT_EQ(ReadAll(path), "bytes");
    EXPECT_TRUE(ReplaceFileWith(path, In(dir, "game.zip")));
    EXPECT_TRUE(CloseFile(first));

    // Once let go, the next download takes it; an existing file is not emptied.
    std::ofstream(std::filesystem::u8path(path), std::ios::binary) << "left";
    FileHandle third = OpenLockedFile(path, busy, created);
    ASSERT_NE(third, kNoFile);
    EXPECT_FALSE(busy);
    EXPECT_FALSE(created);
    EXPECT_EQ(ReadAll(path), "left");
    EXPECT_TRUE(CloseFile(third));
}
