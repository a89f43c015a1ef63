// The quiet install's command line: the options on every system, and the
// Windows switches "/S" and "/D=" as installers' command lines use them.
#include "QuietInstall.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct LineCase {
    const char* line;  // the command line after the program's name, as Windows hands it over
    bool silent;
    const char* dir;
    const char* variant;
    const char* log;
    bool noStart;
    bool overwrite;
    bool wrong;  // a wrong command line
};

// Another package service or language for one run: taken on both roads,
// refused where it would change more than the host (a path, a query), open
// anything but a web page or name a language without words.
TEST(QuietCommandLine, ServiceHomePageAndLanguageForOneRun)
{
    const struct {
        std::vector<std::string> args;
        const char* host;
        const char* homePage;
        bool wrong;
        const char* language = "";
    } cases[] = {
        {{"--package-host", "127.0.0.1:40001"}, "127.0.0.1:40001", "", false},
        {{"--lang", "en"}, "", "", false, "en"},
        {{"--silent", "--dir", "/g", "--lang=zh"}, "", "", false, "zh"},
        {{"--lang", "zh", "--lang", "en"}, "", "", false, "en"},
        {{"--lang", "de"}, "", "", true},
        {{"--lang", "zh_CN"}, "", "", true},
        {{"--lang"}, "", "", true},
        {{"--package-host=https://[::1]:8443", "--home-page", "http://127.0.0.1:40001/"},
         "https://[::1]:8443",
         "http://127.0.0.1:40001/",
         false},
        {{"--silent", "--dir", "/g", "--package-host", "service.example:80"},
         "service.example:80",
         "",
         false},
        {{"--package-host", "evil.example/x?y=1"}, "", "", true},
        {{"--package-host", "a b"}, "", "", true},
        {{"--package-host", "http://host"}, "", "", true},
        {{"--package-host"}, "", "", true},
        {{"--home-page", "/usr/bin/xterm"}, "", "", true},
        {{"--home-page", "file:///etc/passwd"}, "", "", true},
        {{"--home-page", "http://a b/"}, "", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + (c.args.size() > 1 ? c.args[1] : ""));
        const CommandLine line = ParseCommandLine(c.args);
        EXPECT_EQ(line.error.empty(), !c.wrong) << line.error;
        if (c.wrong)
            continue;
        EXPECT_EQ(line.packageHost, c.host);
        EXPECT_EQ(line.homePage, c.homePage);
        EXPECT_EQ(line.language, c.language);
    }
}

TEST(QuietCommandLine, WindowsCommandLines)
{
    const LineCase cases[] = {
        {"", false, "", "", "", false, false, false},
        {"/S /D=C:\\Some Dir", true, "C:\\Some Dir", "", "", false, false, false},
        {"/S /D=C:\\Some Dir  ", true, "C:\\Some Dir", "", "", false, false, false},
        {"/D=C:\\Some Dir", false, "C:\\Some Dir", "", "", false, false, true},  // without /S
        {"/S --variant 2 --no-start /D=D:\\游戏\\Orvane Two", true, "D:\\游戏\\Orvane Two", "2", "", true,
         false, false},
        {"/S /D=C:\\a /b --overwrite", true, "C:\\a /b --overwrite", "", "", false, false, false},
        {"/S /D=\"C:\\Quoted Dir\"", true, "C:\\Quoted Dir", "", "", false, false, false},
        {"--silent --dir \"C:\\Program Files\\Orvane\" --log \"C:\\logs\\a b.log\"", true,
         "C:\\Program Files\\Orvane", "", "C:\\logs\\a b.log", false, false, false},
        {"--silent --dir=C:\\x --variant=标准版 --overwrite", true, "C:\\x", "标准版", "", false, true,
         false},
        // "/D=" inside quotes is part of another argument, not the folder.
        {"/S --log \"C:\\x /D=y.log\" /D=C:\\Game", true, "C:\\Game", "", "C:\\x /D=y.log", false, false,
         false},
        {"/S", true, "", "", "", false, false, true},      // no folder
        {"/S /D=", true, "", "", "", false, false, true},  // an empty folder
        {"/S /D=C:\\x --bogus", true, "C:\\x --bogus", "", "", false, false, false},
        {"/S --bogus /D=C:\\x", true, "C:\\x", "", "", false, false, true},
        {"/s /D=C:\\x", false, "C:\\x", "", "", false, false, true},  // the switches are upper case
        {"--log C:\\a.log", false, "", "", "C:\\a.log", false, false, false},
        {"/S --log /D=C:\\x", true, "C:\\x", "", "", false, false, true},  // --log without its file
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.line);
        const CommandLine line = ParseWindowsCommandLine(c.line);
        EXPECT_EQ(line.error.empty(), !c.wrong) << line.error;
        if (c.wrong)
            continue;
        EXPECT_EQ(line.silent, c.silent);
        EXPECT_EQ(line.dir, c.dir);
        EXPECT_EQ(line.variant, c.variant);
        EXPECT_EQ(line.logFile, c.log);
        EXPECT_EQ(line.noStart, c.noStart);
        EXPECT_EQ(line.overwrite, c.overwrite);
    }
}

