#include "SingleTask.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "DownloadEngine.h"
#include "EngineSettings.h"
#include "Tick.h"

namespace {

void SleepMs(uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

long long AsLL(uint64_t v)
{
    return static_cast<long long>(v);
}

}  // namespace

CSingleTask::CSingleTask()
{
    m_progress = DownloadProgress{};
}

CSingleTask::~CSingleTask()
{
    ReleaseGetters();
    StopProbes();
}

void CSingleTask::Init(std::vector<std::string> urls, const std::string& targetPath,
                       DownloadProgressCallback callback, int speedLimit, bool resolveRedirects)
{
    if (resolveRedirects)
        ResolveRedirects(urls);
    m_callback = callback;
    m_mirrors.clear();
    for (const std::string& url : urls) {
        MirrorRecord mirror;
        mirror.url = url;
        m_mirrors.push_back(mirror);
    }
    if (speedLimit != 0)
        m_getterSpeedLimit = speedLimit / kSpeedLimitDivisor;
    m_targetPath = targetPath;
    remove(m_targetPath.c_str());
    m_probeMulti = curl_multi_init();
}

void CSingleTask::RunOnWorker()
{
    Run();
    std::string path = m_targetPath;
    RemoveDownloadTask(path);  // destroys this task
}

void CSingleTask::Run()
{
    time_t now = time(nullptr);
    char when[64] = "";
    ctime_r(&now, when);
    EngineLog("%s", when);
    EngineLog("URL's count is %d.\n", static_cast<int>(m_mirrors.size()));
    for (size_t i = 0; i < m_mirrors.size(); ++i)
        EngineLog("URL(%d) is %s.\n", static_cast<int>(i + 1), m_mirrors[i].url.c_str());

    StartChecker();
    while (!m_stop && m_probesRunning != 0) {
        if (GetUsableMirrorCount() > 0)
            break;
        SleepMs(1);
        RunChecker();
    }
    if (m_stop) {
        StopProbes();
        m_progress = DownloadProgress{};
        m_progress.status = Stopped;
        Report();
        return;
    }
    if (GetUsableMirrorCount() == 0) {
        StopProbes();
        m_progress = DownloadProgress{};
        m_progress.totalSize = m_totalSize;
        m_progress.status = Failed;
        Report();
        return;
    }

    std::string tempPath = DataFilePath(m_targetPath);
    std::string recordPath = RecordFilePath(m_targetPath);
    bool fresh = true;
    if (FileExists(tempPath) && FileExists(recordPath)) {
        EngineLog("进行续传下载!\n");
        if (ResumeDownload()) {
            fresh = false;
        } else {
            EngineLog("续传下载失败!\n");
            EngineLog("进行全新下载!\n");
        }
    } else {
        EngineLog("进行全新下载!\n");
    }
    if (fresh && !FirenewDownload(tempPath)) {
        EngineLog("全新下载失败!\n");
        StopProbes();
        return;
    }
    {
        std::lock_guard<std::mutex> guard(m_fileLock);
        SaveResumeRecord();
    }
    for (size_t i = 0; i < m_getters.size(); ++i)
        StartGetter(m_getters[i].get());

    bool finishedInLoop = false;
    bool finishFailed = false;
    while (HasActiveGetter()) {
        SleepMs(GetEngineSettings().statusPeriodMs);
        if (m_stop) {
            // A getter that failed after the stop request waits for a retry
            // that will not come: it counts as stopped.
            for (const auto& getter : m_getters)
                getter->RequestStop();
        }
        RunChecker();
        NoteRangeSupport();
        RetryFailedDownload();
        TryOptimize();
        for (const auto& getter : m_getters) {
            uint64_t pos, end;
            getter->GetRange(pos, end);
            EngineLog("(%s)---------->%f(k/s) left_size(%lld) range[%lld, %lld] status(%d)\n",
                      getter->GetURL().c_str(), getter->GetSpeed() / 1024, AsLL(getter->GetLeftSize()), AsLL(pos),
                      AsLL(end), static_cast<int>(getter->GetStatus()));
        }
        if (IsAllFinished()) {
            finishedInLoop = true;
            finishFailed = !FinishDownload();
            if (!finishFailed)
                EngineLog("ALL COMPLETE!\n");
            break;
        }
        bool allStopped = IsAllStopped();
        if (allStopped)
            EngineLog("ALL STOP!\n");
        if (allStopped) {
            m_progress.status = Stopped;
        } else {
            FillProgress(Downloading);
            Report();
        }
        EngineLog("(Total)---------->%f(k/s) complete(%d) left_size(%lld) percent(%f)\n\n", GetTotalSpeed() / 1024,
                  IsAllFinished() ? 1 : 0, AsLL(GetTotalLeftSize()), m_progress.percent);
    }

    TaskStatus status = IsAllFinished() ? Completed : Stopped;
    if (status == Completed && !finishedInLoop) {
        finishFailed = !FinishDownload();
        if (!finishFailed)
            EngineLog("ALL COMPLETE!\n");
    }
    // A file that could not be put in place is not complete; its data file
    // and record stay for another try.
    if (finishFailed)
        status = Stopped;
    StopProbes();
    FillProgress(status);
    Report();
    ReleaseGetters();
    m_progress.speed = 0;
    m_progress.percent = 0;
    m_progress.leftSize = 0;
    m_progress.totalSize = 0;
    m_progress.text.clear();
    m_progress.status = Ended;
    Report();
}

bool CSingleTask::FirenewDownload(const std::string& tempPath)
{
    if (!CreateSizedFile(tempPath, m_totalSize)) {
        EngineLog("创建文件 %s 失败!\n", tempPath.c_str());
        EngineLog("退出下载!\n");
        return false;
    }
    EngineLog("创建文件 %s 成功!\n", tempPath.c_str());
    std::vector<const MirrorRecord*> usable;
    for (const MirrorRecord& mirror : m_mirrors)
        if (mirror.state == MirrorState::Usable)
            usable.push_back(&mirror);
    auto ranges = PlanRanges(m_totalSize, static_cast<int>(usable.size()));
    for (size_t i = 0; i < ranges.size(); ++i) {
        EngineLog("%s(%d) create new getter\n", "CSingleTask::FirenewDownload", __LINE__);
        CreateGetter(ranges[i].first, ranges[i].second, tempPath, usable[i]->url);
    }
    return true;
}

bool CSingleTask::ResumeDownload()
{
    std::string tempPath = DataFilePath(m_targetPath);
    if (!m_resume.Load(RecordFilePath(m_targetPath))) {
        EngineLog("%s(%d) the resume record is damaged\n", "CSingleTask::ResumeDownload", __LINE__);
        return false;
    }
    // Only a record of this very download, over a data file of the size the
    // mirrors report, may steer where bytes are written.
    if (!m_resume.IsSaneFor(m_targetPath, m_totalSize)) {
        EngineLog("%s(%d) the resume record does not belong to %s\n", "CSingleTask::ResumeDownload", __LINE__,
                  m_targetPath.c_str());
        return false;
    }
    struct stat info;
    if (stat(tempPath.c_str(), &info) != 0 || info.st_size != m_totalSize) {
        EngineLog("%s(%d) the data file %s has not the size %lld\n", "CSingleTask::ResumeDownload", __LINE__,
                  tempPath.c_str(), static_cast<long long>(m_totalSize.load()));
        return false;
    }
    for (const ResumeEntry& entry : m_resume.Entries()) {
        EngineLog("%s(%d) create new getter\n", "CSingleTask::ResumeDownload", __LINE__);
        CreateGetter(static_cast<uint64_t>(entry.start), static_cast<uint64_t>(entry.end), tempPath, entry.url);
    }
    return true;
}

CSingleGetter* CSingleTask::CreateGetter(uint64_t start, uint64_t end, const std::string& filePath,
                                         const std::string& url)
{
    auto getter = std::make_unique<CSingleGetter>(*this);
    getter->Create(start, end, m_getterSpeedLimit, filePath, url, m_fileLock);
    CSingleGetter* raw = getter.get();
    std::lock_guard<std::mutex> guard(m_gettersLock);
    m_getters.push_back(std::move(getter));
    return raw;
}

void CSingleTask::StartGetter(CSingleGetter* getter)
{
    getter->MarkStarted();
    StartWorker(getter, MSG_RUN_GETTER);
    // A stop that arrived while this getter was being made still reaches it.
    if (m_stop)
        getter->RequestStop();
}

void CSingleTask::NoteRangeSupport()
{
    // A 200 answer to a range request means the mirror serves only whole files.
    for (const auto& getter : m_getters) {
        GetterAnswer answer = getter->GetAnswer();
        if (answer == GetterAnswer::Whole || (answer == GetterAnswer::Refused && getter->GetAnswerCode() == 200)) {
            if (m_noRangeUrls.insert(getter->GetURL()).second)
                EngineLog("%s(%d) %s ignores ranges\n", "CSingleTask::NoteRangeSupport", __LINE__,
                          getter->GetURL().c_str());
        }
    }
}

void CSingleTask::RetryFailedDownload()
{
    if (m_stop)
        return;
    CSingleGetter* failed = nullptr;
    for (const auto& getter : m_getters) {
        if (getter->GetStatus() == GetterStatus::NeedRetry) {
            failed = getter.get();
            break;
        }
    }
    if (!failed)
        return;
    uint64_t pos, end;
    failed->GetRange(pos, end);
    uint64_t current, currentEnd;
    failed->GetCurrentRange(current, currentEnd);
    std::string url = GetFastestURL(current == 0);
    if (url.empty()) {
        failed->SetStatus(GetterStatus::Failed);
        return;
    }
    EngineLog("%s(%d) stop getter, [%lld, %lld]\n", "CSingleTask::RetryFailedDownload", __LINE__, AsLL(pos),
              AsLL(end));
    failed->SetRangeEnd(pos);
    failed->Abandon();
    failed->SetStatus(GetterStatus::Finished);
    EngineLog("%s(%d) create new getter\n", "CSingleTask::RetryFailedDownload", __LINE__);
    StartGetter(CreateGetter(current, currentEnd, DataFilePath(m_targetPath), url));
}

std::string CSingleTask::GetFastestURL(bool rangeFromZero)
{
    if (m_getters.empty())
        return std::string();
    if (m_mirrors.size() == 1) {
        const std::string& only = m_mirrors[0].url;
        return (rangeFromZero || !IgnoresRanges(only)) ? only : std::string();
    }
    double best = 0.0;
    std::string url;
    for (const auto& getter : m_getters) {
        if (!rangeFromZero && IgnoresRanges(getter->GetURL()))
            continue;
        double speed = getter->GetSpeed();
        if (speed > best) {
            best = speed;
            url = getter->GetURL();
        }
    }
    return url;
}

void CSingleTask::TryOptimize()
{
    if (m_stop || m_getters.empty() || GetUnfinishedCount() >= kGetterCap)
        return;
    std::string url = GetFastestURL();
    if (!url.empty())
        OptimizeUseSpecialURL(url);
}

void CSingleTask::OptimizeUseSpecialURL(const std::string& url)
{
    if (url.empty() || m_getters.empty() || m_stop)
        return;
    if (IgnoresRanges(url))
        return;  // a later range could only fail there
    if (m_getterSpeedLimit != 0) {
        int active = 0;
        for (const auto& getter : m_getters)
            if (getter->IsActive())
                ++active;
        if (active >= kGetterCap)
            return;
    }
    int64_t best = kSplitSentinel;
    CSingleGetter* chosen = nullptr;
    uint32_t now = GetTickCount();
    uint32_t settle = GetEngineSettings().settleMs;
    for (const auto& getter : m_getters) {
        if (getter->IsRangeChanged() || TickElapsed(now, getter->GetRangeTick()) <= settle)
            continue;
        // A range is split only once its answer has begun, so that a mirror
        // that ignores ranges is known before a part of its range moves on.
        if (getter->GetAnswer() == GetterAnswer::Pending && getter->GetStatus() == GetterStatus::Ready)
            continue;
        int64_t metric = m_mirrors.size() == 1 ? static_cast<int64_t>(getter->GetLeftSize())
                                               : static_cast<int64_t>(getter->GetLeftTime());
        if (metric > best) {
            best = metric;
            chosen = getter.get();
        }
    }
    if (!chosen)
        return;
    uint64_t current, end;
    chosen->GetCurrentRange(current, end);
    if (end <= current + kSplitThreshold)
        return;
    uint64_t pos, oldEnd;
    chosen->GetRange(pos, oldEnd);
    EngineLog("%s(%d) [%lld, %lld] need 2 optimize\n", "CSingleTask::OptimizeUseSpecialURL", __LINE__, AsLL(pos),
              AsLL(oldEnd));
    uint64_t half = (end - current) / 2;
    uint64_t newStart = end - half;
    EngineLog("%s(%d) create new getter\n", "CSingleTask::OptimizeUseSpecialURL", __LINE__);
    StartGetter(CreateGetter(newStart, end, DataFilePath(m_targetPath), url));
    EngineLog("%s(%d) [%lld, %lld] -> [%lld, %lld]\n", "CSingleTask::OptimizeUseSpecialURL", __LINE__, AsLL(pos),
              AsLL(oldEnd), AsLL(pos), AsLL(newStart - 1));
    chosen->SetRangeEnd(newStart - 1);
}

void CSingleTask::Stop()
{
    if (m_done)
        return;
    // The flag first: a getter the task thread adds from now on sees it.
    m_stop = true;
    std::lock_guard<std::mutex> guard(m_gettersLock);
    for (const auto& getter : m_getters)
        getter->RequestStop();
}

void CSingleTask::ReleaseGetters()
{
    if (m_done)
        return;
    // Getters still at work (or waiting for a retry that will not come) are
    // asked to stop, so that the wait below always ends.
    if (HasActiveGetter())
        Stop();
    for (;;) {
        bool busy = false;
        {
            std::lock_guard<std::mutex> guard(m_gettersLock);
            for (const auto& getter : m_getters)
                if (getter->IsActive() || !getter->IsThreadDone())
                    busy = true;
        }
        if (!busy)
            break;
        SleepMs(10);
    }
    std::vector<std::unique_ptr<CSingleGetter>> released;
    {
        std::lock_guard<std::mutex> guard(m_gettersLock);
        released.swap(m_getters);
    }
    released.clear();
    m_getterSpeedLimit = 0;
    m_done = true;
}

double CSingleTask::GetTotalSpeed()
{
    double total = 0;
    for (const auto& getter : m_getters)
        if (getter->IsActive() && !getter->IsFinished())
            total += getter->GetSpeed();
    return total;
}

uint64_t CSingleTask::GetTotalLeftSize() const
{
    uint64_t total = 0;
    for (const auto& getter : m_getters)
        total += getter->GetLeftSize();
    return total;
}

bool CSingleTask::IsAllFinished() const
{
    for (const auto& getter : m_getters)
        if (!getter->IsFinished())
            return false;
    return true;
}

bool CSingleTask::IsAllStopped() const
{
    for (const auto& getter : m_getters) {
        GetterStatus s = getter->GetStatus();
        if (s != GetterStatus::Finished && s != GetterStatus::Stopped && s != GetterStatus::Failed)
            return false;
    }
    return true;
}

bool CSingleTask::HasActiveGetter() const
{
    for (const auto& getter : m_getters)
        if (getter->IsActive())
            return true;
    return false;
}

int CSingleTask::GetUnfinishedCount() const
{
    int count = 0;
    for (const auto& getter : m_getters)
        if (!getter->IsFinished())
            ++count;
    return count;
}

void CSingleTask::FillProgress(TaskStatus status)
{
    __extension__ typedef unsigned __int128 Wide;
    m_progress.speed = GetTotalSpeed();
    m_progress.leftSize = GetTotalLeftSize();
    m_progress.totalSize = m_totalSize;
    int64_t total = m_totalSize;
    if (total <= 0) {
        // Nothing to fetch: done once nothing is left.
        m_progress.percent = m_progress.leftSize == 0 ? 1.0 : 0.0;
    } else {
        uint64_t left = m_progress.leftSize < static_cast<uint64_t>(total) ? m_progress.leftSize
                                                                          : static_cast<uint64_t>(total);
        uint64_t q = static_cast<uint64_t>((static_cast<Wide>(static_cast<uint64_t>(total) - left) * 1000000) /
                                           static_cast<uint64_t>(total));
        m_progress.percent = static_cast<double>(q) / 1000000.0;
    }
    m_progress.status = status;
    m_progress.text.clear();
}

void CSingleTask::Report()
{
    if (m_callback)
        m_callback(&m_progress);
}
