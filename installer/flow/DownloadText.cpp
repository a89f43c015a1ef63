/*
 * Turns a byte rate into a short speed text and an engine report into the player's words; the
 * text-only overloads first recover code and detail with ReasonOfText, then take the same path as
 * the coded ones.
 */
#include "DownloadText.h"

#include <cstdio>

#include "ReasonTable.h"

// The thresholds keep the number short: 1536 gives "1.50K/s", 20480 "20.0K/s". Megabytes begin at
// 838860, about 0.8 of 1048576, so that value reads "0.80M/s" rather than "819K/s".
std::string FormatSpeed(uint32_t v)
{
    char text[64];
    if (v < 1024)
        snprintf(text, sizeof text, "%uB/s", v);
    else if (v < 10240)
        snprintf(text, sizeof text, "%.02fK/s", v / 1024.0);
    else if (v < 102400)
        snprintf(text, sizeof text, "%.01fK/s", v / 1024.0);
    else if (v < 838860)
        snprintf(text, sizeof text, "%uK/s", v / 1024);
    else if (v < 10485760)
        snprintf(text, sizeof text, "%.02fM/s", v / 1048576.0);
    else if (v < 104857600)
        snprintf(text, sizeof text, "%.01fM/s", v / 1048576.0);
    else
        snprintf(text, sizeof text, "%uM/s", v / 1048576);
    return text;
}

std::string DownloadReasonText(Reason code, const std::string& detail)
{
    return ReasonWords(code, detail);
}

std::string DownloadReasonText(const std::string& engineText)
{
    if (engineText.empty())
        return std::string();
    Reason code = Reason::None;
    std::string detail;
    if (!ReasonOfText(engineText, &code, &detail))
        return PlayerText(TextId::ReasonUnknown);
    return ReasonWords(code, detail);
}

std::string DownloadNoteText(Reason code, const std::string& detail)
{
    return code == Reason::AskedWait ? ReasonWords(code, detail) : std::string();
}

std::string DownloadNoteText(const std::string& engineText)
{
    Reason code = Reason::None;
    std::string detail;
    // Unrecognised text gives no note, whereas DownloadReasonText answers it with ReasonUnknown.
    if (!ReasonOfText(engineText, &code, &detail))
        return std::string();
    return DownloadNoteText(code, detail);
}
