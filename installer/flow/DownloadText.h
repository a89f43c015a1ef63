// The words for a download's speed and for the reasons the engine gives,
// shared by the download window and the quiet install.
#pragma once

#include <cstdint>
#include <string>

// The speed text for v bytes per second ("1.00K/s", "0.80M/s"...).
std::string FormatSpeed(uint32_t v);

// The player's words for the reason a Stopped or Failed report carries in its
// text ("HTTP 404", "no space left: ..."); "" for a stop the player asked for.
std::string DownloadReasonText(const std::string& engineText);

// The player's words for a Downloading report's text: the wait a server asked
// for ("the server asks to wait 30 s"); "" for a report without a text.
std::string DownloadNoteText(const std::string& engineText);
