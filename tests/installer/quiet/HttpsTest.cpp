// HTTPS for the package query and the downloads, against nginx on loopback
// (TlsServers.h): a certificate from a test CA the test trusts is read; a
// self-signed one, or one from the test CA for another host, is refused with
// a reason that names the certificate, and the refused server never sees a
// request (no retry over plain HTTP). Linux trusts the test CA through the
// CA-file settings; Windows (under Wine) through the root store of the
// program's private prefix, WinINet for the query and Schannel for the
// downloads. The test CA names no revocation server, so there the trusted
// rows pass only because revocation is checked best-effort.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "DeploymentSettings.h"
#include "DownloadEngine.h"
#include "DownloadText.h"
#include "EngineDefaults.h"
#include "EngineReports.h"
#include "Files.h"
#include "Gbk.h"
#include "HttpGet.h"
#include "PackageInfo.h"
#include "PackageInfoQuery.h"
#include "PackageTrust.h"
#include "QuietInstall.h"
#include "SignedPackageFixture.h"
#include "TempDir.h"
#include "TestMirror.h"
#include "TlsServers.h"
#include "Wait.h"

namespace {

enum class Server { Trusted, Untrusted, OtherName };

const char* ServerName(Server server)
{
    switch (server) {
    case Server::Trusted:
        return "Trusted";
    case Server::Untrusted:
        return "Untrusted";
    default:
        return "OtherName";
    }
}

class Https : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string why;
        bool skip = false;
        if (!m_servers.Start(why, skip)) {
            if (skip)
                GTEST_SKIP() << why;
            FAIL() << "the HTTPS servers did not start: " << why;
        }
        SetHttpsCaFile(m_servers.CaFile());
        SetPackageInfoConnectTimeoutMs(10000);
        EngineReports::Clear();
    }
    void TearDown() override
    {
        SetHttpsCaFile("");
        SetPackageInfoConnectTimeoutMs(60000);
    }

    uint16_t Port(Server server) const
    {
        return server == Server::Trusted     ? m_servers.trusted
               : server == Server::Untrusted ? m_servers.untrusted
                                             : m_servers.otherName;
    }

    // Downloads /game.bin from the server into a fresh file; the final report.
    DownloadProgress Download(Server server, const std::string& caFile, const std::string& target)
    {
        EngineReports::Clear();
        DownloadRequest request;
        request.urls = {m_servers.Url(Port(server), "/game.bin")};
        request.targetPath = target;
        request.callback = &EngineReports::Callback;
        request.caFile = caFile;
        EXPECT_EQ(StartDownloadTask(request), 0);
        DownloadProgress final;
        EXPECT_TRUE(WaitUntil([&] { return EngineReports::Final(final); }, std::chrono::seconds(60)))
            << "no final report";
        EXPECT_TRUE(WaitEngineIdle());
        return final;
    }

    TlsServers m_servers;
    TempDir m_dir;
    EngineDefaultsGuard m_engineDefaults;
};

const std::string kReply = Utf8ToGbk("[标准版]\r\nVersion=1.2\r\nSize=2048\r\nMd5=0123\r\n");

}  // namespace

TEST_F(Https, QueryReadsTheServerWithATrustedCertificateByAddressAndByName)
{
    WriteFile(m_servers.ServedFile("Default.ashx"), kReply);
    for (const char* host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        SetPackageInfoHost("https://" + std::string(host) + ":" + std::to_string(m_servers.trusted));
        HttpGetFailure failure = HttpGetFailure::Unreachable;
        const char* text = QueryPackageInfo(&failure);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(failure, HttpGetFailure::NoFailure);
        EXPECT_EQ(std::string(text), kReply);
        PackageInfoSet set;
        ASSERT_TRUE(ParsePackageInfo(set, text));
        ASSERT_EQ(set.names, std::vector<std::string>{"标准版"});
        EXPECT_STREQ(GetPackageValue(set.records["标准版"].get(), "Version"), "1.2");
    }
    EXPECT_EQ(m_servers.RequestsOn(m_servers.trusted, 2),
              (std::vector<std::string>{"200 \"GET /Default.ashx?typeid=664&netType=1 HTTP/1.1\"",
                                        "200 \"GET /Default.ashx?typeid=664&netType=1 HTTP/1.1\""}));
}

