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
    // Redirects (301, 302, 303, 307, 308) followed, at most this many hops, by
    // the rule RedirectAllowed states. 0: a redirect is the reply that is read
    // (on Windows, WinINet then follows redirects its own way, as the package
    // query always did there).
    int maxRedirects = 0;
};

// Why a GET returned -1.
enum class HttpGetFailure {
    NoFailure,    // the GET read a reply (not "None": X11 defines that name)
    Unreachable,  // bad address, connection refused, time-out, no response header
    Certificate,  // the server's certificate is not trusted, or not for this host
    Redirect,     // a redirect that may not be followed (RedirectAllowed), or one hop too many
};

// What a GET learnt besides the body.
struct HttpGetReply {
    long status = 0;       // the HTTP status of the last reply read; 0 when none came
    std::string url;       // the address that gave it: the one asked, or where redirects led
    std::string redirect;  // with HttpGetFailure::Redirect: where the redirect not followed led
};

// The rule the downloads follow too: a redirect may lead from http to http or
// https, and from https to https only; never from https to http (the reply
// would no longer be the server's the certificate named) nor to any other
// scheme.
bool RedirectAllowed(const std::string& from, const std::string& to);

// Whether an HTTP status is a redirect that carries an address to follow.
bool IsRedirectStatus(long status);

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
// that is not trusted, a redirect not followed); `failure`, when given, receives why, and
// `reply` the status and the address that answered.
long HttpGetOnce(const std::string& url, char* buffer, size_t capacity, const HttpGetOptions& options,
                 HttpGetFailure* failure = nullptr, HttpGetReply* reply = nullptr);
