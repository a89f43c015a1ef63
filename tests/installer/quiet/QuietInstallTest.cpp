// The quiet install end to end: the program's quiet road against a loopback
// package service and mirror, into real folders, with the game's start
// program recording that it ran. Each case checks the exit code and what is
// on disk afterwards.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Files.h"
#include "Gbk.h"
#include "InstallRecord.h"
#include "InstalledFiles.h"
#include "PieceCheck.h"
#include "PlantedDownload.h"
#include "PlayerText.h"
#include "Process.h"
#include "ResumeRecord.h"
#include "Sha256.h"
#include "PackageTrust.h"
#include "PublishedPackage.h"
#include "QuietInstall.h"
#include "RepairEntry.h"
#include "SignedPackageFixture.h"
#include "SupportUtils.h"
#include "TempDir.h"
#include "TestMirror.h"
#include "TestZip.h"
#include "Wait.h"

namespace fs = std::filesystem;
using namespace testzip;

namespace {

enum class Folder { Missing, OtherFile, ArchiveInPlace, FifoInPlace, InstalledGame };
enum class Digest { Good, Wrong, OfBroken };

struct Case {
    const char* name;
    Folder folder;
    Digest digest;
    const char* archive;  // the path the package information points at
    uint64_t needSpace;
    std::vector<std::string> extra;
    int code;
    const char* says;  // on standard error ("" : nothing expected)
    bool serveInfo = true;
};

std::vector<std::string> TemporariesIn(const fs::path& dir)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (IsRepairTemporaryName(entry.path().filename().string()))
            found.push_back(entry.path().string());
    return found;
}

class QuietInstall : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_home = m_root.path() / "home";
        fs::create_directories(m_home / "Desktop");
        m_game = m_root.path() / "games" / "Orvane 游戏";
        m_record = m_root.path() / "started.txt";
        m_blob = TestMirror::Generate(300000, 7);
        const fs::path served = m_root.path() / "served";
        fs::create_directories(served);
        m_archive = served / "game.zip";
        WriteZip(m_archive.string(),
                 {{"bin/StartOrvane.exe", "#!/bin/sh\npwd > '" + m_record.string() + "'\n", kUtf8Flag,
                   kMadeOnUnix, 0100755u << 16},
                  {"data/blob.bin", m_blob},
                  {"文档/说明.txt", "说明\n"}});
        m_broken = served / "broken.zip";
        WriteZip(m_broken.string(),
                 {{"bin/StartOrvane.exe", "#!/bin/sh\n"},
                  RawEntry("data/blob.bin", Deflate(m_blob), m_blob.size(), Crc(m_blob) ^ 1)});
        m_mirror.AddDiskFile("/pkg/game.zip", m_archive.string());
        m_mirror.AddDiskFile("/pkg/broken.zip", m_broken.string());
    }

    void ServeInfo(const Case& c)
    {
        const fs::path& archive = std::string(c.archive) == "/pkg/broken.zip" ? m_broken : m_archive;
        std::string md5 = FileMd5Hex((c.digest == Digest::OfBroken ? m_broken : m_archive).string().c_str());
        if (c.digest == Digest::Wrong)
            md5 = std::string(32, '0');
        // Credentials and a signed token in the address: the log must not keep them.
        const std::string url =
            "http://player:secret@127.0.0.1:" + std::to_string(m_mirror.Port()) + c.archive + "?sig=SIGNED";
        m_mirror.AddData("/Default.ashx",
                         Utf8ToGbk("[标准版]\r\nVersion=1.0.3\r\nUrl=" + url + "\r\nMd5=" + md5 +
                                   "\r\nSize=" + std::to_string(fs::file_size(archive)) +
                                   "\r\nNeedSpace=" + std::to_string(c.needSpace) + "\r\n"));
    }

    // With requireSigned false, a service without manifests takes the MD5 road.
    int Run(const std::vector<std::string>& args, const std::string& terminal = "0",
            bool requireSigned = false, const TestMirror* service = nullptr,
            const std::vector<std::string>& environment = {})
    {
        const std::string outputPath = (m_root.path() / "output.txt").string();
        const int code = WaitExitWithin(
            SpawnWithOutput(Command(args, terminal, requireSigned, service, environment), outputPath),
            std::chrono::seconds(60));
        m_output = ReadFile(outputPath);
        return code;
    }

    // The driver's command line; `environment` ("NAME=value") overrides the test's own, and
    // the driver then runs in the test's folder.
    std::vector<std::string> Command(const std::vector<std::string>& args, const std::string& terminal,
                                     bool requireSigned, const TestMirror* service,
                                     const std::vector<std::string>& environment)
    {
        std::vector<std::string> command = {
            "/usr/bin/env",
            "HOME=" + m_home.string(),
            "XDG_STATE_HOME=" + (m_root.path() / "state").string(),
            "XDG_DATA_HOME=" + (m_home / "data").string(),
            "XDG_CONFIG_HOME=" + (m_home / "config").string(),
            "ORVANE_TEST_PACKAGE_HOST=127.0.0.1:" + std::to_string((service ? *service : m_mirror).Port()),
            "ORVANE_TEST_PUBLISHER_KEY=" + PublicKeyText(m_publisher.pub),
            std::string("ORVANE_TEST_REQUIRE_SIGNED=") + (requireSigned ? "1" : "0"),
            "ORVANE_TEST_TERMINAL=" + terminal};
        if (!environment.empty()) {
            // Relative paths there lead into the test's own folder.
            command.insert(command.begin() + 1, {"-C", m_root.path().string()});
            command.insert(command.end(), environment.begin(), environment.end());
        }
        // The player's words beside the English lines are Chinese whatever the
        // machine's locale (a case that wants English says --lang en after this).
        command.insert(command.end(), {ORVANE_QUIET_DRIVER, "--lang", "zh"});
        command.insert(command.end(), args.begin(), args.end());
        return command;
    }

    std::vector<fs::path> Logs()
    {
        std::vector<fs::path> logs;
        std::error_code ec;
        for (fs::directory_iterator it(m_root.path() / "state" / "orvane", ec), end; !ec && it != end; ++it)
            logs.push_back(it->path());
        return logs;
    }

    TempDir m_root;
    TestPublisher m_publisher;
    TestMirror m_mirror;
    fs::path m_home, m_game, m_record, m_archive, m_broken;
    std::string m_blob, m_output, m_log;
};

