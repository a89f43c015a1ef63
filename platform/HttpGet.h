// One plain HTTP GET into a caller's buffer: the Windows Internet functions on Windows
// (InternetOpenUrlA and InternetReadFile), libcurl easy standing in for them on Linux.
#pragma once

#include <cstddef>
#include <string>

struct HttpGetOptions {
    long connectTimeoutMs = 60000;  // also the longest wait for the next byte of the reply
    bool noCache = true;            // ask caches on the way for a fresh answer
};

// GETs `url` and stores up to `capacity` bytes of the body in `buffer`, whatever the status
// code. Reading ends at the end of the reply, when `capacity` bytes have arrived (the rest is
// not read), or when no byte arrived for `connectTimeoutMs`. Uses the system's proxy
// configuration (Linux: the proxy GIO names for the address, see SystemProxy.h).
// Returns the number of body bytes stored, or -1 when the address could not be opened
// (bad address, connection refused, connect time-out, no response header).
long HttpGetOnce(const std::string& url, char* buffer, size_t capacity, const HttpGetOptions& options);
