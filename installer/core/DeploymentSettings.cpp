#include "DeploymentSettings.h"

#include <mutex>

namespace {

std::mutex g_settingsLock;
std::string g_packageInfoHost = ORVANE_PACKAGE_INFO_HOST;
std::string g_productName = ORVANE_PRODUCT_NAME;
std::string g_homePageUrl = ORVANE_HOME_PAGE_URL;
std::string g_publisherKey = ORVANE_PUBLISHER_KEY;
bool g_requireSignedPackages = ORVANE_REQUIRE_SIGNED_PACKAGES;

}  // namespace

std::string GetPackageInfoHost()
{
    std::lock_guard<std::mutex> guard(g_settingsLock);
    return g_packageInfoHost;
}

void SetPackageInfoHost(const std::string& host)
{
    std::lock_guard<std::mutex> guard(g_settingsLock);
    g_packageInfoHost = host;
}

std::string GetProductName()
{
    std::lock_guard<std::mutex> guard(g_settingsLock);
    return g_productName;
}

void SetProductName(const std::string& product)
{
    std::lock_guard<std::mutex> guard(g_settingsLock);
    g_productName = product;
}

std::string GetHomePageUrl()
{
    std::lock_guard<std::mutex> guard(g_settingsLock);
    return g_homePageUrl;
}

void SetHomePageUrl(const std::string& url)
{
    std::lock_guard<std::mutex> guard(g_settingsLock);
    g_homePageUrl = url;
}

std::string GetPublisherKey()
{
    std::lock_guard<std::mutex> guard(g_settingsLock);
    return g_publisherKey;
}

void SetPublisherKey(const std::string& keyText)
{
    std::lock_guard<std::mutex> guard(g_settingsLock);
    g_publisherKey = keyText;
}

bool GetRequireSignedPackages()
{
    std::lock_guard<std::mutex> guard(g_settingsLock);
    return g_requireSignedPackages;
}

void SetRequireSignedPackages(bool require)
{
    std::lock_guard<std::mutex> guard(g_settingsLock);
    g_requireSignedPackages = require;
}