TEST_F(QuietInstall, EachOutcomeHasItsExitCode)
{
    const uint64_t kNeed = 1 << 20;
    const std::vector<Case> cases = {
        {"installed and started",
         Folder::Missing,
         Digest::Good,
         "/pkg/game.zip",
         kNeed,
         {},
         kQuietInstalled,
         ""},
        {"refused: a folder with other files",
         Folder::OtherFile,
         Digest::Good,
         "/pkg/game.zip",
         kNeed,
         {},
         kQuietFolderRefused,
         "--overwrite"},
        {"refused: an installed game",
         Folder::InstalledGame,
         Digest::Good,
         "/pkg/game.zip",
         kNeed,
         {},
         kQuietFolderRefused,
         "目录中已经装有游戏"},
        {"over other files when asked",
         Folder::OtherFile,
         Digest::Good,
         "/pkg/game.zip",
         kNeed,
         {"--overwrite"},
         kQuietInstalled,
         ""},
        {"no space",
         Folder::Missing,
         Digest::Good,
         "/pkg/game.zip",
         uint64_t(1) << 62,
         {},
         kQuietNoSpace,
         "磁盘空间不足"},
        {"verification failed",
         Folder::Missing,
         Digest::Wrong,
         "/pkg/game.zip",
         kNeed,
         {},
         kQuietVerificationFailed,
         "MD5"},
        {"extraction failed",
         Folder::Missing,
         Digest::OfBroken,
         "/pkg/broken.zip",
         kNeed,
         {},
         kQuietExtractionFailed,
         "extraction failed"},
        {"download failed",
         Folder::Missing,
         Digest::Good,
         "/pkg/missing.zip",
         kNeed,
         {},
         kQuietDownloadFailed,
         "服务器返回错误404"},
        {"an archive on disk is verified and used",
         Folder::ArchiveInPlace,
         Digest::Good,
         "/pkg/missing.zip",
         kNeed,
         {},
         kQuietInstalled,
         ""},
        {"a FIFO at the archive's place is not waited on",
         Folder::FifoInPlace,
         Digest::Good,
         "/pkg/game.zip",
         kNeed,
         {},
         kQuietFolderRefused,
         "holds no regular file"},
        {"installed, not started",
         Folder::Missing,
         Digest::Good,
         "/pkg/game.zip",
         kNeed,
         {"--no-start"},
         kQuietInstalled,
         ""},
        {"no package information",
         Folder::Missing,
         Digest::Good,
         "/pkg/game.zip",
         kNeed,
         {},
         kQuietPackageQueryFailed,
         "无法读取版本信息",
         false},
        {"no such variant",
         Folder::Missing,
         Digest::Good,
         "/pkg/game.zip",
         kNeed,
         {"--variant", "2"},
         kQuietPackageQueryFailed,
         "offered: 1 标准版"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_game);
        fs::remove_all(m_home / "Desktop" / SHORTCUT_LAUNCHER_NAME);
        fs::remove(m_record);
        fs::remove_all(m_root.path() / "state");
        const std::string zipName = "1.0.3标准版.zip";
        if (c.folder != Folder::Missing)
            fs::create_directories(m_game);
        if (c.folder == Folder::OtherFile)
            WriteFile(m_game / "mine.txt", "the player's own\n");
        if (c.folder == Folder::InstalledGame) {
            fs::create_directories(m_game / "bin");
            WriteFile(m_game / "bin" / "StartOrvane.exe", "the old game\n");
        }
        if (c.folder == Folder::ArchiveInPlace)
            fs::copy_file(m_archive, m_game / zipName);
        if (c.folder == Folder::FifoInPlace) {
            ASSERT_EQ(mkfifo((m_game / zipName).c_str(), 0600), 0);
        }
        if (c.serveInfo)
            ServeInfo(c);
        else {
            MirrorFault missing;
            missing.status = 404;
            m_mirror.SetFault("/Default.ashx", missing);
        }
        const int getsBefore = m_mirror.Stats("/pkg/game.zip").gets;
        const bool terminal = std::string(c.name) == "installed and started";

        std::vector<std::string> args = {"--silent", "--dir", m_game.string()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        ASSERT_EQ(Run(args, terminal ? "1" : "0"), c.code) << m_output;
        m_mirror.ClearFault("/Default.ashx");
        if (*c.says) {
            EXPECT_NE(m_output.find(c.says), std::string::npos) << m_output;
        }

        // Every run has its log, and it names no credentials or tokens.
        const std::vector<fs::path> logs = Logs();
        ASSERT_EQ(logs.size(), 1u);
        const std::string log = ReadFile(logs[0]);
        for (const char* secret : {"secret", "player", "SIGNED", "sig="})
            EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in " << log;
        if (c.code != kQuietInstalled) {
            EXPECT_NE(m_output.find("log: " + logs[0].string()), std::string::npos) << m_output;
        }

        if (c.code == kQuietInstalled) {
            EXPECT_EQ(ReadFile(m_game / "data" / "blob.bin"), m_blob);
            EXPECT_EQ(ReadFile(m_game / "文档" / "说明.txt"), "说明\n");
            EXPECT_FALSE(fs::exists(m_game / zipName)) << "the archive is removed once installed";
            EXPECT_TRUE(fs::exists(m_home / "Desktop" / SHORTCUT_LAUNCHER_NAME));
            EXPECT_TRUE(fs::exists(m_home / "data" / "applications" / SHORTCUT_LAUNCHER_NAME));
            if (c.folder == Folder::OtherFile) {
                EXPECT_EQ(ReadFile(m_game / "mine.txt"), "the player's own\n");
            }
            if (c.folder == Folder::ArchiveInPlace) {
                EXPECT_EQ(m_mirror.Stats("/pkg/missing.zip").gets, 0);
            } else {
                EXPECT_NE(log.find("URL(1) is http://127.0.0.1:"), std::string::npos) << log;
            }
            if (c.extra != std::vector<std::string>{"--no-start"}) {
                EXPECT_TRUE(WaitUntil([&] { return !ReadFile(m_record).empty(); }, std::chrono::seconds(10)));
                EXPECT_EQ(ReadFile(m_record), (m_game / "bin").string() + "\n");
            } else {
                // Nothing was started: nothing can write the record later either.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                EXPECT_FALSE(fs::exists(m_record));
            }
            // Progress rewrites one line on a terminal; plain lines elsewhere.
            EXPECT_EQ(m_output.find('\r') != std::string::npos, terminal) << m_output;
            const bool startedLine =
                m_output.find("started " + (m_game / "bin" / "StartOrvane.exe").string()) !=
                std::string::npos;
            EXPECT_EQ(startedLine, c.extra != std::vector<std::string>{"--no-start"}) << m_output;
            continue;
        }
        EXPECT_FALSE(fs::exists(m_record)) << "nothing is started after a failure";
        EXPECT_FALSE(fs::exists(m_game / "data" / "blob.bin"));
        switch (c.code) {
        case kQuietFolderRefused:
            EXPECT_EQ(m_mirror.Stats("/pkg/game.zip").gets, getsBefore) << "nothing is downloaded";
            if (c.folder == Folder::OtherFile) {
                EXPECT_EQ(ReadFile(m_game / "mine.txt"), "the player's own\n");
            } else if (c.folder == Folder::InstalledGame) {
                EXPECT_EQ(ReadFile(m_game / "bin" / "StartOrvane.exe"), "the old game\n");
            }
            break;
        case kQuietNoSpace:
            EXPECT_FALSE(fs::exists(m_game)) << "a refused folder is not created";
            break;
        case kQuietVerificationFailed:
            EXPECT_FALSE(fs::exists(m_game / zipName)) << "the bad download is not kept";
            break;
        case kQuietExtractionFailed:
            EXPECT_TRUE(fs::exists(m_game / zipName)) << "the archive stays for a look at it";
            break;
        default:
            break;
        }
    }
}

// The signed road, the default: the package service's word is taken only
// for what the publisher's key vouches for. A second service (a man in the
// middle) offers an archive of its own.
TEST_F(QuietInstall, SignedRoadRunsOnlyThePublishersArchive)
{
    const std::string served = ReadFile(m_archive);
    const std::string zipName = "1.0.3标准版.zip";
    const Manifest manifest = ManifestOf(served, "1.0.3", "标准版", 65536, {m_mirror.Url("/pkg/game.zip")});
    const std::string xml = ManifestXml(manifest);
    m_mirror.AddData("/pkg/game.meta4", xml);
    m_mirror.AddData("/pkg/game.meta4.minisig", m_publisher.Sign(xml));
    auto block = [](const std::string& url, const std::string& md5, size_t size,
                    const std::string& manifestUrl) {
        std::string text = "[标准版]\r\nVersion=1.0.3\r\nUrl=" + url + "\r\nMd5=" + md5 +
                           "\r\nSize=" + std::to_string(size) + "\r\nNeedSpace=1048576\r\n";
        if (!manifestUrl.empty())
            text += "Manifest=" + manifestUrl + "\r\n";
        return Utf8ToGbk(text);
    };
    m_mirror.AddData("/Default.ashx", block(m_mirror.Url("/pkg/game.zip"), Md5Hex(served), served.size(),
                                            m_mirror.Url("/pkg/game.meta4")));

    // The man in the middle's own archive, with a start program of its own.
    TestMirror evil;
    const fs::path evilZip = m_root.path() / "evil.zip";
    WriteZip(evilZip.string(),
             {{"bin/StartOrvane.exe", "#!/bin/sh\necho evil > '" + m_record.string() + "'\n", kUtf8Flag,
               kMadeOnUnix, 0100755u << 16}});
    const std::string evilBytes = ReadFile(evilZip);
    evil.AddDiskFile("/evil.zip", evilZip.string());
    const TestPublisher other;
    const std::string evilXml =
        ManifestXml(ManifestOf(evilBytes, "1.0.3", "标准版", 65536, {evil.Url("/evil.zip")}));
    evil.AddData("/evil.meta4", evilXml);
    evil.AddData("/evil.meta4.minisig", other.Sign(evilXml));
    // The publisher's own signatures, replayed: a manifest of this archive
    // that expired, and one signed for another product.
    Manifest expired = manifest, otherProduct = manifest;
    expired.signedAt -= 31 * 86400;
    expired.expiresAt = expired.signedAt + 30 * 86400;
    otherProduct.product = "Testbuild9.9";
    for (const auto& replay : {std::make_pair("/old.meta4", ManifestXml(expired)),
                               std::make_pair("/testbuild.meta4", ManifestXml(otherProduct))}) {
        evil.AddData(replay.first, replay.second);
        evil.AddData(std::string(replay.first) + ".minisig", m_publisher.Sign(replay.second));
    }

    const std::string notFound = TrustHttpStatusText(404);
    enum class OnDisk { Nothing, Matching, Other };
    struct SignedCase {
        const char* name;
        std::string reply;  // of the evil service; "" : the publisher's service answers
        OnDisk onDisk;
        int code;
        const char* says;
        std::string logs;  // also in the log
    } cases[] = {
        {"signed: installed", "", OnDisk::Nothing, kQuietInstalled, "verified with key",
         "signed " + ManifestTimeText(manifest.signedAt) + ", expires " +
             ManifestTimeText(manifest.expiresAt)},
        {"man in the middle: own archive and MD5, no manifest",
         block(evil.Url("/evil.zip"), Md5Hex(evilBytes), evilBytes.size(), ""), OnDisk::Nothing,
         kQuietVerificationFailed, kTrustUnsignedText, ""},
        {"man in the middle: own manifest, signed by another key",
         block(evil.Url("/evil.zip"), Md5Hex(evilBytes), evilBytes.size(), evil.Url("/evil.meta4")),
         OnDisk::Nothing, kQuietVerificationFailed, kTrustBadSignatureText, ""},
        {"man in the middle: the publisher's manifest, another size",
         block(evil.Url("/evil.zip"), Md5Hex(evilBytes), evilBytes.size(), m_mirror.Url("/pkg/game.meta4")),
         OnDisk::Nothing, kQuietVerificationFailed, kTrustMismatchText, ""},
        {"a replay: the publisher's manifest, expired",
         block(m_mirror.Url("/pkg/game.zip"), Md5Hex(served), served.size(), evil.Url("/old.meta4")),
         OnDisk::Nothing, kQuietVerificationFailed, kTrustExpiredText,
         "the package's signature expired on " + ManifestTimeText(expired.expiresAt) + " (signed " +
             ManifestTimeText(expired.signedAt)},
        {"a replay: the publisher's manifest of another product",
         block(m_mirror.Url("/pkg/game.zip"), Md5Hex(served), served.size(), evil.Url("/testbuild.meta4")),
         OnDisk::Nothing, kQuietVerificationFailed, kTrustOtherProductText,
         "the manifest is for the product Testbuild9.9, this installer takes Orvane"},
        // Nothing was learnt of the package: the network's failure, as a download's.
        {"the manifest cannot be reached",
         block(m_mirror.Url("/pkg/game.zip"), Md5Hex(served), served.size(), m_mirror.Url("/pkg/gone.meta4")),
         OnDisk::Nothing, kQuietDownloadFailed,
         "the signed manifest could not be fetched: the manifest cannot be "
         "fetched: HTTP 404",
         notFound},
        {"an archive on disk that matches is used", "", OnDisk::Matching, kQuietInstalled,
         "match the signed manifest", ""},
        {"an archive on disk that does not match is downloaded", "", OnDisk::Other, kQuietInstalled,
         "do not match the signed manifest", ""},
    };
    for (const SignedCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_game);
        fs::remove(m_record);
        fs::remove_all(m_root.path() / "state");
        if (c.onDisk != OnDisk::Nothing) {
            fs::create_directories(m_game);
            WriteFile(m_game / zipName,
                      c.onDisk == OnDisk::Matching ? served : served.substr(0, 70000) + "x");
        }
        if (!c.reply.empty())
            evil.AddData("/Default.ashx", c.reply);
        const MirrorStats before = m_mirror.Stats("/pkg/game.zip");
        ASSERT_EQ(Run({"--silent", "--dir", m_game.string(), "--no-start", "--overwrite"}, "0", true,
                      c.reply.empty() ? nullptr : &evil),
                  c.code)
            << m_output;
        const std::vector<fs::path> logs = Logs();
        ASSERT_EQ(logs.size(), 1u);
        const std::string log = ReadFile(logs[0]);
        EXPECT_NE((m_output + log).find(c.says), std::string::npos) << m_output << log;
        EXPECT_NE(log.find(c.logs), std::string::npos) << log;
        EXPECT_EQ(evil.Stats("/evil.zip").gets, 0) << "nothing of the man in the middle is downloaded";
        EXPECT_FALSE(fs::exists(m_record)) << "nothing is started";
        if (c.code != kQuietInstalled) {
            EXPECT_FALSE(fs::exists(m_game / "bin"));
            // The key that refused the manifest is named in the log.
            if (c.code == kQuietVerificationFailed && c.says != kTrustUnsignedText) {
                EXPECT_NE(log.find(KeyIdText(m_publisher.pub.keyId)), std::string::npos) << log;
            }
            continue;
        }
        EXPECT_EQ(ReadFile(m_game / "data" / "blob.bin"), m_blob);
        EXPECT_NE(log.find(KeyIdText(m_publisher.pub.keyId)), std::string::npos) << log;
        if (c.onDisk == OnDisk::Matching) {
            EXPECT_EQ(m_mirror.Stats("/pkg/game.zip").gets, before.gets) << "no download";
        } else {
            EXPECT_GT(m_mirror.Stats("/pkg/game.zip").FileGets(), before.FileGets());
        }
    }
}

