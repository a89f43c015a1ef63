// The words for a download's speed and for the reasons the engine gives,
// shared by the download window and the quiet install.
#pragma once

#include <cstdint>
#include <string>

#include "EngineCommon.h"

// The speed text for v bytes per second ("1.00K/s", "0.80M/s"...).
std::string FormatSpeed(uint32_t v);

// The player's words for the reason a Stopped or Failed report carries
// (ReasonTable.h); "" for a stop the player asked for (Reason::None).
std::string DownloadReasonText(Reason code, const std::string& detail);
// The same from the report's text alone ("HTTP 404", "no space left: ..."),
// for callers that keep only the text.
std::string DownloadReasonText(const std::string& engineText);

// The player's words for a Downloading report's reason: the wait a server
// asked for (Reason::AskedWait, "30 s"); "" for any other report.
std::string DownloadNoteText(Reason code, const std::string& detail);
// The same from the report's text ("the server asks to wait 30 s").
std::string DownloadNoteText(const std::string& engineText);
