// One HTTP or HTTPS GET into a caller's buffer: the Windows Internet functions on Windows
// (InternetOpenUrlA and InternetReadFile), libcurl easy standing in for them on Linux.
// An https address is only read from a server whose certificate the system trusts for
// that host name; there is no fall-back to plain HTTP.
#pragma once

#include <cstddef>
#include <string>

struct HttpGetOptions {
    long connectTimeoutMs = 60000;  // also the longest wait for the next byte of the reply
    bool noCache = true;            // ask caches on the way for a fresh answer
};

// Why a GET returned -1.
enum class HttpGetFailure {
    NoFailure,    // the GET read a reply (not "None": X11 defines that name)
    Unreachable,  // bad address, connection refused, time-out, no response header
    Certificate,  // the server's certificate is not trusted, or not for this host
};

// Certificates (a PEM file) trusted for https GETs in place of the system's store, and
// handed to the installer's downloads; "" (the default) = the system's store. For tests,
// and for deployments whose servers carry certificates of a private CA. WinINet has no
// such file: on Windows the system's store always decides the GET (a private CA goes
// into the Windows root store there).
void SetHttpsCaFile(const std::string& pemPath);
std::string GetHttpsCaFile();

// GETs `url` and stores up to `capacity` bytes of the body in `buffer`, whatever the status
// code. Reading ends at the end of the reply, when `capacity` bytes have arrived (the rest is
// not read), or when no byte arrived for `connectTimeoutMs`. Uses the system's proxy
// configuration (Linux: the proxy GIO names for the address, see SystemProxy.h).
// Returns the number of body bytes stored, or -1 when the address could not be opened
// (bad address, connection refused, connect time-out, no response header, a certificate
// that is not trusted); `failure`, when given, receives why.
long HttpGetOnce(const std::string& url, char* buffer, size_t capacity, const HttpGetOptions& options,
                 HttpGetFailure* failure = nullptr);