TEST_F(Https, QueryRefusesACertificateThatIsNotTrustedAndNeverFallsBackToHttp)
{
    WriteFile(m_servers.ServedFile("Default.ashx"), kReply);
    for (Server server : {Server::Untrusted, Server::OtherName}) {
        SCOPED_TRACE(ServerName(server));
        SetPackageInfoHost("https://127.0.0.1:" + std::to_string(Port(server)));
        HttpGetFailure failure = HttpGetFailure::NoFailure;
        EXPECT_EQ(QueryPackageInfo(&failure), nullptr);
        EXPECT_EQ(failure, HttpGetFailure::Certificate);
        // No request at all reached the port: a plain HTTP one would be
        // logged there (nginx answers it 400).
        EXPECT_EQ(m_servers.RequestsOn(Port(server)), std::vector<std::string>{});
    }
}

#ifndef _WIN32
// The test CA is trusted only through the setting: without it the system's
// store decides, and it does not know the test CA.
TEST_F(Https, QueryWithoutTheCaSettingUsesTheSystemStore)
{
    WriteFile(m_servers.ServedFile("Default.ashx"), kReply);
    SetHttpsCaFile("");
    SetPackageInfoHost("https://127.0.0.1:" + std::to_string(m_servers.trusted));
    HttpGetFailure failure = HttpGetFailure::NoFailure;
    EXPECT_EQ(QueryPackageInfo(&failure), nullptr);
    EXPECT_EQ(failure, HttpGetFailure::Certificate);
}
#endif

#ifdef ORVANE_QUIET_DRIVER
// The quiet install tells the player why there is nothing to install.
TEST_F(Https, QuietInstallSaysTheCertificateIsNotTrusted)
{
    WriteFile(m_servers.ServedFile("Default.ashx"), kReply);
    const std::string home = m_dir / "home";
    const std::vector<std::string> command = {
        "/usr/bin/env",
        "HOME=" + home,
        "XDG_STATE_HOME=" + home + "/state",
        "XDG_DATA_HOME=" + home + "/data",
        "XDG_CONFIG_HOME=" + home + "/config",
        "ORVANE_TEST_PACKAGE_HOST=https://127.0.0.1:" + std::to_string(m_servers.untrusted),
        ORVANE_QUIET_DRIVER,
        "--lang",
        "zh",
        "--silent",
        "--dir",
        m_dir / "game"};
    const std::string outputPath = m_dir / "output.txt";
    EXPECT_EQ(WaitExitWithin(SpawnWithOutput(command, outputPath), std::chrono::seconds(60)),
              kQuietPackageQueryFailed);
    const std::string output = ReadFile(outputPath);
    EXPECT_NE(output.find("the package service's certificate is not trusted"), std::string::npos) << output;
    EXPECT_NE(output.find("版本信息服务器的证书不受信任"), std::string::npos) << output;
    EXPECT_FALSE(std::filesystem::exists(m_dir / "game"));
    EXPECT_EQ(m_servers.RequestsOn(m_servers.untrusted), std::vector<std::string>{});
}
#endif

TEST(HttpsSetting, PlainHostStillMeansHttp)
{
    EXPECT_EQ(PackageInfoUrl("packages.example.com:8080"),
              "http://packages.example.com:8080/Default.ashx?typeid=664&netType=1");
    EXPECT_EQ(PackageInfoUrl("https://packages.example.com"),
              "https://packages.example.com/Default.ashx?typeid=664&netType=1");
    // A refused connection is no certificate failure.
    const std::string before = GetPackageInfoHost();
    SetPackageInfoHost("https://127.0.0.1:1");
    HttpGetFailure failure = HttpGetFailure::NoFailure;
    EXPECT_EQ(QueryPackageInfo(&failure), nullptr);
    EXPECT_EQ(failure, HttpGetFailure::Unreachable);
    SetPackageInfoHost(before);
}