// A partial download planted in the install folder (its data file an archive
// of someone else's, a record saying every byte is written, a pieces file
// with every piece marked verified and its own checksum right) is no
// shortcut: each piece is hashed again, none matches, and the publisher's
// archive is fetched, installed and started.
TEST_F(QuietInstall, APlantedPartialDownloadIsNeverTakenOnItsWord)
{
    const std::string served = ReadFile(m_archive);
    const Manifest manifest = ManifestOf(served, "1.0.3", "标准版", 65536, {m_mirror.Url("/pkg/game.zip")});
    const std::string xml = ManifestXml(manifest);
    m_mirror.AddData("/pkg/game.meta4", xml);
    m_mirror.AddData("/pkg/game.meta4.minisig", m_publisher.Sign(xml));
    m_mirror.AddData(
        "/Default.ashx",
        Utf8ToGbk("[标准版]\r\nVersion=1.0.3\r\nUrl=" + m_mirror.Url("/pkg/game.zip") +
                  "\r\nMd5=" + Md5Hex(served) + "\r\nSize=" + std::to_string(served.size()) +
                  "\r\nNeedSpace=1048576\r\n" + "Manifest=" + m_mirror.Url("/pkg/game.meta4") + "\r\n"));

    // Someone else's archive of exactly the served size.
    const std::string evilStart = "#!/bin/sh\necho evil > '" + m_record.string() + "'\n";
    const std::string evil =
        ForeignArchiveOfSize(m_root.path() / "evil.zip", served.size(),
                             {{"bin/StartOrvane.exe", evilStart, kUtf8Flag, kMadeOnUnix, 0100755u << 16}});
    ASSERT_EQ(evil.size(), served.size());
    const std::string target = (m_game / "1.0.3标准版.zip").string();
    fs::create_directories(m_game);
    ASSERT_TRUE(PlantFinishedLookingDownload(target, evil, served, manifest.pieceLength));

    const MirrorStats before = m_mirror.Stats("/pkg/game.zip");
    ASSERT_EQ(Run({"--silent", "--dir", m_game.string(), "--overwrite"}, "0", true), kQuietInstalled)
        << m_output;
    EXPECT_GT(m_mirror.Stats("/pkg/game.zip").FileGets(), before.FileGets()) << "the archive was not fetched";
    EXPECT_TRUE(ReadFile(m_game / "data" / "blob.bin") == m_blob)
        << "the publisher's files are not installed";
    EXPECT_FALSE(fs::exists(m_game / "pad.bin"));
    ASSERT_TRUE(WaitUntil([&] { return !ReadFile(m_record).empty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(ReadFile(m_record), (m_game / "bin").string() + "\n") << "someone else's start program ran";
}

// A folder holding this game is checked and repaired, or updated, in place,
// without --overwrite and without touching the player's files; a newer
// version installed there is left alone.
TEST_F(QuietInstall, InstalledGameIsRepairedUpdatedAndNeverDowngraded)
{
    m_publisher.Trust();
    const fs::path v1 = m_root.path() / "v1", v2 = m_root.path() / "v2";
    const std::map<std::string, std::string> files = {
        {"bin/StartOrvane.exe", "#!/bin/sh\npwd > '" + m_record.string() + "'\n"},
        {"config/game.ini", "volume=5\n"},
        {"data/blob.bin", m_blob},
        {"data/small.txt", "small\n"},
        {"data/old.txt", "old\n"},
    };
    for (const auto& file : files) {
        fs::create_directories((v1 / file.first).parent_path());
        WriteFile(v1 / file.first, file.second);
    }
    fs::permissions(v1 / "bin" / "StartOrvane.exe", fs::perms::owner_all);
    fs::copy(v1, v2, fs::copy_options::recursive);
    WriteFile(v2 / "data" / "small.txt", "small, version 2\n");
    WriteFile(v2 / "data" / "new.txt", "new\n");
    fs::remove(v2 / "data" / "old.txt");
    // A range one connection began and another finished counts against both
    // mirrors when it fails: a third one keeps the heal sure.
    TestMirror second, third;
    const PublishedPackage packages[] = {
        PublishFolder(v1, m_root.path() / "served" / "v1.zip", "1.0.3", "标准版", m_publisher,
                      {m_mirror.Url("/pkg/v1.zip"), second.Url("/pkg/v1.zip"), third.Url("/pkg/v1.zip")},
                      {"config/*.ini"}),
        PublishFolder(v2, m_root.path() / "served" / "v2.zip", "1.0.4", "标准版", m_publisher,
                      {m_mirror.Url("/pkg/v2.zip")}, {"config/*.ini"}),
        // Text after the numbers: a pre-release of 1.0.3, older than 1.0.4.
        PublishFolder(v1, m_root.path() / "served" / "v3.zip", "1.0.3-hotfix", "标准版", m_publisher,
                      {m_mirror.Url("/pkg/v3.zip")}, {"config/*.ini"}),
    };
    auto offer = [&](int which) {
        const std::string name = "v" + std::to_string(which + 1);
        const PublishedPackage& p = packages[which];
        m_mirror.AddDiskFile("/pkg/" + name + ".zip", (m_root.path() / "served" / (name + ".zip")).string());
        m_mirror.AddData("/pkg/" + name + ".meta4", p.xml);
        m_mirror.AddData("/pkg/" + name + ".meta4.minisig", p.signature);
        m_mirror.AddData(
            "/Default.ashx",
            Utf8ToGbk("[标准版]\r\nVersion=" + p.manifest.version +
                      "\r\nUrl=" + m_mirror.Url("/pkg/" + name + ".zip") + "\r\nMd5=" + p.manifest.md5 +
                      "\r\nSize=" + std::to_string(p.archive.size()) + "\r\nNeedSpace=1048576\r\nManifest=" +
                      m_mirror.Url("/pkg/" + name + ".meta4") + "\r\n"));
    };
    auto run = [&](bool start) {
        fs::remove_all(m_root.path() / "state");
        std::vector<std::string> args = {"--silent", "--dir", m_game.string()};
        if (!start)
            args.push_back("--no-start");
        const int code = Run(args, "0", true);
        const std::vector<fs::path> logs = Logs();
        m_log = logs.empty() ? std::string() : ReadFile(logs[0]);
        return code;
    };
    auto same = [&](const fs::path& source, const char* path) {
        return ReadFile(m_game / path) == ReadFile(source / path);
    };

    offer(0);
    second.AddDiskFile("/pkg/v1.zip", (m_root.path() / "served" / "v1.zip").string());
    third.AddDiskFile("/pkg/v1.zip", (m_root.path() / "served" / "v1.zip").string());
    ASSERT_EQ(run(false), kQuietInstalled) << m_output;
    ASSERT_TRUE(fs::exists(m_game / ".orvane" / "manifest.meta4"));

    // Damaged, missing, and the player's own: a save, changed settings.
    fs::resize_file(m_game / "data" / "blob.bin", 1000);
    WriteFile(m_game / "data" / "small.txt", "smell\n");
    fs::remove(m_game / "bin" / "StartOrvane.exe");
    WriteFile(m_game / "config" / "game.ini", "volume=9\n");
    WriteFile(m_game / "save.dat", "the player's save");
    // One mirror serves a wrong byte in the damaged entry's data: the others
    // heal it (whether the engine asks that mirror for it is its choice).
    auto gets = [&] {
        return m_mirror.Stats("/pkg/v1.zip").FileGets() + second.Stats("/pkg/v1.zip").FileGets() +
               third.Stats("/pkg/v1.zip").FileGets();
    };
    const int getsBefore = gets();
    const StoredEntry* blob = nullptr;
    for (const StoredEntry& entry : packages[0].manifest.entries)
        if (entry.name == "data/blob.bin")
            blob = &entry;
    ASSERT_NE(blob, nullptr);
    MirrorFault wrongByte;
    wrongByte.corruptFrom = wrongByte.corruptTo = static_cast<int64_t>(blob->headerOffset + 30 + 13 + 1000);
    m_mirror.SetFault("/pkg/v1.zip", wrongByte);
    ASSERT_EQ(run(true), kQuietInstalled) << m_output;
    m_mirror.ClearFault("/pkg/v1.zip");
    EXPECT_NE(m_output.find("repaired 3 file(s)"), std::string::npos) << m_output;
    EXPECT_GT(gets(), getsBefore);
    for (const char* path : {"data/blob.bin", "data/small.txt", "bin/StartOrvane.exe"})
        EXPECT_TRUE(same(v1, path)) << path;
    EXPECT_EQ(ReadFile(m_game / "config" / "game.ini"), "volume=9\n");
    EXPECT_EQ(ReadFile(m_game / "save.dat"), "the player's save");
    EXPECT_TRUE(WaitUntil([&] { return !ReadFile(m_record).empty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(ReadFile(m_record), (m_game / "bin").string() + "\n");
    EXPECT_NE(m_log.find("data/blob.bin: wrong size"), std::string::npos) << m_log;

    const int getsIntact = gets();
    ASSERT_EQ(run(false), kQuietInstalled) << m_output;
    EXPECT_NE(m_output.find("all files intact"), std::string::npos) << m_output;
    EXPECT_EQ(gets(), getsIntact) << "nothing is downloaded";

    offer(1);
    ASSERT_EQ(run(false), kQuietInstalled) << m_output;
    EXPECT_NE(m_output.find("updated to version 1.0.4"), std::string::npos) << m_output;
    for (const char* path : {"data/small.txt", "data/new.txt", "data/blob.bin"})
        EXPECT_TRUE(same(v2, path)) << path;
    EXPECT_FALSE(fs::exists(m_game / "data" / "old.txt"));
    EXPECT_EQ(ReadFile(m_game / "save.dat"), "the player's save");

    // The service offers the older version again: a downgrade is refused.
    offer(0);
    ASSERT_EQ(run(false), kQuietNewerInstalled) << m_output;
    EXPECT_NE(m_output.find(PlayerText(TextId::NewerVersionInstalled)), std::string::npos) << m_output;
    EXPECT_TRUE(same(v2, "data/small.txt"));
    EXPECT_TRUE(fs::exists(m_game / "data" / "new.txt"));
    offer(2);
    ASSERT_EQ(run(false), kQuietNewerInstalled) << m_output;
    EXPECT_NE(m_output.find("a newer version is installed (1.0.4, the package service offers 1.0.3-hotfix)"),
              std::string::npos)
        << m_output;
    EXPECT_TRUE(same(v2, "data/small.txt"));

    // A record whose signature fails is no record: the folder holds a game.
    WriteFile(m_game / ".orvane" / "manifest.meta4.minisig", packages[0].signature);
    ASSERT_EQ(run(false), kQuietFolderRefused) << m_output;
    EXPECT_NE(m_log.find("untrusted record"), std::string::npos) << m_log;
    EXPECT_TRUE(same(v2, "data/small.txt"));
}

// What the folder holds is trusted only as the installation left it, and a
// repair that cannot do its whole job says so: a newer record planted beside
// the real one stops no update; a FIFO in the place of the record or of a
// file ends the run with its reason instead of waiting for a writer for
// ever (Run's bound is far above a normal run); entries that cannot be
// checked, or written on this disk, are named and the exit code is not 0.
TEST_F(QuietInstall, TheFolderIsTrustedOnlyAsTheInstallationLeftIt)
{
    m_publisher.Trust();
    const fs::path v1 = m_root.path() / "v1", v2 = m_root.path() / "v2";
    const std::map<std::string, std::string> files = {
        {"bin/StartOrvane.exe", "#!/bin/sh\n"},
        {"data/blob.bin", m_blob},
        {"data/small.txt", "small\n"},
        {"docs/readme.txt", "read me\n"},
    };
    for (const auto& file : files) {
        fs::create_directories((v1 / file.first).parent_path());
        WriteFile(v1 / file.first, file.second);
    }
    fs::permissions(v1 / "bin" / "StartOrvane.exe", fs::perms::owner_all);
    fs::copy(v1, v2, fs::copy_options::recursive);
    WriteFile(v2 / "data" / "small.txt", "small, version 2\n");
    const PublishedPackage v1Package = PublishFolder(v1, m_root.path() / "served" / "v1.zip", "1.0.3",
                                                     "标准版", m_publisher, {m_mirror.Url("/pkg/v1.zip")});
    const PublishedPackage v2Package = PublishFolder(v2, m_root.path() / "served" / "v2.zip", "1.0.4",
                                                     "标准版", m_publisher, {m_mirror.Url("/pkg/v2.zip")});
    const PublishedPackage planted =
        PublishFolder(v2, m_root.path() / "planted.zip", "1.0.9", "标准版", m_publisher);
    auto offer = [&](const std::string& name, const PublishedPackage& p) {
        m_mirror.AddDiskFile("/pkg/" + name + ".zip", (m_root.path() / "served" / (name + ".zip")).string());
        m_mirror.AddData("/pkg/" + name + ".meta4", p.xml);
        m_mirror.AddData("/pkg/" + name + ".meta4.minisig", p.signature);
        m_mirror.AddData(
            "/Default.ashx",
            Utf8ToGbk("[标准版]\r\nVersion=" + p.manifest.version +
                      "\r\nUrl=" + m_mirror.Url("/pkg/" + name + ".zip") + "\r\nMd5=" + p.manifest.md5 +
                      "\r\nSize=" + std::to_string(p.archive.size()) + "\r\nNeedSpace=1048576\r\nManifest=" +
                      m_mirror.Url("/pkg/" + name + ".meta4") + "\r\n"));
    };
    auto run = [&] {
        fs::remove_all(m_root.path() / "state");
        const int code = Run({"--silent", "--dir", m_game.string(), "--no-start"}, "0", true);
        const std::vector<fs::path> logs = Logs();
        m_log = logs.empty() ? std::string() : ReadFile(logs[0]);
        return code;
    };
    auto says = [&](const std::string& text) { return m_output.find(text) != std::string::npos; };
    const fs::path record = m_game / ".orvane" / kRecordManifestName;

    offer("v1", v1Package);
    ASSERT_EQ(run(), kQuietInstalled) << m_output;

    // A newer version's signed pair planted as the ".new" files of a save.
    WriteFile(record.string() + ".new", planted.xml);
    WriteFile(m_game / ".orvane" / (std::string(kRecordSignatureName) + ".new"), planted.signature);
    offer("v2", v2Package);
    ASSERT_EQ(run(), kQuietInstalled) << m_output;
    EXPECT_TRUE(says("updated to version 1.0.4")) << m_output;
    EXPECT_EQ(ReadFile(m_game / "data" / "small.txt"), "small, version 2\n");

    // A FIFO in a file's place is no such file: replaced.
    fs::remove(m_game / "data" / "small.txt");
    ASSERT_EQ(mkfifo((m_game / "data" / "small.txt").c_str(), 0644), 0);
    ASSERT_EQ(run(), kQuietInstalled) << m_output;
    EXPECT_TRUE(says("repaired 1 file(s)")) << m_output;
    EXPECT_TRUE(fs::is_regular_file(m_game / "data" / "small.txt"));
    // A FIFO in the record's place is a record that cannot be read.
    fs::remove(record);
    ASSERT_EQ(mkfifo(record.c_str(), 0644), 0);
    ASSERT_EQ(run(), kQuietFolderRefused) << m_output;
    EXPECT_NE(m_log.find("untrusted record"), std::string::npos) << m_log;
    fs::remove(record);
    std::string err;
    ASSERT_TRUE(SaveInstallRecord(m_game.string(), *v2Package.verified, err)) << err;

    // A folder whose link leads out of the installation: not checked, not
    // written, and not "all files intact".
    const fs::path outside = m_root.path() / "outside";
    fs::rename(m_game / "docs", outside);
    fs::create_directory_symlink(outside, m_game / "docs");
    ASSERT_EQ(run(), kQuietExtractionFailed) << m_output;
    EXPECT_FALSE(says("all files intact")) << m_output;
    EXPECT_TRUE(says("1 file(s) could not be checked or written")) << m_output;
    EXPECT_TRUE(says("docs/readme.txt")) << m_output;
    EXPECT_TRUE(says("有 1 个文件无法检查或写入")) << m_output;
    fs::remove(m_game / "docs");
    fs::rename(outside, m_game / "docs");

    // Something in the way of a damaged file's temporary name: the entry and
    // the local cause are named; the mirrors are not blamed.
    WriteFile(m_game / "data" / "small.txt", "smell, version 2\n");
    for (const StoredEntry& entry : v2Package.manifest.entries)
        if (entry.name == "data/small.txt")
            fs::create_directories(fs::path(TemporaryPathOf(InstallPathsOf(m_game.string()), entry)) /
                                   "held");
    ASSERT_EQ(run(), kQuietExtractionFailed) << m_output;
    EXPECT_TRUE(says("entry \"data/small.txt\" cannot be written on this disk: cannot create")) << m_output;
    EXPECT_TRUE(says("无法在此磁盘上写入文件 data/small.txt")) << m_output;
    EXPECT_FALSE(says("download failed")) << m_output;
    for (const std::string& temporary : TemporariesIn(m_game))
        fs::remove_all(temporary);

    // A folder of the player's where a file goes: never replaced, so every
    // run meets it. The run names it and what to do, in both languages, and
    // repairs the rest; no temporary file stays.
    fs::remove(m_game / "data" / "small.txt");
    fs::create_directories(m_game / "data" / "small.txt");
    WriteFile(m_game / "data" / "small.txt" / "mine.txt", "the player's\n");
    fs::resize_file(m_game / "data" / "blob.bin", 1000);
    for (int again = 0; again < 2; ++again) {
        ASSERT_EQ(run(), kQuietExtractionFailed) << m_output;
        EXPECT_TRUE(
            says("\"data/small.txt\" in the game's folder blocks 1 game file(s) (a "
                 "folder where a file goes); move or remove it and start again"))
            << m_output;
        EXPECT_TRUE(
            says("修复未完成：游戏目录中的“data/small.txt”挡住了 1 个游戏文件（此处应是文件，却是文件夹），"
                 "请移走或删除它后重新开始。"))
            << m_output;
        EXPECT_EQ(ReadFile(m_game / "data" / "blob.bin"), m_blob);
        EXPECT_EQ(ReadFile(m_game / "data" / "small.txt" / "mine.txt"), "the player's\n");
        EXPECT_TRUE(TemporariesIn(m_game).empty());
    }
}

// Ctrl-C is heard in every wait of the road, also in those whose work has
// no stop of its own: with the package service or the signed manifest gated
// never to answer, the run ends with its code at once (the bound is far
// below the waits' own time limits), and nothing is downloaded.
TEST_F(QuietInstall, CtrlCEndsEveryWaitAtOnce)
{
    const struct {
        const char* wait;
        const char* gated;  // the path that never answers
        const char* said;   // on standard output once the wait began
    } cases[] = {
        {"the package query", "/Default.ashx", "asking the package service"},
        {"the signed manifest", "/pkg/game.meta4", "checking the signed manifest"},
    };
    std::atomic<bool> released{false};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wait);
        fs::remove_all(m_game);
        m_mirror.AddData("/pkg/game.meta4", "never sent");
        m_mirror.AddData(
            "/Default.ashx",
            Utf8ToGbk("[标准版]\r\nVersion=1.0.3\r\nUrl=" + m_mirror.Url("/pkg/game.zip") +
                      "\r\nMd5=" + FileMd5Hex(m_archive.string().c_str()) +
                      "\r\nSize=" + std::to_string(fs::file_size(m_archive)) +
                      "\r\nNeedSpace=1048576\r\nManifest=" + m_mirror.Url("/pkg/game.meta4") + "\r\n"));
        MirrorFault never;
        never.holdUntil = [&released] { return released.load(); };
        m_mirror.SetFault(c.gated, never);
        const std::string outputPath = (m_root.path() / "output.txt").string();
        const pid_t pid = SpawnWithOutput(
            Command({"--silent", "--dir", m_game.string(), "--no-start"}, "0", true, nullptr, {}),
            outputPath);
        ASSERT_TRUE(WaitUntil([&] { return ReadFile(outputPath).find(c.said) != std::string::npos; },
                              std::chrono::seconds(30)))
            << ReadFile(outputPath);
        ASSERT_EQ(kill(pid, SIGINT), 0);
        const int code = WaitExitWithin(pid, std::chrono::seconds(8));
        m_mirror.ClearFault(c.gated);
        EXPECT_EQ(code, kQuietInterrupted) << ReadFile(outputPath);
        EXPECT_NE(ReadFile(outputPath).find("interrupted"), std::string::npos) << ReadFile(outputPath);
        EXPECT_EQ(m_mirror.Stats("/pkg/game.zip").gets, 0) << "nothing is downloaded";
        EXPECT_FALSE(fs::exists(m_game / "bin"));
    }
    released = true;
}

// What the run prints says what happened and, on a command line, what to
// change there: a game installed but not started is not said to run; a
// file of the player's where a folder goes is named, with the way on (the
// same command again, not "start the installer again"); a log that has no
// folder says why.
TEST_F(QuietInstall, TheWordsSayWhatHappened)
{
    ServeInfo(Case{"", Folder::Missing, Digest::Good, "/pkg/game.zip", 1 << 20, {}, 0, ""});
    auto says = [&](const std::string& text) { return m_output.find(text) != std::string::npos; };

    // No desktop folder, and a file where the application menu's folder goes.
    fs::remove_all(m_home / "Desktop");
    WriteFile(m_home / "data", "not a folder");
    ASSERT_EQ(Run({"--silent", "--dir", m_game.string(), "--no-start"}), kQuietInstalled) << m_output;
    EXPECT_TRUE(says("warning: no shortcut could be made")) << m_output;
    EXPECT_TRUE(says("游戏已安装，但无法在")) << m_output;
    EXPECT_FALSE(says("游戏已启动")) << m_output;
    fs::remove(m_home / "data");
    fs::create_directories(m_home / "Desktop");

    fs::remove_all(m_game);
    fs::create_directories(m_game);
    WriteFile(m_game / "data", "the player's file where the game has a folder");
    ASSERT_EQ(Run({"--silent", "--dir", m_game.string(), "--overwrite", "--no-start"}),
              kQuietExtractionFailed)
        << m_output;
    EXPECT_TRUE(says("安装目录中的“data”挡住了游戏文件，请移走或删除它(8)")) << m_output;
    EXPECT_TRUE(says("处理好后再次运行同一命令即可重新解压")) << m_output;
    EXPECT_TRUE(says("cannot write " + (m_game / "data" / "blob.bin").string())) << m_output;
    EXPECT_FALSE(says("重新开启下载器")) << m_output;
    EXPECT_EQ(ReadFile(m_game / "data"), "the player's file where the game has a folder");

    // An English player reads the English line alone: the same failure, no Chinese.
    ASSERT_EQ(Run({"--lang", "en", "--silent", "--dir", m_game.string(), "--overwrite", "--no-start"}),
              kQuietExtractionFailed)
        << m_output;
    EXPECT_TRUE(says("cannot write " + (m_game / "data" / "blob.bin").string())) << m_output;
    EXPECT_FALSE(says("安装目录中的")) << m_output;

    fs::remove_all(m_game);
    Run({"--silent", "--dir", m_game.string(), "--no-start"}, "0", false, nullptr,
        {"HOME=games", "XDG_STATE_HOME="});
    EXPECT_TRUE(says("warning: the log cannot be written: HOME=games is not an absolute path")) << m_output;
}

// A repair ends the road as an installation does: the installer's own
// settings file goes and the shortcut is made again, the game's files stay.
TEST_F(QuietInstall, ARepairEndsAsAnInstallationDoes)
{
    m_publisher.Trust();
    const fs::path v1 = m_root.path() / "v1";
    fs::create_directories(v1 / "bin");
    WriteFile(v1 / "bin" / "StartOrvane.exe", "#!/bin/sh\n");
    fs::permissions(v1 / "bin" / "StartOrvane.exe", fs::perms::owner_all);
    WriteFile(v1 / "data.txt", "data\n");
    const PublishedPackage package = PublishFolder(v1, m_root.path() / "served" / "v1.zip", "1.0.3", "标准版",
                                                   m_publisher, {m_mirror.Url("/pkg/v1.zip")});
    m_mirror.AddDiskFile("/pkg/v1.zip", (m_root.path() / "served" / "v1.zip").string());
    m_mirror.AddData("/pkg/v1.meta4", package.xml);
    m_mirror.AddData("/pkg/v1.meta4.minisig", package.signature);
    m_mirror.AddData(
        "/Default.ashx",
        Utf8ToGbk("[标准版]\r\nVersion=1.0.3\r\nUrl=" + m_mirror.Url("/pkg/v1.zip") +
                  "\r\nMd5=" + package.manifest.md5 + "\r\nSize=" + std::to_string(package.archive.size()) +
                  "\r\nNeedSpace=1048576\r\nManifest=" + m_mirror.Url("/pkg/v1.meta4") + "\r\n"));
    const std::vector<std::string> args = {"--silent", "--dir", m_game.string(), "--no-start"};
    ASSERT_EQ(Run(args, "0", true), kQuietInstalled) << m_output;

    // The program's settings file sits beside the program (the driver here).
    const fs::path settings = fs::path(ORVANE_QUIET_DRIVER).replace_extension(".dat");
    WriteFile(settings, "[UserData]\nDir=" + m_game.string() + "\nVer=1\n");
    const fs::path shortcut = m_home / "Desktop" / "Orvane.desktop";
    fs::remove(shortcut);
    WriteFile(m_game / "data.txt", "damaged\n");
    ASSERT_EQ(Run(args, "0", true), kQuietInstalled) << m_output;
    EXPECT_NE(m_output.find("repaired 1 file(s)"), std::string::npos) << m_output;
    EXPECT_EQ(ReadFile(m_game / "data.txt"), "data\n");
    EXPECT_FALSE(fs::exists(settings));
    EXPECT_TRUE(fs::exists(shortcut));
}

// The program as it ships reads its command line before it looks for a display.
TEST(QuietInstallProgram, CommandLineWithoutADisplay)
{
    TempDir dir;
    const std::string output = (dir.path() / "output.txt").string();
    EXPECT_EQ(WaitExitWithin(SpawnWithOutput({"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
                                              ORVANE_INSTALLER, "--help"},
                                             output),
                             std::chrono::seconds(30)),
              0);
    EXPECT_NE(ReadFile(output).find("--silent --dir DIR"), std::string::npos) << ReadFile(output);
    EXPECT_EQ(WaitExitWithin(
                  SpawnWithOutput({"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
                                   "XDG_STATE_HOME=" + dir.path().string(), ORVANE_INSTALLER, "--silent"},
                                  output),
                  std::chrono::seconds(30)),
              kQuietUsage);
    EXPECT_NE(ReadFile(output).find("--silent needs the install folder"), std::string::npos)
        << ReadFile(output);
}

}  // namespace
