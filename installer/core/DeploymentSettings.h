// Deployment settings built in at configure time (CMake cache options
// PackageInfoHost, ProductName, HomePageUrl, PublisherKey and
// RequireSignedPackages).
// Tests may replace them at run time.
#pragma once

#include <string>

// host[:port] of the package-information service.
std::string GetPackageInfoHost();
void SetPackageInfoHost(const std::string& host);

// The game whose packages this installer takes: a signed manifest naming
// another product (orvane:package/@product) is refused.
std::string GetProductName();
void SetProductName(const std::string& product);

// The game's home page, opened in the default browser.
std::string GetHomePageUrl();
void SetHomePageUrl(const std::string& url);

// The publisher's public key in minisign's text form (the base64 line of
// NAME.pub): package manifests must carry its signature.
std::string GetPublisherKey();
void SetPublisherKey(const std::string& keyText);

// True: a package without a signed manifest is refused. False: such a package
// is checked by the MD5 digest of the package information alone.
bool GetRequireSignedPackages();
void SetRequireSignedPackages(bool require);
