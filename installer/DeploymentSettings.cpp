#include "DeploymentSettings.h"

#include <mutex>

namespace {

std::mutex g_settingsLock;
std::string g_packageInfoHost = ORVANE_PACKAGE_INFO_HOST;
std::string g_homePageUrl = ORVANE_HOME_PAGE_URL;

}  // namespace

std::string GetPackageInfoHost()
{
    // The returned copy is made before the guard is released, so it cannot mix an old and a new
    // value.
    std::lock_guard<std::mutex> guard(g_settingsLock);
    return g_packageInfoHost;
}

void SetPackageInfoHost(const std::string& host)
{
    std::lock_guard<std::mutex> guard(g_settingsLock);
    g_packageInfoHost = host;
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
