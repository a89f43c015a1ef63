// The walk below an install folder: each operation either stays below the
// folder or fails, whatever link lies on the way.
#include "FolderWalk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "Files.h"
#include "TempDir.h"

namespace fs = std::filesystem;
using namespace unzip_files;

namespace {

// Gives the path as UTF-8 with forward slashes, on Windows too. Returning it as std::string works
// up to C++17; from C++20 on generic_u8string gives a std::u8string.
std::string Generic(const fs::path& path)
{
    return path.generic_u8string();
}

}  // namespace

TEST(FolderWalk, PathsBelowTheFolderAreTakenOthersRefused)
{
    TempDir dir;
    const fs::path game = dir.path() / "game";
    fs::create_directories(game / "bin");
    WriteFile(dir.path() / "other.txt", "outside");
    const FolderWalk walk(Generic(game));
    ASSERT_TRUE(walk.IsOpen());

    // Neither level exists yet, so this one call has to make "data" and then "sub"; 0 means
    // success.
    EXPECT_EQ(walk.MakeFolders("data/sub/"), 0);
    EXPECT_TRUE(fs::is_directory(game / "data" / "sub"));
    bool exists = false;
    // An absolute path that starts with the folder's own path is taken like a relative one: the
    // next call names the same file as "bin/a.txt" and finds it there.
    OutputFile file = walk.CreateNewFile(Generic(game) + "/bin/a.txt", 0644, &exists);
    ASSERT_NE(file, kNoOutputFile);
    EXPECT_TRUE(WriteAll(file, "abc", 3));
    EXPECT_TRUE(CloseFile(file));
    // An existing file is not replaced; the flag tells this failure apart from others.
    EXPECT_EQ(walk.CreateNewFile("bin/a.txt", 0644, &exists), kNoOutputFile);
    EXPECT_TRUE(exists);
    EXPECT_EQ(walk.KindOf("bin/a.txt"), FolderWalk::Kind::File);
    EXPECT_EQ(walk.KindOf("bin"), FolderWalk::Kind::Folder);
    EXPECT_EQ(walk.KindOf("bin/missing"), FolderWalk::Kind::Missing);
    EXPECT_TRUE(walk.MoveReplacing("bin/a.txt", "data/sub/b.txt"));
    EXPECT_EQ(ReadFile(game / "data" / "sub" / "b.txt"), "abc");
    EXPECT_EQ(walk.ListFileNames("data/sub/"), std::vector<std::string>{"b.txt"});
    // The order matters: the file goes first, because the folder can only be removed once it is
    // empty.
    EXPECT_TRUE(walk.RemoveFile("data/sub/b.txt"));
    EXPECT_TRUE(walk.RemoveEmptyFolder("data/sub"));
    EXPECT_FALSE(fs::exists(game / "data" / "sub"));

    // Another folder's path, and ".." out of this one, are refused unread.
    uint64_t size = 0;
    // The target really exists, so a refusal cannot come from a missing file. In the last path
    // "bin/.." leads back to the folder and only the second ".." leaves it, so a look at the first
    // component alone would not catch it.
    for (const std::string& outside : {Generic(dir.path() / "other.txt"), std::string("../other.txt"),
                                       std::string("bin/../../other.txt")}) {
        SCOPED_TRACE(outside);
        EXPECT_EQ(walk.OpenRegularFile(outside, &size), kNoOutputFile);
        EXPECT_FALSE(walk.RemoveFile(outside));
        // A refused path is reported as Other, not Missing, so it does not pass for a free name.
        EXPECT_EQ(walk.KindOf(outside), FolderWalk::Kind::Other);
    }
    EXPECT_EQ(ReadFile(dir.path() / "other.txt"), "outside");
}

// A folder of the install folder that is a link to another folder: no
// operation through it reaches that folder.
TEST(FolderWalk, NoOperationGoesThroughALink)
{
    TempDir dir;
    const fs::path game = dir.path() / "game", outside = dir.path() / "outside";
    fs::create_directories(game / "bin");
    fs::create_directories(outside);
    WriteFile(outside / "x.txt", "outside");
    WriteFile(game / "bin" / "y.txt", "inside");
    std::error_code ec;
    fs::create_directory_symlink(outside, game / "link", ec);
    // Making a link can need a privilege the account lacks, on Windows for example; the test is
    // then skipped, not failed.
    if (ec)
        GTEST_SKIP() << "this system makes no link to a folder here: " << ec.message();
    const FolderWalk walk(Generic(game));
    bool exists = false;
    uint64_t size = 0;
    // Each lambda turns its operation's own kind of result into "it got through", so the loop can
    // expect false from all of them. The moves cover the link as source and as target.
    const struct {
        const char* name;
        std::function<bool()> succeeds;
    } operations[] = {
        {"create", [&] { return walk.CreateNewFile("link/new.txt", 0644, &exists) != kNoOutputFile; }},
        {"open", [&] { return walk.OpenRegularFile("link/x.txt", &size) != kNoOutputFile; }},
        {"remove", [&] { return walk.RemoveFile("link/x.txt"); }},
        {"move out of", [&] { return walk.MoveReplacing("link/x.txt", "bin/x.txt"); }},
        {"move into", [&] { return walk.MoveReplacing("bin/y.txt", "link/y.txt"); }},
        {"make folders", [&] { return walk.MakeFolders("link/made/") == 0; }},
        {"list", [&] { return !walk.ListFileNames("link/").empty(); }},
        {"look at", [&] { return walk.KindOf("link/x.txt") == FolderWalk::Kind::File; }},
    };
    for (const auto& operation : operations)
        EXPECT_FALSE(operation.succeeds()) << operation.name;
    // The link is classed by itself, not by the folder it leads to, otherwise this would be
    // Folder.
    EXPECT_EQ(walk.KindOf("link"), FolderWalk::Kind::Other);
    // Return values alone could hide a change made before the failure, so the files on both sides
    // are looked at as well.
    EXPECT_EQ(ReadFile(outside / "x.txt"), "outside");
    EXPECT_EQ(ReadFile(game / "bin" / "y.txt"), "inside");
    EXPECT_FALSE(fs::exists(outside / "new.txt"));
    EXPECT_FALSE(fs::exists(outside / "made"));
    EXPECT_FALSE(fs::exists(outside / "y.txt"));
    // The link itself is ours to remove; what it leads to stays.
    EXPECT_TRUE(walk.RemoveFile("link"));
    EXPECT_TRUE(fs::exists(outside / "x.txt"));
}