TEST(QuietCommandLine, SplitsAsTheRunTimeDoes)
{
    const struct {
        const char* line;
        std::vector<std::string> args;
    } cases[] = {
        {"a  b\tc", {"a", "b", "c"}},
        {"\"a b\" c", {"a b", "c"}},
        {"a\\\\\\\"b", {"a\\\"b"}},           // 3 backslashes and a quote: one backslash and a quote
        {"\"a\\\\\" b", {"a\\", "b"}},        // 2 backslashes and a quote: one backslash, the quote closes
        {"C:\\dir\\ x", {"C:\\dir\\", "x"}},  // backslashes before no quote stay
        {"\"a\"\"b\" c", {"a\"b", "c"}},
        {"\"\"", {""}},
        {"   ", {}},
        // Only spaces and tabs separate: a line end is part of an argument.
        {"a\r\nb\nc\rd", {"a\r\nb\nc\rd"}},
        {"/S\r\n", {"/S\r\n"}},
        {"a \v\fb", {"a", "\v\fb"}},
        // "" inside quotes is a quote, and the quoted part goes on.
        {"a\"b\"\" c d", {"ab\" c d"}},
        {"\"a\\\\\"\" b\"", {"a\\\" b"}},
        {"\"unclosed \\", {"unclosed \\"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(SplitWindowsCommandLine(c.line), c.args);
    }
}

TEST(QuietCommandLine, SplitsTheProgramNameByItsOwnRule)
{
    const struct {
        const char* line;
        std::vector<std::string> args;
    } cases[] = {
        {"\"C:\\Program Files\\x.exe\" /S", {"C:\\Program Files\\x.exe", "/S"}},
        {"C:\\x\\setup.exe a", {"C:\\x\\setup.exe", "a"}},
        {"\"C:\\a b\"c\\ \"d e\"", {"C:\\a bc\\", "d e"}},  // quotes only group; backslashes stay
        {"C:\\x\\\" a", {"C:\\x\\ a"}},                     // a backslash does not escape the quote
        {" a b", {"", "a", "b"}},                           // a leading blank: an empty name
        {"\"\" a", {"", "a"}},
        {"", {""}},
        {"x.exe\ta\r\n", {"x.exe", "a\r\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(SplitWindowsCommandLine(c.line, true), c.args);
    }
}

TEST(QuietCommandLine, PosixArguments)
{
    const struct {
        std::vector<std::string> args;
        bool wrong;
        bool silent;
        const char* dir;
    } cases[] = {
        {{}, false, false, ""},
        {{"--silent", "--dir", "/tmp/game dir"}, false, true, "/tmp/game dir"},
        {{"--dir=/x", "--silent", "--variant", "1"}, false, true, "/x"},
        {{"--silent"}, true, false, ""},
        {{"--silent", "--dir"}, true, false, ""},
        {{"--silent", "--dir", "/x", "--frobnicate"}, true, false, ""},
        {{"--dir", "/x"}, true, false, ""},        // quiet options without --silent
        {{"/S", "--dir", "/x"}, true, false, ""},  // not a switch here
        {{"--display=:1"}, false, false, ""},      // left to the UI kit
        {{"--help", "--frobnicate"}, false, false, ""},
    };
    for (const auto& c : cases) {
        const CommandLine line = ParseCommandLine(c.args);
        EXPECT_EQ(line.error.empty(), !c.wrong) << ::testing::PrintToString(c.args) << line.error;
        if (!c.wrong) {
            EXPECT_EQ(line.silent, c.silent);
            EXPECT_EQ(line.dir, c.dir);
        }
    }
}

TEST(QuietCommandLine, LimitRate)
{
    const struct {
        std::vector<std::string> args;
        int64_t limit;  // -1: the command line is wrong
    } cases[] = {
        {{"--silent", "--dir", "/x", "--limit-rate", "1.5M"}, 1572864},
        {{"--silent", "--dir", "/x", "--limit-rate=500K"}, 512000},
        {{"--silent", "--dir", "/x", "--limit-rate", "0"}, 0},
        {{"--silent", "--dir", "/x"}, 0},
        {{"--silent", "--dir", "/x", "--limit-rate", "fast"}, -1},
        {{"--silent", "--dir", "/x", "--limit-rate", "-1M"}, -1},
        {{"--silent", "--dir", "/x", "--limit-rate"}, -1},
        {{"--limit-rate", "2M"}, -1},  // a quiet option without --silent
    };
    for (const auto& c : cases) {
        const CommandLine line = ParseCommandLine(c.args);
        EXPECT_EQ(line.error.empty(), c.limit >= 0) << ::testing::PrintToString(c.args) << line.error;
        if (c.limit >= 0)
            EXPECT_EQ(line.speedLimit, c.limit) << ::testing::PrintToString(c.args);
    }
    EXPECT_NE(ParseCommandLine({"--silent", "--dir", "/x", "--limit-rate", "fast"}).error.find("fast"),
              std::string::npos);
    EXPECT_NE(QuietUsage().find("--limit-rate RATE"), std::string::npos);
}

}  // namespace
