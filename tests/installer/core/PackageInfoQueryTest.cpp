/*
 * Runs QueryPackageInfo over real loopback connections and checks which text, or null, comes back.
 * In most tests a fixture starts an HTTP server on its own thread, points the query's host setting
 * at it and lets the test choose the reply through a handler, which has to be set before the
 * query. The last two tests do without that server, to cover a refused connection and a silent
 * one. Host and time-out are settings that outlive a test, so each test or its fixture sets them
 * before querying.
 */
#include "DeploymentSettings.h"
#include "PackageInfo.h"
#include "PackageInfoQuery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "FreePort.h"
#include "Gbk.h"
#include "Wait.h"

namespace {

// A loopback package service whose answer each test chooses.
class PackageServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_server.Get("/Default.ashx", [this](const httplib::Request& req, httplib::Response& res) {
            m_requests++;
            m_lastQuery = req.get_param_value("typeid") + "," + req.get_param_value("netType");
            m_lastCacheControl = req.get_header_value("Cache-Control");
            m_handler(res);
        });
        // Binding comes before the thread starts, so the port is known here; the wait then makes
        // sure the server loop runs before a test queries it or TearDown stops it.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        ASSERT_GT(m_port, 0);
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        ASSERT_TRUE(WaitUntil([this] { return m_server.is_running(); }, std::chrono::seconds(10)));
        SetPackageInfoHost("127.0.0.1:" + std::to_string(m_port));
        SetPackageInfoConnectTimeoutMs(60000);
    }
    void TearDown() override
    {
        // Stopping makes listen_after_bind return, which lets join finish; destroying a thread
        // that is still joinable would end the process.
        m_server.stop();
        m_thread.join();
    }

    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    // Counted on a server thread and read on the test's. The strings below are plain, so tests
    // read them only after the query has returned.
    std::atomic<int> m_requests{0};
    std::string m_lastQuery;
    std::string m_lastCacheControl;
    // Runs on a server thread. Tests capture their local body by reference, so it has to live
    // until the query is over.
    std::function<void(httplib::Response&)> m_handler;
};

}  // namespace

TEST_F(PackageServiceTest, NormalReplyIsReturnedAndParses)
{
    const std::string body = Utf8ToGbk("[完整版]\r\nVersion=2.1\r\nSize=1024\r\nMd5=abc\r\n");
    m_handler = [&](httplib::Response& res) { res.set_content(body, "text/plain"); };
    const char* text = QueryPackageInfo();
    ASSERT_NE(text, nullptr);
    // The query hands back the GBK bytes as they came; the UTF-8 name expected further down shows
    // that the conversion happens in ParsePackageInfo.
    EXPECT_EQ(std::string(text), body);
    EXPECT_EQ(m_lastQuery, "664,1");
    EXPECT_EQ(m_lastCacheControl, "no-cache");

    PackageInfoSet set;
    ASSERT_TRUE(ParsePackageInfo(set, text));
    ASSERT_EQ(set.names, std::vector<std::string>{"完整版"});
    EXPECT_STREQ(GetPackageValue(set.records["完整版"].get(), "Version"), "2.1");
}

TEST_F(PackageServiceTest, ErrorStatusBodyIsStillReturned)
{
    // The status does not decide the result: a caller gets an error page as text and has to find
    // out by parsing that it holds no package.
    m_handler = [](httplib::Response& res) {
        res.status = 500;
        res.set_content("<h1>Server Error</h1>", "text/html");
    };
    const char* text = QueryPackageInfo();
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "<h1>Server Error</h1>");
}

TEST_F(PackageServiceTest, EmptyBodyGivesNull)
{
    m_handler = [](httplib::Response& res) { res.set_content("", "text/plain"); };
    EXPECT_EQ(QueryPackageInfo(), nullptr);
    // One request only: an empty answer is not asked for again.
    EXPECT_EQ(m_requests, 1);
}

TEST_F(PackageServiceTest, LargeReplyIsCutAtBufferSize)
{
    std::string body = "[A]\nUrl=";
    // Fills up to 300000 bytes in all, the 8 of the header included, to go past the reply buffer.
    body.resize(300000, 'u');
    m_handler = [&](httplib::Response& res) { res.set_content(body, "text/plain"); };
    const char* text = QueryPackageInfo();
    ASSERT_NE(text, nullptr);
    // One byte less than the buffer, because the last one holds the terminating zero.
    EXPECT_EQ(std::strlen(text), kPackageReplyBufferSize - 1);
    EXPECT_EQ(std::string(text, 8), "[A]\nUrl=");
}

TEST_F(PackageServiceTest, EndlessReplyIsCutAtBufferSize)
{
    // The provider never reports that it is done, so this reply has no length and no end. The
    // query returns only if it stops reading once its buffer is full.
    m_handler = [](httplib::Response& res) {
        res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
            static const std::string chunk(4096, 'z');
            return sink.write(chunk.data(), chunk.size());
        });
    };
    const char* text = QueryPackageInfo();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::strlen(text), kPackageReplyBufferSize - 1);
}

TEST(PackageInfoQuery, NoServerListeningGivesNull)
{
    SetPackageInfoHost("127.0.0.1:" + std::to_string(FreePort()));
    // A refused connection fails at once, so the long time-out is not waited for.
    SetPackageInfoConnectTimeoutMs(60000);
    EXPECT_EQ(QueryPackageInfo(), nullptr);
}

// A server that takes the connection (the kernel completes it) and never answers: the query
// ends after the connect time-out without any byte.
TEST(PackageInfoQuery, ServerThatNeverAnswersEndsAfterTimeOut)
{
    // The socket listens but never accepts: the connection succeeds from the backlog and then
    // stays silent. Port 0 lets the system choose, and getsockname reads the choice back.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(fd, 4), 0);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    SetPackageInfoHost("127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));
    SetPackageInfoConnectTimeoutMs(1000);
    EXPECT_EQ(QueryPackageInfo(), nullptr);
    // Puts the long time-out back, since the setting would otherwise last into later tests.
    SetPackageInfoConnectTimeoutMs(60000);
    close(fd);
}
