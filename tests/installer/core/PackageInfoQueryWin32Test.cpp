// The package query through the Windows Internet functions, against the loopback
// test mirror (the Linux suite's cpp-httplib is a shared library there, not a
// header that builds for Windows).
#include "DeploymentSettings.h"
#include "PackageInfo.h"
#include "PackageInfoQuery.h"

// Winsock's header first: windows.h would otherwise bring in the old winsock.h.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "FreePort.h"
#include "Gbk.h"
#include "LoopbackSocket.h"
#include "TestMirror.h"

namespace {

constexpr const char* kPath = "/Default.ashx";

bool RunsUnderWine()
{
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

class PackageQueryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetPackageInfoHost("127.0.0.1:" + std::to_string(m_mirror.Port()));
        SetPackageInfoConnectTimeoutMs(60000);
    }

    TestMirror m_mirror;
};

}  // namespace

TEST_F(PackageQueryTest, GbkReplyArrivesWholeAndParses)
{
    const std::string body = Utf8ToGbk("[完整版]\r\nVersion=2.1\r\nSize=1024\r\nMd5=abc\r\n");
    m_mirror.AddData(kPath, body);
    const char* text = QueryPackageInfo();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), body);
    EXPECT_EQ(m_mirror.Stats(kPath).lastTarget, "/Default.ashx?typeid=664&netType=1");

    PackageInfoSet set;
    ASSERT_TRUE(ParsePackageInfo(set, text));
    ASSERT_EQ(set.names, std::vector<std::string>{"完整版"});
    EXPECT_STREQ(GetPackageValue(set.records["完整版"].get(), "Version"), "2.1");
}

TEST_F(PackageQueryTest, ErrorPageIsStillReturned)
{
    m_mirror.AddData(kPath, "[A]\nVersion=1\n");
    MirrorFault fault;
    fault.status = 500;
    m_mirror.SetFault(kPath, fault);
    const char* text = QueryPackageInfo();
    ASSERT_NE(text, nullptr);
    EXPECT_NE(std::strstr(text, "500"), nullptr) << text;
}

TEST_F(PackageQueryTest, EmptyBodyGivesNull)
{
    m_mirror.AddData(kPath, "");
    EXPECT_EQ(QueryPackageInfo(), nullptr);
    EXPECT_EQ(m_mirror.Stats(kPath).gets, 1);
}

TEST_F(PackageQueryTest, LongReplyIsCutAtTheBufferSize)
{
    std::string body = "[A]\nUrl=";
    body.resize(8u << 20, 'u');
    m_mirror.AddData(kPath, body);
    const char* text = QueryPackageInfo();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::strlen(text), kPackageReplyBufferSize - 1);
    EXPECT_EQ(std::string(text, 8), "[A]\nUrl=");
}

TEST(PackageInfoQueryWin32, NoServerGivesNull)
{
    SetPackageInfoHost("127.0.0.1:" + std::to_string(FreePort()));
    SetPackageInfoConnectTimeoutMs(60000);
    EXPECT_EQ(QueryPackageInfo(), nullptr);
}

// A server that takes the connection and never answers: the query ends after the
// time-out without any byte instead of waiting for ever.
TEST(PackageInfoQueryWin32, ServerThatNeverAnswersEndsAfterTimeOut)
{
    if (RunsUnderWine())
        GTEST_SKIP() << "Wine's WinINet does not implement INTERNET_OPTION_RECEIVE_TIMEOUT";
    uint16_t port = 0;
    SocketHandle listener = BindOnLoopback(port, true);
    SetPackageInfoHost("127.0.0.1:" + std::to_string(port));
    SetPackageInfoConnectTimeoutMs(1000);
    EXPECT_EQ(QueryPackageInfo(), nullptr);
    SetPackageInfoConnectTimeoutMs(60000);
    CloseSocket(listener);
}
