// Deployment settings built in at configure time (CMake cache options
// PackageInfoHost and HomePageUrl). Tests may replace them at run time.
#pragma once

#include <string>

// host[:port] of the package-information service.
std::string GetPackageInfoHost();
void SetPackageInfoHost(const std::string& host);

// The game's home page, opened in the default browser.
std::string GetHomePageUrl();
void SetHomePageUrl(const std::string& url);
