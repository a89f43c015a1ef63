#include "SupportUtils.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <chrono>

#include "Files.h"
#include "IconPng.h"
#include "Paths.h"
#include "Resources.h"
#include "TempDir.h"
#include "Wait.h"

namespace fs = std::filesystem;

namespace {

// A home with its own config folder whose user-dirs.dirs names the desktop.
class ShortcutTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
        m_oldConfig = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
        m_oldData = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
        setenv("HOME", m_home.path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_home / "conf").c_str(), 1);
        setenv("XDG_DATA_HOME", (m_home / "data").c_str(), 1);
        m_menu = m_home / "data/applications";
        fs::create_directories(m_home / "conf");
        std::ofstream(m_home / "conf/user-dirs.dirs")
            << "# written by the test\nXDG_DESKTOP_DIR=\"$HOME/My Desk\"\nXDG_DOWNLOAD_DIR=\"/srv/dl\"\n";
        m_desktop = m_home / "My Desk";
        m_gameDir = m_home / "游戏 目录";
        fs::create_directories(m_gameDir);
        std::ofstream(m_gameDir + "/StartOrvane.exe") << "#!/bin/sh\n";
    }
    void TearDown() override
    {
        setenv("HOME", m_oldHome.c_str(), 1);
        for (auto [name, old] : {std::pair{"XDG_CONFIG_HOME", &m_oldConfig}, {"XDG_DATA_HOME", &m_oldData}}) {
            if (old->empty())
                unsetenv(name);
            else
                setenv(name, old->c_str(), 1);
        }
    }

    TempDir m_home;
    std::string m_oldHome, m_oldConfig, m_oldData;
    std::string m_desktop, m_gameDir, m_menu;
};

}  // namespace

TEST_F(ShortcutTest, UserDirsAreRead)
{
    EXPECT_EQ(GetDesktopFolder(), m_desktop);
    EXPECT_EQ(GetDownloadFolder(), "/srv/dl");
    fs::remove(m_home / "conf/user-dirs.dirs");
    EXPECT_EQ(GetDesktopFolder(), m_home / "Desktop");
    EXPECT_EQ(GetDownloadFolder(), m_home / "Downloads");
}

TEST_F(ShortcutTest, MenuLauncherWithoutADesktopAndNothingForANullArgument)
{
    EXPECT_FALSE(CreateDesktopShortcut(nullptr, "StartOrvane.exe"));
    EXPECT_FALSE(CreateDesktopShortcut(m_gameDir.c_str(), nullptr));
    EXPECT_FALSE(fs::exists(m_menu));

    EXPECT_TRUE(CreateDesktopShortcut(m_gameDir.c_str(), "StartOrvane.exe"));
    EXPECT_FALSE(fs::exists(m_desktop));  // a missing desktop is not made
    EXPECT_TRUE(fs::is_regular_file(m_menu + "/" SHORTCUT_LAUNCHER_NAME));

    unsetenv("XDG_DATA_HOME");
    fs::remove_all(m_home / "data");
    CreateDesktopShortcut(m_gameDir.c_str(), "StartOrvane.exe");
    EXPECT_TRUE(fs::is_regular_file(m_home / ".local/share/applications/" SHORTCUT_LAUNCHER_NAME));
}

// A home where nothing can be written (a read-only mount, or folders that are
// not folders, as here, since root writes anywhere): no launcher, and it says so.
TEST_F(ShortcutTest, NoLauncherWhereNothingCanBeWrittenIsReported)
{
    setenv("XDG_DATA_HOME", "/proc/self/orvane-no-such-folder", 1);
    EXPECT_FALSE(CreateDesktopShortcut(m_gameDir.c_str(), "StartOrvane.exe"));
    // The desktop takes one, the menu does not: still not what the player was promised.
    fs::create_directories(m_desktop);
    EXPECT_FALSE(CreateDesktopShortcut(m_gameDir.c_str(), "StartOrvane.exe"));
    EXPECT_TRUE(fs::is_regular_file(m_desktop + "/" SHORTCUT_LAUNCHER_NAME));
}

// Output and exit status of a command.
std::string RunCommand(const std::string& command, int* status)
{
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return "(cannot run)";
    char buf[4096];
    std::string out;
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, got);
    *status = pclose(p);
    return out;
}