TEST_F(Https, DownloadFromATrustedServerIsExact)
{
    const std::string bytes = TestMirror::Generate(300000, 5);
    WriteFile(m_servers.ServedFile("game.bin"), bytes);
    std::vector<std::string> trustedBy = {m_servers.CaFile()};
#ifdef _WIN32
    trustedBy.push_back("");  // Schannel with the system's store, which holds the test CA here
#endif
    for (const std::string& caFile : trustedBy) {
        SCOPED_TRACE("CA file: " + caFile);
        const std::string target = m_dir / ("game" + std::to_string(caFile.size()) + ".bin");
        DownloadProgress final = Download(Server::Trusted, caFile, target);
        EXPECT_EQ(final.status, Completed) << final.text;
        EXPECT_TRUE(ReadFile(target) == bytes) << "the file differs from the served one";
    }
}

TEST_F(Https, DownloadFromAServerWithAnUntrustedCertificateFailsWithTheReason)
{
    WriteFile(m_servers.ServedFile("game.bin"), TestMirror::Generate(100000, 6));
    // With the CA file libcurl checks the chain and the name itself, on both
    // systems. (Without one, Windows' Schannel checks on its own; Wine's
    // Schannel does not, so that road is not tested here.)
    for (Server server : {Server::Untrusted, Server::OtherName}) {
        SCOPED_TRACE(ServerName(server));
        const std::string target = m_dir / (std::string(ServerName(server)) + ".bin");
        DownloadProgress final = Download(server, m_servers.CaFile(), target);
        EXPECT_EQ(final.status, Failed);
        EXPECT_EQ(final.text,
                  std::string(kReasonCertificate) + ": " + m_servers.Url(Port(server), "/game.bin"));
        EXPECT_EQ(DownloadReasonText(final.text), "下载服务器的证书不受信任");
        EXPECT_EQ(m_servers.RequestsOn(Port(server)), std::vector<std::string>{});
        EXPECT_FALSE(std::filesystem::exists(target));
    }
}

// A manifest on HTTPS may move to another HTTPS address (a relative Location
// too), never to plain HTTP: that is a reason of its own, not tampering, and
// the HTTP server sees no request.
TEST_F(Https, ManifestRedirectsStayOnHttps)
{
    TestPublisher publisher;
    publisher.Trust();
    const std::string archive = TestMirror::Generate(70000, 7);
    const std::string xml = ManifestXml(ManifestOf(archive, "1.0.3", "标准版", 65536, {}));
    const std::string signature = publisher.Sign(xml);
    WriteFile(m_servers.ServedFile("game.meta4"), xml);
    WriteFile(m_servers.ServedFile("game.meta4.minisig"), signature);
    TestMirror plain;
    plain.AddData("/game.meta4", xml);
    plain.AddData("/game.meta4.minisig", signature);
    PackageVariant v;
    v.name = "标准版";
    v.version = "1.0.3";
    v.url = plain.Url("/game.zip");
    v.md5 = Md5Hex(archive);
    v.size = archive.size();

    v.values["Manifest"] = m_servers.Url(m_servers.trusted, "/to-here/game.meta4");
    TrustCheck check = CheckPackageTrust(v);
    EXPECT_EQ(check.verdict, TrustVerdict::Verified) << check.detail;

    const std::string toHttp = "/to-http/" + std::to_string(plain.Port()) + "/game.meta4";
    v.values["Manifest"] = m_servers.Url(m_servers.trusted, toHttp);
    check = CheckPackageTrust(v);
    EXPECT_EQ(check.verdict, TrustVerdict::Refused);
    EXPECT_EQ(check.reason, kTrustRedirectText) << check.detail;
    EXPECT_NE(check.detail.find(m_servers.Url(m_servers.trusted, toHttp) + " redirects to " +
                                plain.Url("/game.meta4")),
              std::string::npos)
        << check.detail;
    EXPECT_EQ(plain.Stats("/game.meta4").gets, 0);
}
