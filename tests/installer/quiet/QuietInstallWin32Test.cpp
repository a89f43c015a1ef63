// The quiet install on Windows, end to end in this process: the command line
// with "/S" and "/D=" (a folder with a space and Chinese), the package query
// and the signed manifest through the Windows Internet functions, the
// signature, the engine, the check, the extraction, the shell link and the
// start through the shell, against the loopback test mirror; and the support
// log in %LOCALAPPDATA%\Orvane\logs.
#include "DeploymentSettings.h"
#include "PackageInfo.h"
#include "PackageTrust.h"
#include "QuietInstall.h"
#include "SupportLog.h"

// Winsock's header first: windows.h would otherwise bring in the old winsock.h.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Files.h"
#include "Gbk.h"
#include "PlantedDownload.h"
#include "SignedPackageFixture.h"
#include "SupportUtils.h"
#include "TempDir.h"
#include "TestMirror.h"
#include "TestZip.h"
#include "Wait.h"
#include "ZipEntries.h"

namespace fs = std::filesystem;
using namespace testzip;

namespace {

TEST(QuietInstallWindows, InstallsAndStartsTheGame)
{
    TempDir root;
    _putenv_s("LOCALAPPDATA", root.path().string().c_str());
    const fs::path game = root.path() / fs::u8path("Orvane 游戏");
    const std::string blob = TestMirror::Generate(200000, 3);
    const fs::path archive = root.path() / "game.zip";
    WriteZip(archive.string(),
             {{"bin\\StartOrvane.exe", ReadFile(ORVANE_RECORD_START)}, {"data\\blob.bin", blob}});

    TestMirror mirror;
    mirror.AddDiskFile("/pkg/game.zip", archive.string());
    const std::string url =
        "http://player:secret@127.0.0.1:" + std::to_string(mirror.Port()) + "/pkg/game.zip?sig=SIGNED";
    mirror.AddData("/Default.ashx",
                   Utf8ToGbk("[标准版]\r\nVersion=1.0.3\r\nUrl=" + url +
                             "\r\nMd5=" + FileMd5Hex(archive.string().c_str()) +
                             "\r\nSize=" + std::to_string(fs::file_size(archive)) +
                             "\r\nNeedSpace=1024\r\nManifest=" + mirror.Url("/pkg/game.meta4") + "\r\n"));
    SetPackageInfoHost("127.0.0.1:" + std::to_string(mirror.Port()));
    SetRequireSignedPackages(true);
    const TestPublisher publisher, other;
    publisher.Trust();
    const std::string xml = ManifestXml(ManifestOf(ReadFile(archive), "1.0.3", "标准版", 65536, {url}));
    mirror.AddData("/pkg/game.meta4", xml);

    const CommandLine line = ParseWindowsCommandLine("/S --variant 1 /D=" + game.u8string());
    ASSERT_EQ(line.error, "");
    // Signed by another key: refused, nothing downloaded.
    mirror.AddData("/pkg/game.meta4.minisig", other.Sign(xml));
    EXPECT_EQ(StartFromCommandLine(line), kQuietVerificationFailed);
    EXPECT_EQ(mirror.Stats("/pkg/game.zip").gets, 0);
    EXPECT_FALSE(fs::exists(game / "bin"));
    // The refusal leaves the folder it made, empty: the second run installs
    // into it without asking (its name is not the system's code page).
    EXPECT_TRUE(fs::is_empty(game));

    mirror.AddData("/pkg/game.meta4.minisig", publisher.Sign(xml));
    EXPECT_EQ(StartFromCommandLine(line), kQuietInstalled);

    EXPECT_TRUE(ReadFile(game / "data" / "blob.bin") == blob)
        << "the installed file differs from the archive's";
    EXPECT_FALSE(fs::exists(game / fs::u8path("1.0.3标准版.zip")));
    const fs::path record = game / "bin" / "started.txt";
    ASSERT_TRUE(WaitUntil([&] { return !ReadFile(record).empty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(ReadFile(record), "started in " + (game / "bin").u8string() + "\n");

    const fs::path logs = root.path() / "Orvane" / "logs";
    ASSERT_TRUE(fs::is_directory(logs));
    std::string log;
    for (const auto& entry : fs::directory_iterator(logs))
        log += ReadFile(entry.path());
    EXPECT_NE(log.find("URL(1) is http://127.0.0.1:"), std::string::npos) << log;
    EXPECT_NE(log.find("refused by key " + KeyIdText(publisher.pub.keyId)), std::string::npos) << log;
    EXPECT_NE(log.find("verified with key " + KeyIdText(publisher.pub.keyId)), std::string::npos) << log;
    for (const char* secret : {"secret", "player", "SIGNED"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in " << log;
}

// A partial download planted in the folder (someone else's archive of the
// served size, a resume record that says every byte is written and a pieces
// file with every piece marked checked) is never taken on its word: every
// piece it claims is hashed again, the publisher's archive is fetched, and
// only the publisher's start program runs.
TEST(QuietInstallWindows, APlantedPartialDownloadIsNeverTakenOnItsWord)
{
    TempDir root;
    _putenv_s("LOCALAPPDATA", root.path().string().c_str());
    const fs::path game = root.path() / fs::u8path("Orvane 伪造");
    const std::string blob = TestMirror::Generate(200000, 7);
    const fs::path archive = root.path() / "game.zip";
    WriteZip(archive.string(),
             {{"bin\\StartOrvane.exe", ReadFile(ORVANE_RECORD_START)}, {"data\\blob.bin", blob}});
    const std::string served = ReadFile(archive);

    // The same size, holding a start program elsewhere (it would record where it ran).
    const std::string evil = ForeignArchiveOfSize(root.path() / "evil.zip", served.size(),
                                                  {{"evil\\StartOrvane.exe", ReadFile(ORVANE_RECORD_START)}});
    ASSERT_EQ(evil.size(), served.size());

    TestMirror mirror;
    mirror.AddDiskFile("/pkg/game.zip", archive.string());
    mirror.AddData("/Default.ashx",
                   Utf8ToGbk("[标准版]\r\nVersion=1.0.3\r\nUrl=" + mirror.Url("/pkg/game.zip") +
                             "\r\nMd5=" + FileMd5Hex(archive.string().c_str()) +
                             "\r\nSize=" + std::to_string(served.size()) +
                             "\r\nNeedSpace=1024\r\nManifest=" + mirror.Url("/pkg/game.meta4") + "\r\n"));
    SetPackageInfoHost("127.0.0.1:" + std::to_string(mirror.Port()));
    SetRequireSignedPackages(true);
    const TestPublisher publisher;
    publisher.Trust();
    const Manifest manifest = ManifestOf(served, "1.0.3", "标准版", 65536, {mirror.Url("/pkg/game.zip")});
    const std::string xml = ManifestXml(manifest);
    mirror.AddData("/pkg/game.meta4", xml);
    mirror.AddData("/pkg/game.meta4.minisig", publisher.Sign(xml));

    const std::string target = (game / fs::u8path("1.0.3标准版.zip")).u8string();
    fs::create_directories(game);
    ASSERT_TRUE(PlantFinishedLookingDownload(target, evil, served, manifest.pieceLength));

    ASSERT_EQ(StartFromCommandLine(ParseWindowsCommandLine("/S --overwrite /D=" + game.u8string())),
              kQuietInstalled);
    EXPECT_GT(mirror.Stats("/pkg/game.zip").FileGets(), 0) << "the archive was not fetched";
    EXPECT_TRUE(ReadFile(game / "data" / "blob.bin") == blob) << "the publisher's files are not installed";
    EXPECT_FALSE(fs::exists(game / "pad.bin"));
    EXPECT_FALSE(fs::exists(game / "evil"));
    const fs::path started = game / "bin" / "started.txt";
    ASSERT_TRUE(WaitUntil([&] { return !ReadFile(started).empty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(ReadFile(started), "started in " + (game / "bin").u8string() + "\n");
}

// An installed game is checked and repaired in place: the record in a
// hidden folder, the damaged and missing files fetched again through the
// engine, the player's save untouched, the game started again.
TEST(QuietInstallWindows, RepairsAnInstalledGame)
{
    TempDir root;
    _putenv_s("LOCALAPPDATA", root.path().string().c_str());
    const fs::path game = root.path() / fs::u8path("Orvane 修复");
    const std::string blob = TestMirror::Generate(200000, 5);
    const fs::path archive = root.path() / "game.zip";
    WriteZip(archive.string(), {{"bin/StartOrvane.exe", ReadFile(ORVANE_RECORD_START)},
                                {"data/blob.bin", blob},
                                {"data/small.txt", "small\r\n"}});
    const std::string bytes = ReadFile(archive);
    TestMirror mirror;
    mirror.AddDiskFile("/pkg/game.zip", archive.string());
    mirror.AddData("/Default.ashx",
                   Utf8ToGbk("[标准版]\r\nVersion=1.0.3\r\nUrl=" + mirror.Url("/pkg/game.zip") +
                             "\r\nMd5=" + FileMd5Hex(archive.string().c_str()) +
                             "\r\nSize=" + std::to_string(bytes.size()) +
                             "\r\nNeedSpace=1024\r\nManifest=" + mirror.Url("/pkg/game.meta4") + "\r\n"));
    SetPackageInfoHost("127.0.0.1:" + std::to_string(mirror.Port()));
    SetRequireSignedPackages(true);
    const TestPublisher publisher;
    publisher.Trust();
    Manifest manifest = ManifestOf(bytes, "1.0.3", "标准版", 65536, {mirror.Url("/pkg/game.zip")});
    manifest.entries = StoredEntriesOf(bytes);
    ASSERT_EQ(manifest.entries.size(), 3u);
    const std::string xml = ManifestXml(manifest);
    mirror.AddData("/pkg/game.meta4", xml);
    mirror.AddData("/pkg/game.meta4.minisig", publisher.Sign(xml));

    ASSERT_EQ(StartFromCommandLine(ParseWindowsCommandLine("/S --no-start /D=" + game.u8string())),
              kQuietInstalled);
    const DWORD attributes = GetFileAttributesW((game / ".orvane").wstring().c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN);

    fs::resize_file(game / "data" / "blob.bin", 100);
    fs::remove(game / "data" / "small.txt");
    WriteFile(game / "save.dat", "the player's save");
    const int getsBefore = mirror.Stats("/pkg/game.zip").FileGets();
    ASSERT_EQ(StartFromCommandLine(ParseWindowsCommandLine("/S /D=" + game.u8string())), kQuietInstalled);
    EXPECT_TRUE(ReadFile(game / "data" / "blob.bin") == blob);
    EXPECT_EQ(ReadFile(game / "data" / "small.txt"), "small\r\n");
    EXPECT_EQ(ReadFile(game / "save.dat"), "the player's save");
    EXPECT_GT(mirror.Stats("/pkg/game.zip").FileGets(), getsBefore);
    const fs::path record = game / "bin" / "started.txt";
    ASSERT_TRUE(WaitUntil([&] { return !ReadFile(record).empty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(ReadFile(record), "started in " + (game / "bin").u8string() + "\n");

    std::string log;
    for (const auto& entry : fs::directory_iterator(root.path() / "Orvane" / "logs"))
        log += ReadFile(entry.path());
    EXPECT_NE(log.find("repaired 2 file(s)"), std::string::npos) << log;
}

}  // namespace
