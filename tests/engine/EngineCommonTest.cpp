#include "EngineCommon.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

std::mutex g_linesLock;
std::vector<std::string> g_lines;

void CollectLine(const char* line)
{
    std::lock_guard<std::mutex> guard(g_linesLock);
    g_lines.emplace_back(line);
}

class EngineLogTest : public ::testing::Test
{
protected:
    void SetUp() override { g_lines.clear(); }
    void TearDown() override { DownloadLogHook = nullptr; }
};

}  // namespace

TEST_F(EngineLogTest, WithoutHookNothingIsFormattedOrDelivered)
{
    DownloadLogHook = nullptr;
    // Formatting this argument would read through an invalid pointer.
    EngineLog("%s", static_cast<const char*>(reinterpret_cast<void*>(0x1)));
    EXPECT_TRUE(g_lines.empty());
}

TEST_F(EngineLogTest, HookReceivesFormattedLine)
{
    DownloadLogHook = CollectLine;
    EngineLog("CSingleGetter::Execute(%d) %s", 12, "done");
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0], "CSingleGetter::Execute(12) done");
}

TEST_F(EngineLogTest, LongLinesAreCutTo10239Bytes)
{
    DownloadLogHook = CollectLine;
    // 10238 and 10239 arrive whole, 10240 loses one byte and 50000 shrinks to 10239.
    for (size_t length : {10238u, 10239u, 10240u, 50000u}) {
        g_lines.clear();
        std::string text(length, 'a');
        EngineLog("%s", text.c_str());
        ASSERT_EQ(g_lines.size(), 1u);
        EXPECT_EQ(g_lines[0].size(), std::min<size_t>(length, 10239)) << "length " << length;
    }
}

// Every spelling that libcurl reads as an address with credentials (checked
// against this machine's libcurl: it sends them for each of these) is shown
// without them, and without its query and fragment.
TEST(ShownUrlTest, CredentialsQueriesAndFragmentsAreHiddenInEverySpelling)
{
    struct Case {
        const char* url;
        const char* shown;
    };
    std::vector<Case> cases = {
        {"https://user:pw@host/x?sig=1#f", "https://host/x"},
        {"https:/user:pw@host/x", "https:/host/x"},
        {"https:///user:pw@host/x", "https:///host/x"},
        {"HTTPS://user:pw@host/x", "HTTPS://host/x"},
        {"user:pw@host/x", "host/x"},
        {"user@host:8080", "host:8080"},
        // No slash after the colon: libcurl takes "https" for the user name.
        {"https:user:pw@host/x", "host/x"},
        {"http:\\user:pw@host/x", "host/x"},
        // A backslash after a slash belongs to the user name.
        {"http:/\\user:pw@host/x", "http:/host/x"},
        {"http://a\\b:pw@host/", "http://host/"},
        {"x-y+z.w://u:p@host/", "x-y+z.w://host/"},
        {"0t:/u:p@host/", "0t:/host/"},  // libcurl's scheme may start with a digit
        {"http://u:p@[::1]:80/a", "http://[::1]:80/a"},
        {"http://u:p@h@host/x", "http://host/x"},
        // An @ after the host is part of the path, and nothing is hidden.
        {"http://host/a@b/c", "http://host/a@b/c"},
        {"http://host/x", "http://host/x"},
        {"/games/file@2.zip", "/games/file@2.zip"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShownUrl(c.url), c.shown) << c.url;
}

// The download's own files keep an address without its credentials, but
// with everything else (the query may be what the server checks).
TEST(StoredUrlTest, DropsUserAndPasswordOnly)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://user:secret@host:81/a.zip?sig=1", "http://host:81/a.zip?sig=1"},
        {"https://user@host/a.zip", "https://host/a.zip"},
        {"http://us@er:se@cret@host/a.zip", "http://host/a.zip"},
        {"http://host/a@b.zip", "http://host/a@b.zip"},
        {"http://host?to=a@b", "http://host?to=a@b"},
        {"http://host/a.zip", "http://host/a.zip"},
        // The spellings libcurl reads as carrying credentials, as ShownUrl knows them.
        {"https:/user:pw@host/a.zip?sig=1", "https:/host/a.zip?sig=1"},
        {"https:///user:pw@host/a.zip", "https:///host/a.zip"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StoredUrl(c.first), c.second) << c.first;
}

TEST(ReasonTest, EveryCodeHasItsOwnPhraseAndItsTextJoinsTheDetail)
{
    std::set<std::string> phrases;
    size_t codes = 0;
    ForEachReason([&](Reason code) {
        ++codes;
        EXPECT_STRNE(ReasonPhrase(code), "") << static_cast<int>(code);
        EXPECT_TRUE(phrases.insert(ReasonPhrase(code)).second) << ReasonPhrase(code);
        EXPECT_EQ(ReasonText(code, ""), ReasonPhrase(code));
    });
    EXPECT_EQ(codes, kReasonCount);
    EXPECT_STREQ(ReasonPhrase(Reason::None), "");

    struct Case {
        Reason code;
        const char* detail;
        const char* text;
    } cases[] = {
        {Reason::None, "ignored", ""},
        {Reason::HttpStatus, "404: http://m/x", "HTTP 404: http://m/x"},
        {Reason::ConnectionRefused, "http://m/x", "connection refused: http://m/x"},
        {Reason::Network, "SSL connect error: http://m/x", "network error: SSL connect error: http://m/x"},
        {Reason::AskedWait, "30 s", "the server asks to wait 30 s"},
        // Front ends that still match texts tell a refused write by this start.
        {Reason::Permission, "/games/x.zip.at", "cannot write file: permission denied: /games/x.zip.at"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReasonText(c.code, c.detail), c.text);
        DownloadProgress progress;
        progress.SetReason(EngineReason(c.code, c.detail));
        EXPECT_EQ(progress.text, c.text);
        EXPECT_EQ(progress.reason, c.code);
    }
    EXPECT_EQ(std::string(kReasonCannotWrite) + ": " + kReasonPermission, ReasonPhrase(Reason::Permission));
    EXPECT_EQ(EngineReason(Reason::HttpStatus, "503").With("http://m/x").Text(), "HTTP 503: http://m/x");
    EXPECT_EQ(EngineReason(Reason::TimedOut).With("http://m/x").Text(), "timed out: http://m/x");
}
