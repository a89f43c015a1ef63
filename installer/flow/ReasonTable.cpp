/*
 * Turns the engine's reason codes into the player's words and the quiet install's exit codes, and
 * engine text back into codes. One constant table holds the words and exit code for each reason,
 * and the lookups go through it, with a fallback for a code it lacks. The detail that comes with a
 * code is free text, so numbers are cut from its start before they go into a sentence. For text
 * alone, the code is recovered from the engine's own phrases, and the code and detail found can
 * then be passed on for wording.
 */
#include "ReasonTable.h"

#include <cctype>
#include <cstring>

namespace {

// Every engine code but None has a row (ReasonTableTest walks the engine's
// list). Only a full disk has an exit code of its own: a script can free
// space and run again, where any other reason is the download's failure.
constexpr ReasonRow kReasonRows[] = {
    {Reason::HttpStatus, TextId::ReasonHttpStatus, kQuietDownloadFailed},
    {Reason::ConnectionRefused, TextId::ReasonConnectionRefused, kQuietDownloadFailed},
    {Reason::HostNotFound, TextId::ReasonHostNotFound, kQuietDownloadFailed},
    {Reason::TimedOut, TextId::ReasonTimedOut, kQuietDownloadFailed},
    {Reason::Network, TextId::ReasonNetwork, kQuietDownloadFailed},
    {Reason::BadAnswer, TextId::ReasonBadAnswer, kQuietDownloadFailed},
    {Reason::FileChanged, TextId::ReasonFileChanged, kQuietDownloadFailed},
    {Reason::NoSpace, TextId::ReasonNoSpace, kQuietNoSpace},
    {Reason::CannotWrite, TextId::ReasonCannotWrite, kQuietDownloadFailed},
    {Reason::Permission, TextId::ReasonPermission, kQuietDownloadFailed},
    {Reason::DataFileChanged, TextId::ReasonDataFileChanged, kQuietDownloadFailed},
    {Reason::TargetBusy, TextId::ReasonTargetBusy, kQuietDownloadFailed},
    {Reason::MirrorsDiffer, TextId::ReasonMirrorsDiffer, kQuietDownloadFailed},
    {Reason::CannotResume, TextId::ReasonCannotResume, kQuietDownloadFailed},
    {Reason::TooManyRedirects, TextId::ReasonTooManyRedirects, kQuietDownloadFailed},
    {Reason::BadRedirect, TextId::ReasonBadRedirect, kQuietDownloadFailed},
    {Reason::InsecureRedirect, TextId::ReasonInsecureRedirect, kQuietDownloadFailed},
    {Reason::NoSize, TextId::ReasonNoSize, kQuietDownloadFailed},
    {Reason::WrongRange, TextId::ReasonWrongRange, kQuietDownloadFailed},
    {Reason::ProxyUnreachable, TextId::ReasonProxyUnreachable, kQuietDownloadFailed},
    {Reason::ProxyRefused, TextId::ReasonProxyRefused, kQuietDownloadFailed},
    {Reason::ProxyAuth, TextId::ReasonProxyAuth, kQuietDownloadFailed},
    {Reason::Certificate, TextId::ReasonCertificate, kQuietDownloadFailed},
    {Reason::SecureConnection, TextId::ReasonSecureConnection, kQuietDownloadFailed},
    {Reason::TooSlow, TextId::ReasonTooSlow, kQuietDownloadFailed},
    {Reason::HeaderTooLarge, TextId::ReasonHeaderTooLarge, kQuietDownloadFailed},
    {Reason::BadPiece, TextId::ReasonBadPiece, kQuietDownloadFailed},
    {Reason::BadPieceMirror, TextId::ReasonBadPieceMirror, kQuietDownloadFailed},
    {Reason::PieceUnservable, TextId::ReasonPieceUnservable, kQuietDownloadFailed},
    {Reason::BadPieceList, TextId::ReasonBadPieceList, kQuietDownloadFailed},
    {Reason::BadRangeList, TextId::ReasonBadRangeList, kQuietDownloadFailed},
    {Reason::BadRange, TextId::ReasonBadRange, kQuietDownloadFailed},
    {Reason::RangeUnservable, TextId::ReasonRangeUnservable, kQuietDownloadFailed},
    {Reason::AskedWait, TextId::ReasonAskedWait, kQuietDownloadFailed},
};

// The digits a detail starts with ("404" of "404: <mirror>", "30" of "30 s").
std::string LeadingDigits(const std::string& detail)
{
    // Stops at the first character that is no digit: for "30 s" n ends at 2 and "30" is returned,
    // and a detail that starts otherwise gives "". The cast is needed because isdigit is undefined
    // for a negative char.
    size_t n = 0;
    while (n < detail.size() && isdigit(static_cast<unsigned char>(detail[n])))
        ++n;
    return detail.substr(0, n);
}

// What joins a code's phrase to its detail in the engine's text.
const char* JoinerOf(Reason code)
{
    // The cases are generated from the engine's own reason list, so a reason added there gets its
    // joiner without an edit here.
    switch (code) {
#define ORVANE_REASON_JOINER(name, phrase, joiner) \
    case Reason::name:                             \
        return joiner;
        ORVANE_ENGINE_REASONS(ORVANE_REASON_JOINER)
#undef ORVANE_REASON_JOINER
    case Reason::None:
        break;
    }
    return "";
}

}  // namespace

