/*
 * Keeps one process-wide certificate path behind a mutex; the getter returns a copy made under the
 * lock.
 */
#include "HttpGet.h"

#include <mutex>

namespace {

std::mutex g_caLock;
std::string g_caFile;

}  // namespace

void SetHttpsCaFile(const std::string& pemPath)
{
    std::lock_guard<std::mutex> guard(g_caLock);
    g_caFile = pemPath;
}

std::string GetHttpsCaFile()
{
    std::lock_guard<std::mutex> guard(g_caLock);
    return g_caFile;
}
