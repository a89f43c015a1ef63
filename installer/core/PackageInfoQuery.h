// The package-information query: asks the service which package variants exist.
#pragma once

#include <string>

#include "HttpGet.h"
#include "PackageInfo.h"

// GETs "/Default.ashx?typeid=664&netType=1" from the package-information host (PackageInfoHost:
// "host[:port]" for HTTP, or "https://host[:port]"). Returns the zero-terminated reply body
// (GBK) in a static buffer, valid until the next call, or nullptr when nothing arrived;
// `failure`, when given, receives why (a refused certificate is told apart). Over HTTPS the
// server's certificate is checked (see HttpGet.h); a refused one is never retried over HTTP.
// Not reentrant.
const char* QueryPackageInfo(HttpGetFailure* failure = nullptr);

// The address QueryPackageInfo asks, for a PackageInfoHost setting.
std::string PackageInfoUrl(const std::string& host);

// Connect time-out of QueryPackageInfo in milliseconds (60000). The query also ends when the
// server sends nothing for this long. For tests.
void SetPackageInfoConnectTimeoutMs(long ms);