const ReasonRow* FindReasonRow(Reason code)
{
    // The row returned points into the constant table, so it stays valid for the whole run and
    // nobody frees it.
    for (const ReasonRow& row : kReasonRows) {
        if (row.code == code)
            return &row;
    }
    return nullptr;
}

std::string ReasonWords(Reason code, const std::string& detail)
{
    if (code == Reason::None)
        return std::string();
    const ReasonRow* row = FindReasonRow(code);
    if (!row)
        return PlayerText(TextId::ReasonUnknown);
    if (code == Reason::HttpStatus)
        return PlayerText(row->words, {LeadingDigits(detail)});
    // The sentence with seconds is used only when the detail starts with a number; otherwise the
    // row's general words below serve.
    if (code == Reason::AskedWait) {
        const std::string seconds = LeadingDigits(detail);
        if (!seconds.empty())
            return PlayerText(TextId::ReasonAskedWaitSeconds, {seconds});
    }
    return PlayerText(row->words);
}

QuietExitCode ReasonExitCode(Reason code)
{
    const ReasonRow* row = FindReasonRow(code);
    // A code without a row, Reason::None included, counts as a failed download, so
    // EndedForWantOfSpace cannot take an unknown code for a full disk.
    return row ? row->exitCode : kQuietDownloadFailed;
}

bool ReasonOfText(const std::string& engineText, Reason* code, std::string* detail)
{
    // Starting from 0 with a strict comparison means an empty phrase can never match, and the
    // order in which the reasons are visited does not decide between a phrase and a longer one
    // that begins with it.
    size_t longest = 0;
    Reason found = Reason::None;
    ForEachReason([&](Reason candidate) {
        const char* phrase = ReasonPhrase(candidate);
        const size_t length = strlen(phrase);
        // An engine text shorter than the phrase simply compares unequal, so no length check is
        // needed first.
        if (length > longest && engineText.compare(0, length, phrase) == 0) {
            longest = length;
            found = candidate;
        }
    });
    // On failure neither output has been touched, so the caller's values stand.
    if (found == Reason::None)
        return false;
    std::string rest = engineText.substr(longest);
    // The joiner is dropped only when it really follows the phrase; otherwise the rest is kept
    // whole as the detail.
    const std::string joiner = JoinerOf(found);
    if (rest.compare(0, joiner.size(), joiner) == 0)
        rest.erase(0, joiner.size());
    // Either output may be null when the caller does not need it.
    if (code)
        *code = found;
    if (detail)
        *detail = rest;
    return true;
}
