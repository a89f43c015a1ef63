// The support log: its folder, one file per run with the last runs kept, the
// engine's lines in it, and no credentials or signed tokens.
#include "SupportLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "EngineCommon.h"
#include "Files.h"
#include "TempDir.h"

namespace fs = std::filesystem;

namespace {

void SetEnv(const char* name, const std::string& value)
{
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

std::vector<std::string> Names(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class SupportLogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
#ifdef _WIN32
        SetEnv("LOCALAPPDATA", m_dir.path().string());
        m_folder = m_dir.path() / "Orvane" / "logs";
#else
        SetEnv("XDG_STATE_HOME", m_dir.path().string());
        m_folder = m_dir.path() / "orvane";
#endif
    }
    void TearDown() override
    {
        CloseSupportLog();
    }

    TempDir m_dir;
    fs::path m_folder;
};

TEST_F(SupportLogTest, OneFilePerRunAndTheLastFiveKept)
{
    EXPECT_EQ(fs::path(SupportLogFolder()), m_folder);
    fs::create_directories(m_folder);
    // Seven earlier runs (two in one second), a file of the player's and
    // one that only looks alike.
    for (int day = 11; day < 17; ++day)
        WriteFile(m_folder / ("202612" + std::to_string(day) + "-101010.log"), "old\n");
    WriteFile(m_folder / "20261216-101010-2.log", "old\n");
    WriteFile(m_folder / "notes.txt", "mine\n");
    WriteFile(m_folder / "20261201-1010.log", "mine\n");

    const std::string path = OpenSupportLog();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(fs::path(path).parent_path(), m_folder);
    EXPECT_EQ(SupportLogPath(), path);
    const std::vector<std::string> expected = {
        "20261201-1010.log",
        "20261214-101010.log",
        "20261215-101010.log",
        "20261216-101010-2.log",
        "20261216-101010.log",
        "notes.txt",
        fs::path(path).filename().string(),
    };
    std::vector<std::string> sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(Names(m_folder), sorted);
#ifndef _WIN32
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
#endif
}

TEST_F(SupportLogTest, EngineLinesArriveWithoutCredentialsOrQueries)
{
    const std::string path = OpenSupportLog();
    ASSERT_FALSE(path.empty());
    EngineLog("URL(1) is %s\n", "https://player:hunter2@cdn.example.com/a/b.zip?sig=SIGNED&exp=1");
    SupportLog("download %s to %s", "http://u@h:8080/x.zip?token=SIGNED#frag", "/games/x.zip");
    SupportLog("two: ftp://a:b@h/1?q=SIGNED and (https://h/2?x=SIGNED)");
    CloseSupportLog();
    EngineLog("after closing\n");
    const std::string text = ReadFile(path);
    EXPECT_NE(text.find("engine: URL(1) is https://cdn.example.com/a/b.zip\n"), std::string::npos) << text;
    EXPECT_NE(text.find("installer: download http://h:8080/x.zip to /games/x.zip\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("two: ftp://h/1 and (https://h/2)"), std::string::npos) << text;
    for (const char* secret : {"hunter2", "player", "SIGNED", "sig=", "token", "frag", "u@"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
    EXPECT_EQ(text.find("after closing"), std::string::npos);
    EXPECT_EQ(DownloadLogHook.load(), nullptr);
}

TEST_F(SupportLogTest, AChosenFileIsAppendedToAndNothingIsPruned)
{
    fs::create_directories(m_folder);
    for (int day = 10; day < 17; ++day)
        WriteFile(m_folder / ("202612" + std::to_string(day) + "-101010.log"), "old\n");
    const fs::path chosen = m_dir.path() / "my log.txt";
    WriteFile(chosen, "before\n");
    ASSERT_EQ(OpenSupportLog(chosen.string()), chosen.string());
    SupportLog("hello");
    CloseSupportLog();
    EXPECT_EQ(Names(m_folder).size(), 7u);
    const std::string text = ReadFile(chosen);
    EXPECT_EQ(text.rfind("before\n", 0), 0u);
    EXPECT_NE(text.find("installer: hello\n"), std::string::npos);
    EXPECT_EQ(WithLogNote("失败"), "失败");
}

// Two runs in one second have a log each.
TEST_F(SupportLogTest, EachRunHasAFileOfItsOwn)
{
    const std::string first = OpenSupportLog();
    const std::string second = OpenSupportLog();
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first, second);
    SupportLog("second run");
    CloseSupportLog();
    EXPECT_EQ(ReadFile(second).find("second run") == std::string::npos, false);
    EXPECT_EQ(ReadFile(first).find("second run"), std::string::npos);
}

#ifndef _WIN32
// The question windows have room for one line about the log.
TEST_F(SupportLogTest, WindowsNameTheLogShortly)
{
    const char* home = std::getenv("HOME");
    const std::string savedHome = home ? home : "";
    SetEnv("HOME", m_dir.path().string());
    SetEnv("XDG_STATE_HOME", (m_dir.path() / ".local" / "state").string());
    const std::string path = OpenSupportLog();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(ShownLogPath(), "~/.local/state/orvane/" + fs::path(path).filename().string());
    EXPECT_EQ(WithLogNote("安装包已损坏"), "安装包已损坏\n日志：" + ShownLogPath());
    SetEnv("HOME", savedHome);
}
#endif

TEST_F(SupportLogTest, AnUnwritableFolderLeavesTheRunWithoutALog)
{
    fs::create_directories(m_folder.parent_path());
    WriteFile(m_folder, "a file where the folder belongs");
    EXPECT_EQ(OpenSupportLog(), "");
    SupportLog("dropped");
    EXPECT_EQ(SupportLogPath(), "");
}

}  // namespace
