// The player's speed limit on the download: the rates the download window
// offers, a rate as the quiet install's command line and the settings file
// write it, and its words. The engine takes the limit as the whole task's
// budget (DownloadRequest::speedLimit, SetDownloadSpeedLimit).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// More than this is a typing mistake rather than a limit (1 TiB/s).
constexpr int64_t kMaxSpeedLimit = int64_t{1} << 40;

// A rate in bytes per second: digits with an optional fraction and unit, K =
// 1024 and M = 1024 * 1024 bytes (either case): "500K", "2M", "1.5M",
// "1048576". A fraction needs a unit (bytes are whole) and is rounded to the
// nearest byte. "0" is no limit. Nothing else is a rate: no sign, spaces,
// other units, nothing after the unit, a rate that rounds to 0 bytes without
// being 0, or one above kMaxSpeedLimit.
std::optional<int64_t> ParseRate(const std::string& text);

// The rates the download window goes through, one per click: off (0), then
// 1, 2, 5, 10 and 20 MB/s.
constexpr int64_t kSpeedLimitChoices[] = {0, 1 << 20, 2 << 20, 5 << 20, 10 << 20, 20 << 20};
// The choice after `current`: the smallest offered rate above it; after the
// largest (or any rate above it), off again.
int64_t NextSpeedLimit(int64_t current);

// A rate as the player reads it, in the units ParseRate takes: "2 MB/s",
// "1.5 MB/s", "500 KB/s", "800 B/s" (at most two decimals, trailing zeros dropped).
std::string FormatRate(int64_t bytesPerSecond);
// The download window's control: "限速：关" or "限速：2 MB/s".
std::string SpeedLimitCaption(int64_t bytesPerSecond);
