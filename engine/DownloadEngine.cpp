#include "DownloadEngine.h"

#include <curl/curl.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "EngineSettings.h"
#include "SingleTask.h"
#include "Tick.h"
#include "WorkerThread.h"

namespace {

// At most this many tasks are registered at once.
constexpr size_t kRegistryLimit = 65535;

struct TaskRegistry {
    std::mutex lock;
    std::map<std::string, std::unique_ptr<CSingleTask>> tasks;
    // Tasks taken out of the map whose worker is still freeing them (and
    // perhaps the transfer library after them).
    int leaving = 0;
    bool curlReady = false;
};

// Never destroyed: task threads may still reach it while the process exits.
TaskRegistry& Registry()
{
    static TaskRegistry* registry = new TaskRegistry;
    return *registry;
}

bool AllDoneLocked(TaskRegistry& registry)
{
    for (const auto& entry : registry.tasks)
        if (!entry.second->IsDone())
            return false;
    return true;
}

// At process exit, running tasks are asked to stop and are given a bounded
// time to wind down; a task that is still running then is left alone (and
// never freed), so that the exit neither hangs nor pulls memory from under
// a thread. A task counts as gone only once its worker has freed it and
// cleaned up the transfer library: the exit goes on to end every other
// thread, and a worker cut off inside that clean-up (under Wine, in
// curl_global_cleanup) could leave a lock held that the exit itself needs.
// The wait holds no lock a task thread needs to end: on Windows the
// program's own exit() runs this without the loader lock (which only a DLL's
// detach would hold), so worker threads can still run meanwhile.
struct ExitGuard {
    ~ExitGuard()
    {
        TaskRegistry& registry = Registry();
        {
            std::lock_guard<std::mutex> guard(registry.lock);
            if (registry.tasks.empty() && registry.leaving == 0)
                return;
            for (auto& entry : registry.tasks)
                entry.second->Stop();
        }
        uint32_t begin = GetTickCount();
        uint32_t wait = GetEngineSettings().exitWaitMs;
        while (TickElapsed(GetTickCount(), begin) < wait) {
            {
                std::lock_guard<std::mutex> guard(registry.lock);
                if (registry.tasks.empty() && registry.leaving == 0)
                    return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
} g_exitGuard;

}  // namespace

int StartDownloadTask(const DownloadRequest& request)
{
    TaskRegistry& registry = Registry();
    std::string key = SameFileKey(request.targetPath);
    CSingleTask* task = nullptr;
    {
        std::lock_guard<std::mutex> guard(registry.lock);
        if (registry.tasks.count(key) != 0 || registry.tasks.size() >= kRegistryLimit)
            return -1;
        if (!registry.curlReady) {
            curl_global_init(CURL_GLOBAL_ALL);
            registry.curlReady = true;
        }
        auto owned = std::make_unique<CSingleTask>();
        task = owned.get();
        // Under the lock: StopDownloadTask reads the task's path.
        task->Init(request, key);
        registry.tasks.emplace(key, std::move(owned));
    }
    // Only this task's own worker removes it, and that worker starts below.
    StartWorker(task, MSG_RUN_TASK);
    return 0;
}

int StartDownloadTask(std::vector<std::string> urls, const std::string& targetPath,
                      DownloadProgressCallback callback, int speedLimit, bool resolveRedirects)
{
    DownloadRequest request;
    request.urls = std::move(urls);
    request.targetPath = targetPath;
    request.callback = callback;
    request.speedLimit = speedLimit;
    request.resolveRedirects = resolveRedirects;
    return StartDownloadTask(request);
}

void StopDownloadTask(const std::string& targetPath)
{
    TaskRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    auto it = registry.tasks.find(SameFileKey(targetPath));
    if (it != registry.tasks.end()) {
        it->second->Stop();
        return;
    }
    // The path may lead elsewhere now than when the task started (its folder
    // was moved and a link left in its place): the task the caller started
    // with this path still stops, so that a stop always ends it.
    for (auto& entry : registry.tasks)
        if (entry.second->GetTargetPath() == targetPath)
            entry.second->Stop();
}

int SetDownloadSpeedLimit(const std::string& targetPath, int64_t bytesPerSecond)
{
    TaskRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    auto it = registry.tasks.find(SameFileKey(targetPath));
    if (it != registry.tasks.end()) {
        it->second->SetSpeedLimit(bytesPerSecond);
        return 0;
    }
    // As for a stop: the task started with this path, wherever it leads now.
    for (auto& entry : registry.tasks)
        if (entry.second->GetTargetPath() == targetPath) {
            entry.second->SetSpeedLimit(bytesPerSecond);
            return 0;
        }
    return -1;
}

int IsAllTasksDone()
{
    TaskRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    return AllDoneLocked(registry) ? 1 : 0;
}

void RemoveDownloadTask(const std::string& key)
{
    TaskRegistry& registry = Registry();
    std::unique_ptr<CSingleTask> task;
    {
        std::lock_guard<std::mutex> guard(registry.lock);
        // By the key it was registered under, not the path spelled again:
        // links on the way may lead elsewhere by now.
        auto it = registry.tasks.find(key);
        if (it == registry.tasks.end())
            return;
        task = std::move(it->second);
        registry.tasks.erase(it);
        ++registry.leaving;
    }
    task.reset();
    std::lock_guard<std::mutex> guard(registry.lock);
    if (AllDoneLocked(registry) && registry.curlReady) {
        curl_global_cleanup();
        registry.curlReady = false;
    }
    --registry.leaving;
}

int GetRegisteredTaskCount()
{
    TaskRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    return static_cast<int>(registry.tasks.size());
}

bool IsTransferLibraryReady()
{
    TaskRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    return registry.curlReady;
}
