/*
 * Starts real child programs through ShellExecuteA and checks what reached them. Each script
 * writes what it saw to a file and then touches a second file whose name ends in ".done"; the
 * tests wait for that marker before they read. The fixture puts a folder with its own xdg-open
 * first on PATH, so a launch handed to the desktop leaves its arguments in "opened". Failure cases
 * compare the returned code and then check that "opened" never appeared.
 */
#include "ShellExecute.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "Files.h"
#include "TempDir.h"
#include "Wait.h"

namespace fs = std::filesystem;

namespace {

// The stream is a temporary, closed at the end of its statement. A script still open for writing
// could not be executed.
void WriteScript(const std::string& path, const std::string& body)
{
    std::ofstream(path) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), 0755);
}

// Waits (generously) for a file the started program writes, then reads it.
std::string WaitForFile(const std::string& path)
{
    // The shell creates the output file before anything is written to it, so its mere existence
    // could mean an empty or partial text.
    if (!WaitUntil([&] { return fs::exists(path + ".done"); }, std::chrono::seconds(30)))
        return "(timed out)";
    return ReadFile(path);
}

// Puts a stand-in xdg-open first on PATH that records its arguments.
class ShellExecuteTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        fs::create_directory(m_dir / "bin");
        // Brackets show where arguments end: "two words" passed whole gives [two words], split it
        // gives [two][words].
        WriteScript(m_dir / "bin/xdg-open", "for a in \"$@\"; do printf '[%s]' \"$a\"; done > '" +
                                                (m_dir / "opened") + "'\ntouch '" + (m_dir / "opened.done") +
                                                "'\n");
        setenv("PATH", ((m_dir / "bin") + ":" + m_oldPath).c_str(), 1);
    }
    void TearDown() override { setenv("PATH", m_oldPath.c_str(), 1); }

    TempDir m_dir;
    std::string m_oldPath;
};

}  // namespace

TEST_F(ShellExecuteTest, ProgramStartsWithParametersAndWorkingDirectoryWithoutShell)
{
    const std::string gameDir = m_dir / "游戏 $(touch injected) ; dir";
    fs::create_directory(gameDir);
    const std::string out = m_dir / "args";
    WriteScript(gameDir + "/StartOrvane.exe", "{ pwd; for a in \"$@\"; do printf '[%s]' \"$a\"; done; } > '" +
                                                  out + "'\ntouch '" + out + ".done'\n");
    // The quotes join two words into one argument and \"q arrives as "q, while a;b and `x` stay
    // literal.
    intptr_t rc =
        ShellExecuteA(nullptr, "open", (gameDir + "/StartOrvane.exe").c_str(),
                      "StartOrvane.exe \"two words\" a;b `x` \\\"q", gameDir.c_str(), SW_SHOWNORMAL);
    EXPECT_GT(rc, 32);
    EXPECT_EQ(WaitForFile(out), gameDir + "\n[StartOrvane.exe][two words][a;b][`x`][\"q]");
    // A shell expanding the folder name would have created this file.
    EXPECT_FALSE(fs::exists(gameDir + "/injected"));
    EXPECT_FALSE(fs::exists(m_dir / "injected"));
}

TEST_F(ShellExecuteTest, RelativeNameIsTakenInTheDirectory)
{
    const std::string out = m_dir / "rel";
    WriteScript(m_dir / "run.sh", "pwd > '" + out + "'\ntouch '" + out + ".done'\n");
    EXPECT_GT(ShellExecuteA(nullptr, "open", "run.sh", nullptr, m_dir.path().c_str(), SW_SHOWNORMAL), 32);
    EXPECT_EQ(WaitForFile(out), m_dir.path().string() + "\n");
}

TEST_F(ShellExecuteTest, AddressesAndOtherFilesGoToXdgOpen)
{
    EXPECT_GT(
        ShellExecuteA(nullptr, "open", "http://127.0.0.1:47664/?a=1&b=$(x)", nullptr, nullptr, SW_SHOWNORMAL),
        32);
    EXPECT_EQ(WaitForFile(m_dir / "opened"), "[http://127.0.0.1:47664/?a=1&b=$(x)]");
    // With the old marker in place the second wait would return at once.
    fs::remove(m_dir / "opened.done");

    const std::string doc = m_dir / "-readme.txt";
    std::ofstream(doc) << "text";
    EXPECT_GT(ShellExecuteA(nullptr, nullptr, doc.c_str(), "ignored", nullptr, SW_SHOWNORMAL), 32);
    EXPECT_EQ(WaitForFile(m_dir / "opened"), "[" + doc + "]");
}

TEST_F(ShellExecuteTest, Failures)
{
    EXPECT_EQ(ShellExecuteA(nullptr, "open", (m_dir / "missing.exe").c_str(), nullptr, nullptr, 1),
              SE_ERR_FNF);
    EXPECT_EQ(ShellExecuteA(nullptr, "open", nullptr, nullptr, nullptr, 1), SE_ERR_FNF);
    EXPECT_EQ(ShellExecuteA(nullptr, "print", (m_dir / "bin/xdg-open").c_str(), nullptr, nullptr, 1),
              SE_ERR_NOASSOC);
    EXPECT_EQ(ShellExecuteA(nullptr, "open", (m_dir / "bin/xdg-open").c_str(), nullptr,
                            (m_dir / "no-such-dir").c_str(), 1),
              SE_ERR_PNF);
    const std::string noFormat = m_dir / "garbage.exe";
    // Split so that the E is not read as another hex digit of \x7f.
    std::ofstream(noFormat) << "\x7f"
                               "ELF garbage";
    chmod(noFormat.c_str(), 0755);
    EXPECT_EQ(ShellExecuteA(nullptr, "open", noFormat.c_str(), nullptr, nullptr, 1), ERROR_BAD_FORMAT);
    // Two cases name the xdg-open script itself, so this also shows that it was not started.
    EXPECT_FALSE(fs::exists(m_dir / "opened"));
}
