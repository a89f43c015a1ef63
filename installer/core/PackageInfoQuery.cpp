/*
 * Fetches the list of package variants with one HTTP GET into a static buffer, which the next
 * query overwrites.
 */
#include "PackageInfoQuery.h"

#include <atomic>

#include "DeploymentSettings.h"

namespace {

char g_replyBuffer[kPackageReplyBufferSize];
std::atomic<long> g_connectTimeoutMs{60000};

}  // namespace

void SetPackageInfoConnectTimeoutMs(long ms)
{
    g_connectTimeoutMs = ms;
}

std::string PackageInfoUrl(const std::string& host)
{
    const bool hasScheme = host.compare(0, 8, "https://") == 0 || host.compare(0, 7, "http://") == 0;
    return (hasScheme ? "" : "http://") + host + "/Default.ashx?typeid=664&netType=1";
}

const char* QueryPackageInfo(HttpGetFailure* failure)
{
    HttpGetOptions options;
    options.connectTimeoutMs = g_connectTimeoutMs;
    // One byte of the buffer is held back, so the terminator written at g_replyBuffer[got] stays
    // inside it even when the reply fills the rest.
    long got = HttpGetOnce(PackageInfoUrl(GetPackageInfoHost()), g_replyBuffer, kPackageReplyBufferSize - 1,
                           options, failure);
    if (got <= 0)
        return nullptr;
    g_replyBuffer[got] = '\0';
    return g_replyBuffer;
}
