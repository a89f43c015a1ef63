#include "ReasonTable.h"

#include <gtest/gtest.h>

#include <string>

#include "DownloadText.h"
#include "EngineDefaults.h"
#include "EngineSettings.h"
#include "EngineWait.h"
#include "TempDir.h"
#include "TestMirror.h"

// Every code the engine can give has its row: the player's words (never the
// words for an unknown reason), the English column the engine's own phrase,
// and the exit code of its own only for a full disk. Read back from the
// report's text alone (with a detail after it, as the engine writes it), it
// is the same code and the same words, so a phrase that starts another one
// ("cannot write file" before its permission case) takes nothing from it.
TEST(ReasonTable, EveryEngineCodeHasItsRowAndItsTextReadsBackToIt)
{
    size_t codes = 0;
    ForEachReason([&](Reason code) {
        ++codes;
        SCOPED_TRACE(ReasonPhrase(code));
        const ReasonRow* row = FindReasonRow(code);
        ASSERT_NE(row, nullptr) << "no row for this engine code";
        EXPECT_EQ(row->code, code);
        EXPECT_STRNE(PlayerText(row->words), PlayerText(TextId::ReasonUnknown));
        EXPECT_EQ(PlayerTextIn(row->words, Language::English, {}), ReasonPhrase(code));
        EXPECT_EQ(ReasonExitCode(code), code == Reason::NoSpace ? kQuietNoSpace : kQuietDownloadFailed);

        const std::string detail = "30 s: http://127.0.0.1:9/x.zip";
        Reason read = Reason::None;
        std::string readDetail;
        ASSERT_TRUE(ReasonOfText(ReasonText(code, detail), &read, &readDetail));
        EXPECT_EQ(read, code);
        EXPECT_EQ(readDetail, detail);
        EXPECT_EQ(DownloadReasonText(ReasonText(code, detail)), DownloadReasonText(code, detail));
    });
    EXPECT_EQ(codes, kReasonCount);
    EXPECT_EQ(FindReasonRow(Reason::None), nullptr);
}

// The words that take the detail's number, and the reports without a reason.
TEST(ReasonTable, WordsTakeTheDetailsNumberWhereTheyShowOne)
{
    struct Case {
        Reason code;
        const char* detail;
        const char* reason;  // DownloadReasonText
        const char* note;    // DownloadNoteText
    };
    const Case cases[] = {
        {Reason::HttpStatus, "404: http://m/x", "服务器返回错误404", ""},
        {Reason::AskedWait, "30 s", "服务器繁忙，30秒后继续", "服务器繁忙，30秒后继续"},
        {Reason::AskedWait, "", "服务器繁忙，稍后继续", "服务器繁忙，稍后继续"},
        {Reason::Permission, "/games/x.zip.at", "没有写入权限", ""},
        {Reason::RangeUnservable, "100-199", "所有下载服务器的数据均未通过校验", ""},
        {Reason::None, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ReasonText(c.code, c.detail));
        EXPECT_EQ(DownloadReasonText(c.code, c.detail), c.reason);
        EXPECT_EQ(DownloadNoteText(c.code, c.detail), c.note);
        EXPECT_EQ(DownloadNoteText(ReasonText(c.code, c.detail)), c.note);
    }
    EXPECT_EQ(DownloadReasonText(""), "");
    EXPECT_EQ(DownloadReasonText("something new"), PlayerText(TextId::ReasonUnknown));
}

// A repair's ranges that every mirror sends wrong: the download ends with
// that code, and the player's words say so rather than that it went wrong.
TEST(ReasonTable, RangesEveryMirrorSendsWrongSayWhy)
{
    EngineDefaultsGuard defaults;
    GetEngineSettings().retryBackoffMs = 100;
    TestMirror first, second;
    const int64_t size = 256 * 1024;
    first.AddFile("/game.zip", size);
    second.AddFile("/game.zip", size);
    TempDir dir;
    DownloadRequest request;
    request.urls = {first.Url("/game.zip"), second.Url("/game.zip")};
    request.targetPath = (dir.path() / "game.zip").string();
    request.expectedSize = size;
    request.ranges = {{1000, 1999}, {100000, 100999}};
    // The second range never passes, whoever sends it.
    request.rangeCheck = [](uint64_t rangeFirst, uint64_t) { return rangeFirst != 100000; };

    const EngineDownloadEnd end = RunEngineDownload(request, nullptr, nullptr);
    EXPECT_EQ(end.outcome, Stopped);
    ASSERT_EQ(end.code, Reason::RangeUnservable) << end.reason;
    EXPECT_EQ(DownloadReasonText(end.code, end.detail), PlayerText(TextId::ReasonRangeUnservable));
    EXPECT_EQ(DownloadReasonText(end.reason), PlayerText(TextId::ReasonRangeUnservable));
    EXPECT_EQ(ReasonExitCode(end.code), kQuietDownloadFailed);
}