std::string ShellQuoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The launchers on the desktop and in the menu pass the validator and start the
// program in its folder through GLib (as GNOME's desktop and menus do), also
// from folders whose names need quoting and escaping.
TEST_F(ShortcutTest, LaunchersAreValidAndStartTheProgram)
{
    fs::create_directories(m_desktop);
    std::ofstream(m_desktop + "/" SHORTCUT_LAUNCHER_NAME) << "old launcher to be replaced";
    for (const std::string& dir : {m_gameDir, m_gameDir + "/a \"b\" $c 100%d \\e 'f' =g"}) {
        SCOPED_TRACE(dir);
        fs::create_directories(dir);
        const std::string record = m_home / "started.txt";
        const std::string program = dir + "/StartOrvane.exe";
        std::ofstream(program) << "#!/bin/sh\npwd > " << ShellQuoted(record) << "\n";
        fs::permissions(program, fs::perms::owner_all);
        CreateDesktopShortcut(dir.c_str(), "StartOrvane.exe");

        for (const std::string& launcher :
             {m_desktop + "/" SHORTCUT_LAUNCHER_NAME, m_menu + "/" SHORTCUT_LAUNCHER_NAME}) {
            SCOPED_TRACE(launcher);
            int status = -1;
            std::string out = RunCommand("desktop-file-validate " + ShellQuoted(launcher), &status);
            EXPECT_EQ(status, 0) << out;
            EXPECT_EQ(out, "");
            std::string icon = dir + "/" SHORTCUT_ICON_NAME;
            for (size_t at = icon.find('\\'); at != std::string::npos; at = icon.find('\\', at + 2))
                icon.insert(at, 1, '\\');  // a string value escapes its backslashes
            EXPECT_NE(ReadFile(launcher).find("\nIcon=" + icon + "\n"), std::string::npos)
                << ReadFile(launcher);

            fs::remove(record);
            out = RunCommand("gio launch " + ShellQuoted(launcher), &status);
            EXPECT_EQ(status, 0) << out;
            WaitUntil([&] { return fs::exists(record); }, std::chrono::seconds(10));
            EXPECT_EQ(ReadFile(record), dir + "\n");
        }
        EXPECT_EQ(fs::status(m_desktop + "/" SHORTCUT_LAUNCHER_NAME).permissions() & fs::perms::owner_exec,
                  fs::perms::owner_exec);

        // The icon is the installer's own, as a picture every desktop reads.
        int status = -1;
        std::string size =
            RunCommand("identify -format '%m %w %h' " + ShellQuoted(dir + "/" SHORTCUT_ICON_NAME), &status);
        EXPECT_EQ(size, "PNG 256 256");
    }
    // Only the launcher: no Windows shortcut, no temporary file.
    std::vector<std::string> onDesktop;
    for (const auto& entry : fs::directory_iterator(m_desktop))
        onDesktop.push_back(entry.path().filename().string());
    EXPECT_EQ(onDesktop, std::vector<std::string>{SHORTCUT_LAUNCHER_NAME});
}

TEST_F(ShortcutTest, AnIconOfTheGameItselfIsKept)
{
    std::ofstream(m_gameDir + "/" SHORTCUT_ICON_NAME) << "the game's own picture";
    CreateDesktopShortcut(m_gameDir.c_str(), "StartOrvane.exe");
    EXPECT_EQ(ReadFile(m_gameDir + "/" SHORTCUT_ICON_NAME), "the game's own picture");
    EXPECT_NE(ReadFile(m_menu + "/" SHORTCUT_LAUNCHER_NAME)
                  .find("\nIcon=" + m_gameDir + "/" SHORTCUT_ICON_NAME + "\n"),
              std::string::npos);
}

TEST(IconToPng, PicturesStoredAsPngAreKeptAndBrokenIconsGiveNothing)
{
    ResourceBlock icon{nullptr, 0};
    ASSERT_TRUE(FindResourceBlock(IDI_MAIN, RES_TYPE_ICON, &icon));
    // Cut inside the directory, inside the largest picture's header and inside its pixels.
    for (size_t cut : {size_t(0), size_t(5), size_t(21), size_t(60), size_t(54 + 40 + 1000)}) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(IconToPng(icon.data, cut), "");
    }
    EXPECT_EQ(IconToPng(nullptr, 100), "");

    // One 16-pixel picture stored as PNG.
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest of the picture";
    std::string ico("\0\0\1\0\1\0", 6);
    ico += std::string("\x10\x10\0\0\1\0\x20\0", 8);
    for (uint32_t v : {static_cast<uint32_t>(png.size()), 22u})
        for (int i = 0; i < 4; ++i)
            ico += static_cast<char>((v >> (8 * i)) & 0xFF);
    ico += png;
    EXPECT_EQ(IconToPng(reinterpret_cast<const unsigned char*>(ico.data()), ico.size()), png);
}
