#include "SingleTask.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "DataFile.h"
#include "DownloadEngine.h"
#include "EngineSettings.h"
#include "EngineStats.h"
#include "TaskDecisions.h"
#include "Tick.h"
#include "ValidatorFile.h"

namespace {

// The record is saved at most this often while bytes arrive.
constexpr uint32_t kRecordPeriodMs = 500;
// The validator file's entry that names what a download fetches
// (CDownloadKind::RecordTag).
constexpr char kRangesKey[] = "#ranges";

// The log formats print byte positions with %lld, which needs a long long argument; a uint64_t
// passed through variable arguments would not match it.
long long AsLL(uint64_t v)
{
    return static_cast<long long>(v);
}

// The reason of a failed write into one of the download's files at `path`.
EngineReason WriteErrorReason(FileError error, const std::string& path)
{
    if (IsNoSpaceError(error))
        return EngineReason(Reason::NoSpace, path);
    if (IsPermissionError(error))
        return EngineReason(Reason::Permission, path);
    return EngineReason(Reason::CannotWrite, path + ": " + FileErrorText(error));
}

}  // namespace

CSingleTask::CSingleTask()
{
    m_progress = DownloadProgress{};
}

CSingleTask::~CSingleTask()
{
    // Getters hold a reference to this task and write through its data file, so they must be gone
    // before the file is closed. After a normal end m_done is set and this call returns at once.
    ReleaseGetters();
    m_probe.Cancel();
    CloseDataFile();
}

void CSingleTask::Init(const DownloadRequest& request, const std::string& key)
{
    m_urls = request.urls;
    m_resolveRedirects = request.resolveRedirects;
    m_callback = request.callback;
    m_speedLimit = std::max<int64_t>(0, request.speedLimit);
    m_expectedSize = request.expectedSize >= 0 ? request.expectedSize : -1;
    m_transport.caFile = request.caFile;
    m_transport.proxyFor = request.proxyFor;
    m_kind = MakeDownloadKind(request);
    m_targetPath = request.targetPath;
    m_key = key;
    // The probe's multi handle exists from here on, so that Stop can wake it.
    m_probe.Start({});
}

void CSingleTask::RunOnWorker()
{
    Run();
    // Copied because removing the task destroys m_key while the call may still be using it. After
    // the removal no member may be touched.
    std::string key = m_key;
    RemoveDownloadTask(key);  // destroys this task
}

void CSingleTask::ResolveRedirects(std::vector<std::string>& urls)
{
    m_probe.ResolveRedirects(urls, m_stop);
}

void CSingleTask::Run()
{
    ENGINE_LOG("%d URL(s) for %s\n", static_cast<int>(m_urls.size()), m_targetPath.c_str());
    for (size_t i = 0; i < m_urls.size(); ++i)
        ENGINE_LOG("URL(%d) is %s\n", static_cast<int>(i + 1), ShownUrl(m_urls[i]).c_str());
    EngineReason problem = m_kind->RequestProblem(m_expectedSize);
    if (!problem.Empty()) {
        ENGINE_LOG("%s\n", problem.Text().c_str());
        Finish(EndWith(Outcome::CannotStart, problem));
        return;
    }
    EngineReason unheld = HoldTarget();
    if (!unheld.Empty()) {
        Finish(EndWith(Outcome::CannotStart, unheld));
        return;
    }
    Finish(RunPhases());
}

CSingleTask::Outcome CSingleTask::EndWith(Outcome outcome, const EngineReason& why)
{
    // Once a Downloading report may have been made, every ending is a
    // Stopped one (followed by Ended).
    if (m_reachedLoop &&
        (outcome == Outcome::StoppedEarly || outcome == Outcome::NoMirror || outcome == Outcome::CannotStart))
        outcome = Outcome::Stopped;
    if (m_reason.Empty())
        m_reason = why;
    return outcome;
}

EngineReason CSingleTask::HoldTarget()
{
    // The record must be possible before anything starts: a download that
    // could never be continued would only learn that when it is stopped.
    // Its long form holds any path and address; only a NUL inside one, or
    // texts of many megabytes, cannot be kept.
    ResumeRecord probe;
    probe.SetPath(m_targetPath);
    for (const std::string& url : m_urls)
        probe.AddEntry(ResumeEntry{0, 0, url});
    if (!probe.Fits()) {
        return EngineReason(Reason::CannotWrite,
                            "the name or an address cannot be kept in the resume record: " + m_targetPath);
    }
    std::string longest = ValidatorFilePath(m_targetPath) + ".tmp";
    size_t slash = longest.find_last_of("/\\");
    size_t nameLength = longest.size() - (slash == std::string::npos ? 0 : slash + 1);
    if (nameLength > kLongestFileName) {
        return EngineReason(Reason::CannotWrite,
                            "the name is too long for the download's own files: " + m_targetPath);
    }
    std::string dataPath = DataFilePath(m_targetPath);
    if (PathIsLink(dataPath)) {
        return EngineReason(Reason::CannotWrite, dataPath + " is a link");
    }
    MakeFoldersAbove(dataPath);
    bool busy = false;
    bool created = false;
    m_targetLock = OpenLockedFile(dataPath, busy, created);
    if (m_targetLock == kNoFile) {
        EngineReason why = busy ? EngineReason(Reason::TargetBusy, m_targetPath)
                                : WriteErrorReason(LastFileError(), dataPath);
        ENGINE_LOG("%s\n", why.Text().c_str());
        return why;
    }
    m_lockMadeDataFile = created;
    return EngineReason();
}

// Lets go of the lock and resets the handle, so a second call does nothing.
void CSingleTask::ReleaseTarget()
{
    if (m_targetLock == kNoFile)
        return;
    // A data file made only to hold the lock goes again; the lock is still
    // held while it goes, so nobody else can be using it.
    int64_t size = -1;
    // All three must hold: this task made the file, it is still empty, and no record lies beside
    // it. StartFresh clears the flag once the file belongs to a real download, which may itself be
    // zero bytes long.
    if (m_lockMadeDataFile && RegularFileSize(m_targetLock, size) && size == 0 &&
        !PathExists(RecordFilePath(m_targetPath)))
        RemoveFile(DataFilePath(m_targetPath));
    CloseFile(m_targetLock);
    m_targetLock = kNoFile;
}

CSingleTask::Outcome CSingleTask::RunPhases()
{
    for (;;) {
        Outcome outcome = WaitForMirror();
        if (outcome == Outcome::Proceed)
            outcome = StartOrResume();
        if (outcome == Outcome::Proceed)
            outcome = StatusLoop();
        outcome = WindDown(outcome);
        if (outcome != Outcome::Restart)
            return outcome;
        // The file on the server is another one now, or a mirror without
        // ranges must send it whole: begin again with fresh probes.
        CountEngineEvent(EngineCounter::Restarts);
        if (++m_restarts > kRestartLimit) {
            return EndWith(Outcome::Stopped, Reason::FileChanged);
        }
        {
            std::vector<std::unique_ptr<CSingleGetter>> ended;  // every thread is done (WindDown)
            std::lock_guard<std::mutex> guard(m_gettersLock);
            ended.swap(m_getters);
        }
        CloseDataFile();
        m_freshOnly = true;
        ENGINE_LOG("begin again from scratch (%d)\n", m_restarts);
    }
}

CSingleTask::Outcome CSingleTask::WaitForMirror()
{
    m_probe.SetExpectedSize(m_expectedSize);
    m_probe.SetTransport(m_transport);
    m_probe.Start(m_urls, m_resolveRedirects);
    for (MirrorRecord& mirror : m_probe.Mirrors())
        mirror.ignoresRanges = m_noRangeUrls.count(mirror.url) != 0;
    while (!m_stop && m_probe.IsRunning() && !HasMirrorToStart()) {
        m_probe.Poll(200);
        if (uint64_t asked = m_probe.TakeAskedWait())
            ReportAskedWait(asked);
    }
    if (m_stop)
        return EndWith(Outcome::StoppedEarly);
    if (!m_probe.Conflict().Empty())
        return EndWith(Outcome::NoMirror, m_probe.Conflict());
    DropWholeFileMirrors();
    if (m_probe.UsableCount() == 0) {
        EngineReason why = m_probe.FailureReason();
        return EndWith(Outcome::NoMirror, why.Empty() ? EngineReason(Reason::BadAnswer, "no mirror") : why);
    }
    m_totalSize = m_probe.TotalSize();
    return Outcome::Proceed;
}

CSingleTask::Outcome CSingleTask::StartOrResume()
{
    // Never write through a link placed at one of the task's own names.
    for (const std::string& path :
         {DataFilePath(m_targetPath), RecordFilePath(m_targetPath), ValidatorFilePath(m_targetPath),
          PieceFilePath(m_targetPath), RecordFilePath(m_targetPath) + ".tmp",
          ValidatorFilePath(m_targetPath) + ".tmp", PieceFilePath(m_targetPath) + ".tmp"}) {
        if (PathIsLink(path)) {
            ENGINE_LOG("%s is a link; refused\n", path.c_str());
            return EndWith(Outcome::CannotStart, EngineReason(Reason::CannotWrite, path + " is a link"));
        }
    }
    // Pieces verified earlier stay trusted only while every byte written
    // since was checked too: a run without checks drops their record.
    m_kind->Reset(m_totalSize);
    if (!m_kind->SavesPieces())
        RemoveFile(PieceFilePath(m_targetPath));
    bool resumed = false;
    if (!m_freshOnly && PathExists(DataFilePath(m_targetPath)) && PathExists(RecordFilePath(m_targetPath))) {
        ENGINE_LOG("进行续传下载!\n");
        resumed = ResumeFromRecord();
        // A stop while the pieces were checked again keeps the data file.
        if (!resumed && m_stop)
            return EndWith(Outcome::StoppedEarly);
        if (!resumed) {
            ENGINE_LOG("续传下载失败!\n");
            CountEngineEvent(EngineCounter::ResumesRefused);
        }
    }
    if (!resumed) {
        EngineReason unmade = StartFresh();
        if (!unmade.Empty())
            return EndWith(Outcome::CannotStart, unmade);
    }
    m_reachedLoop = true;
    // The first record is saved by the status loop: until then a data file
    // without a record simply starts afresh next time.
    if (!m_saver.Start(m_dataFile, RecordFilePath(m_targetPath),
                       m_kind->SavesPieces() ? PieceFilePath(m_targetPath) : std::string()))
        ENGINE_LOG("no saver thread: records are saved by the status loop\n");
    for (size_t i = 0; i < m_getters.size(); ++i)
        StartGetter(m_getters[i].get());
    return Outcome::Proceed;
}

bool CSingleTask::ResumeFromRecord()
{
    ResumeRecord record;
    int64_t total = m_totalSize;
    // Only a record of this very download, over a data file of the size the
    // mirrors report, may steer where bytes are written.
    if (!record.Load(RecordFilePath(m_targetPath)) ||
        !record.IsSaneFor(m_targetPath, total, m_kind->CountedBytes(total))) {
        ENGINE_LOG("the resume record is damaged or does not belong to %s\n", m_targetPath.c_str());
        return false;
    }
    int64_t dataSize = -1;
    if (!RegularFileSizeAt(DataFilePath(m_targetPath), dataSize) || dataSize != total) {
        ENGINE_LOG("the data file has not the size %lld\n", static_cast<long long>(total));
        return false;
    }
    // A mirror whose file has another validator than the interrupted run saw
    // holds another file: its bytes must not be mixed with the old ones.
    MirrorValidators saved;
    bool haveValidators = LoadValidators(ValidatorFilePath(m_targetPath), saved);
    // A record of some ranges never continues another download: its gaps
    // were never fetched.
    auto named = saved.find(kRangesKey);
    const std::string tag = m_kind->RecordTag();
    if (tag.empty() ? named != saved.end()
                    : !haveValidators || named == saved.end() || named->second != tag) {
        ENGINE_LOG("the resume record was made for other ranges of %s\n", m_targetPath.c_str());
        return false;
    }
    if (haveValidators) {
        for (const MirrorRecord& mirror : m_probe.Mirrors()) {
            // Stored without credentials; a record of an earlier version
            // may hold the address as it was.
            auto it = saved.find(StoredUrl(mirror.url));
            if (it == saved.end())
                it = saved.find(mirror.url);
            if (mirror.state == MirrorState::Usable && it != saved.end() && !mirror.validator.empty() &&
                it->second != mirror.validator) {
                ENGINE_LOG("the file on %s changed since the last run\n", ShownUrl(mirror.url).c_str());
                return false;
            }
        }
    }
    std::vector<ResumeEntry> left = record.Entries();
    if (!m_kind->KeepFromRecord(left, m_targetPath, m_stop))
        return false;
    if (!OpenDataFile())
        return false;
    std::vector<int> recorded;
    for (const ResumeEntry& entry : left)
        recorded.push_back(MirrorIndex(entry.url));
    for (const GetterPlan& plan : m_kind->ResumePlan(left, recorded, MirrorViews(), m_probe.Mirrors()))
        CreateGetter(plan.first, plan.last, m_probe.Mirrors()[plan.mirror].url, plan.parts);
    CountEngineEvent(EngineCounter::Resumes);
    return true;
}

EngineReason CSingleTask::StartFresh()
{
    ENGINE_LOG("进行全新下载!\n");
    std::string dataPath = DataFilePath(m_targetPath);
    // An old record must never outlive the data file it describes: it goes
    // first, so that an interruption at any point leaves no record over a
    // new, empty data file.
    RemoveFile(RecordFilePath(m_targetPath));
    RemoveFile(ValidatorFilePath(m_targetPath));
    RemoveFile(PieceFilePath(m_targetPath));
    m_kind->Reset(m_totalSize);
    FileError error = 0;
    if (!CreateSizedFile(dataPath, m_totalSize, &error, m_kind->SparseDataFile())) {
        ENGINE_LOG("创建文件 %s 失败! %s\n", dataPath.c_str(), FileErrorText(error).c_str());
        return WriteErrorReason(error, dataPath);
    }
    m_lockMadeDataFile = false;
    if (!OpenDataFile())
        return WriteErrorReason(LastFileError(), dataPath);
    MirrorValidators validators;
    std::vector<int> planned;
    for (size_t i = 0; i < m_probe.Mirrors().size(); ++i) {
        const MirrorRecord& mirror = m_probe.Mirrors()[i];
        if (mirror.state != MirrorState::Usable)
            continue;
        if (!mirror.validator.empty())
            validators[StoredUrl(mirror.url)] = mirror.validator;
        if (!mirror.ignoresRanges)
            planned.push_back(static_cast<int>(i));
    }
    const std::string tag = m_kind->RecordTag();
    if (!tag.empty())
        validators[kRangesKey] = tag;
    // With only mirrors that send whole files, the first of them takes the
    // one range from byte 0.
    if (planned.empty()) {
        for (size_t i = 0; i < m_probe.Mirrors().size() && planned.empty(); ++i)
            if (m_probe.Mirrors()[i].state == MirrorState::Usable)
                planned.push_back(static_cast<int>(i));
    }
    if (!StoreValidators(ValidatorFilePath(m_targetPath), validators))
        ENGINE_LOG("the validator file cannot be written\n");
    for (const GetterPlan& plan : m_kind->FreshPlan(m_totalSize.load(), planned))
        CreateGetter(plan.first, plan.last, m_probe.Mirrors()[plan.mirror].url, plan.parts);
    CountEngineEvent(EngineCounter::FreshStarts);
    return EngineReason();
}

// The parts that a successor takes over from `source` within [start, end]. For a getter of a whole
// file the list is empty, which CreateGetter does not use then.
ByteRanges CSingleTask::PartsFrom(const CSingleGetter& source, uint64_t start, uint64_t end) const
{
    return source.IsRanged() ? ClipRanges(source.GetParts(), start, end) : ByteRanges();
}

// Turns a split chosen in requested bytes back into a file position. `k` counts the requested
// bytes from `current` that stay before the split: with parts [0, 99] and [1000, 1099], current 50
// and k 60, the first part holds 50 of them, so the position is 1010 before snapping.
uint64_t CSingleTask::SplitInParts(const CSingleGetter& getter, uint64_t current, uint64_t k) const
{
    // Each part costs a request: a small one is not cut in two.
    constexpr uint64_t kWholePart = 256 * 1024;
    uint64_t at = NthRangeByte(getter.GetParts(), current, k);
    return SnapToRangeStart(getter.GetParts(), at, current, kWholePart);
}

// Rewrites a view so that it counts requested bytes in place of file positions. Parts [0, 99] and
// [1000, 1099] with current 50 leave 50 + 100 = 150 bytes, hence a view of 0 to 149. Otherwise the
// gap would make the range look far longer than it is.
void CSingleTask::CountInParts(CSingleGetter& getter, RangeView& view)
{
    if (!getter.IsRanged())
        return;
    uint64_t left = BytesWithin(getter.GetParts(), view.current, view.end);
    view.current = 0;
    // For left 0 the subtraction wraps to the largest value; the branch below replaces it at once.
    view.end = left - 1;  // left 0 gives an empty view: current past end
    if (left == 0) {
        view.current = 1;
        view.end = 0;
    }
}

void CSingleTask::CheckWrittenRanges(const std::vector<size_t>& indexes)
{
    m_kind->CheckWritten(indexes, *this);
}

void CSingleTask::StartPlannedGetter(const GetterPlan& plan)
{
    StartGetter(CreateGetter(plan.first, plan.last, m_probe.Mirrors()[plan.mirror].url, plan.parts));
    m_recordDirty = true;
}

// Opens the one handle that all getters share. With the file already open it does nothing, and
// after a failure the handle stays kNoFile, so the next call tries again.
bool CSingleTask::OpenDataFile()
{
    if (m_dataFile != kNoFile)
        return true;
    m_dataFile = OpenFileNoFollow(DataFilePath(m_targetPath), FileOpen::ReadWrite);
    return m_dataFile != kNoFile;
}

// Call this only when no getter thread can still write, since the getters were given this very
// handle.
void CSingleTask::CloseDataFile()
{
    if (m_dataFile != kNoFile)
        CloseFile(m_dataFile);
    m_dataFile = kNoFile;
}

void CSingleTask::NoteBadPiece(const CSingleGetter& getter)
{
    int index = getter.GetMirror();
    if (index < 0)
        return;
    m_kind->NoteBadPiece(getter.GetBadPiece(), index);
    NoteBadMirror(index);
}

void CSingleTask::NoteBadMirror(int index)
{
    if (index < 0 || static_cast<size_t>(index) >= m_probe.Mirrors().size())
        return;
    MirrorRecord& mirror = m_probe.Mirrors()[index];
    if (++m_badPieceCounts[index] < kBadPieceLimit || mirror.state != MirrorState::Usable)
        return;
    mirror.state = MirrorState::Unusable;
    mirror.reason = EngineReason(Reason::BadPieceMirror, ShownUrl(mirror.url));
    m_lastFailure = mirror.reason;
    ENGINE_LOG("%s is no longer used: %s\n", ShownUrl(mirror.url).c_str(), mirror.reason.Text().c_str());
    CountEngineEvent(EngineCounter::MirrorsDropped);
}

int CSingleTask::MirrorIndex(const std::string& url) const
{
    const std::vector<MirrorRecord>& mirrors = m_probe.Mirrors();
    for (size_t i = 0; i < mirrors.size(); ++i)
        if (mirrors[i].url == url)
            return static_cast<int>(i);
    // An address from the resume record, stored without credentials.
    for (size_t i = 0; i < mirrors.size(); ++i)
        if (StoredUrl(mirrors[i].url) == url)
            return static_cast<int>(i);
    return -1;
}

CSingleGetter* CSingleTask::CreateGetter(uint64_t start, uint64_t end, const std::string& url,
                                         const ByteRanges& parts)
{
    OpenDataFile();
    GetterSetup setup;
    setup.dataFile = m_dataFile;
    setup.url = url;
    setup.totalSize = m_totalSize;
    int64_t working = 1;
    for (const auto& other : m_getters)
        working += other->GetStatus() == GetterStatus::Ready ? 1 : 0;
    const int64_t limit = m_speedLimit.load();
    setup.speedLimit = limit > 0 ? std::max<int64_t>(1, limit / working) : 0;
    setup.transport = m_transport;
    setup.mirror = MirrorIndex(url);
    m_kind->SetUpGetter(setup, start, parts);
    if (setup.mirror >= 0)
        setup.validator = m_probe.Mirrors()[setup.mirror].validator;
    auto getter = std::make_unique<CSingleGetter>(*this);
    getter->Create(start, end, setup);
    CSingleGetter* raw = getter.get();
    std::lock_guard<std::mutex> guard(m_gettersLock);
    m_getters.push_back(std::move(getter));
    return raw;
}

void CSingleTask::StartGetter(CSingleGetter* getter)
{
    getter->MarkStarted();
    // One more connection: the others give up part of their shares now, so
    // that together they stay within the limit.
    ShareSpeedLimit();
    StartWorker(getter, MSG_RUN_GETTER);
    // A stop that arrived while this getter was being made still reaches it.
    if (m_stop)
        getter->RequestStop();
}

void CSingleTask::SetSpeedLimit(int64_t bytesPerSecond)
{
    m_speedLimit = std::max<int64_t>(0, bytesPerSecond);
    m_limitChanged = true;
    WakeStatusLoop();
}

void CSingleTask::WakeStatusLoop()
{
    {
        // Setting the flag under the lock closes the gap between the loop's test and its sleep; a
        // wake in that moment would otherwise be lost.
        std::lock_guard<std::mutex> guard(m_wakeLock);
        m_wakePending = true;
    }
    m_wake.notify_all();
}

// Sleeps until the tick or a wake, whichever comes first. A wake that came before the call ends it
// at once.
void CSingleTask::WaitForWake(uint32_t untilTick)
{
    uint32_t now = GetTickCount();
    // A tick already reached gives no wait; subtracting it without this test would wrap to a very
    // long one.
    uint32_t waitMs = TickReached(now, untilTick) ? 0 : TickElapsed(untilTick, now);
    std::unique_lock<std::mutex> lock(m_wakeLock);
    m_wake.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return m_wakePending; });
    // Cleared while the lock is held, so several wakes fold into one pass, and one that arrives
    // later is kept for the next wait.
    m_wakePending = false;
}

uint32_t CSingleTask::NextWakeTick(uint32_t now, uint32_t nextPass)
{
    uint32_t until = nextPass;
    auto earlier = [&until](uint32_t tick) {
        if (static_cast<int32_t>(tick - until) < 0)
            until = tick;
    };
    for (const MirrorRecord& mirror : m_probe.Mirrors())
        if (mirror.health.cooling)
            earlier(mirror.health.coolUntilTick);
    if (m_recordDirty)
        earlier(m_lastSaveTick + kRecordPeriodMs);
    // Probes still running are driven a few times a second.
    if (m_probe.IsRunning())
        earlier(now + 100);
    int64_t kindWork = m_kind->WakeInMs();
    if (kindWork >= 0)
        earlier(now + static_cast<uint32_t>(kindWork));
    return until;
}

CSingleTask::Outcome CSingleTask::StatusLoop()
{
    uint32_t period = GetEngineSettings().statusPeriodMs;
    uint32_t nextPass = GetTickCount() + period;
    m_lastSaveTick = GetTickCount();
    m_arrivals.clear();
    m_arrivals.push_back({GetTickCount(), m_arrived.load()});
    int finishedBefore = 0;
    bool allFetched = false;
    uint32_t allFetchedTick = 0;
    for (;;) {
        if (IsAllFinished() && !m_kind->WorkPending() && !allFetched) {
            allFetched = true;
            allFetchedTick = GetTickCount();
        }
        // Without a size from the caller or piece hashes, only the mirrors
        // tell which file is the right one: a file fetched from the fastest
        // is not handed over while another has yet to answer its probe (and
        // may say that it holds another file: the probe's conflict then ends
        // the task), for at most a probe's time. A busy mirror that waits to
        // be asked again has answered, and holds up nobody.
        bool awaitingMirrors =
            allFetched && m_expectedSize < 0 && !m_kind->ProvesContent() && m_probe.IsAsking() &&
            TickElapsed(GetTickCount(), allFetchedTick) < GetEngineSettings().probeTimeoutMs;
        if (allFetched && !awaitingMirrors) {
            EngineReason unfinished = m_kind->Unfinished();
            if (!unfinished.Empty())
                return EndWith(Outcome::Stopped, unfinished);
            return EndWith(Outcome::Completed);
        }
        // The end of every range is saved at once.
        int finished = static_cast<int>(m_getters.size()) - GetUnfinishedCount();
        if (finished != finishedBefore)
            m_recordDirty = true;
        finishedBefore = finished;
        if (m_stop)
            return EndWith(Outcome::Stopped);
        NoteRangeSupport();
        Outcome outcome = NoteFailures();
        if (m_askedWaitToReport != 0) {
            ReportAskedWait(m_askedWaitToReport);
            m_askedWaitToReport = 0;
        }
        if (outcome == Outcome::Proceed)
            outcome = JudgeDisagreeingMirrors();
        if (outcome != Outcome::Proceed)
            return outcome;
        for (int mirror : m_probe.Poll(0))
            OptimizeUseSpecialURL(mirror);
        if (uint64_t asked = m_probe.TakeAskedWait())
            ReportAskedWait(asked);
        if (!m_probe.Conflict().Empty())
            return EndWith(Outcome::Stopped, m_probe.Conflict());
        outcome = RetryFailedRanges();
        if (outcome == Outcome::Proceed) {
            EngineReason why = m_kind->Pass(*this);
            if (!why.Empty())
                outcome = EndWith(Outcome::Stopped, why);
        }
        if (outcome != Outcome::Proceed)
            return outcome;
        if (NoMirrorLeft())
            return EndWith(Outcome::Stopped,
                           m_lastFailure.Empty() ? EngineReason(Reason::BadAnswer) : m_lastFailure);
        // A new limit reaches the connections now, not at the next pass.
        if (m_limitChanged.exchange(false))
            ShareSpeedLimit();
        uint32_t now = GetTickCount();
        if (m_recordDirty || TickElapsed(now, m_lastSaveTick) >= kRecordPeriodMs) {
            if (m_recordDirty || HasTransferringGetter())
                SaveResumeRecord();
        }
        if (TickReached(now, nextPass)) {
            nextPass = now + period;
            TryOptimize();
            ShareSpeedLimit();
            LogPass();
            FillProgress(Downloading);
            // Nothing arrives while the mirrors wait as they asked: the
            // report says why, rather than a silent 0.0%.
            if (!HasTransferringGetter()) {
                uint64_t waitLeft = AskedWaitLeftMs();
                if (waitLeft != 0)
                    m_progress.SetReason(AskedWaitReason(waitLeft));
            }
            Report();
        }
        WaitForWake(NextWakeTick(GetTickCount(), nextPass));
    }
}

void CSingleTask::NoteRangeSupport()
{
    // A 200 answer to a range request means the mirror serves only whole files.
    for (const auto& getter : m_getters) {
        int index = getter->GetMirror();
        bool whole =
            getter->GetAnswer() == GetterAnswer::Whole || (getter->GetStatus() == GetterStatus::NeedRetry &&
                                                           getter->GetFailure() == GetterFailure::NoRanges);
        // Each mirror is marked once; a getter without a known mirror has nothing to mark.
        if (index < 0 || !whole || m_probe.Mirrors()[index].ignoresRanges)
            continue;
        MirrorRecord& mirror = m_probe.Mirrors()[index];
        mirror.ignoresRanges = true;
        // Kept outside the mirror list so that WaitForMirror can apply it again after a restart.
        m_noRangeUrls.insert(getter->GetURL());
        ENGINE_LOG("%s ignores ranges\n", ShownUrl(getter->GetURL()).c_str());
    }
    DropWholeFileMirrors();
}

bool CSingleTask::HasMirrorToStart() const
{
    for (const MirrorRecord& mirror : m_probe.Mirrors())
        if (mirror.state == MirrorState::Usable && !(m_kind->NeedsRanges() && mirror.ignoresRanges))
            return true;
    return false;
}

void CSingleTask::DropWholeFileMirrors()
{
    if (!m_kind->NeedsRanges())
        return;
    for (MirrorRecord& mirror : m_probe.Mirrors()) {
        if (!mirror.ignoresRanges || mirror.state != MirrorState::Usable)
            continue;
        mirror.state = MirrorState::Unusable;
        mirror.reason = EngineReason(Reason::BadAnswer, "no ranges from " + ShownUrl(mirror.url));
        m_lastFailure = mirror.reason;
        ENGINE_LOG("%s is not used: it sends only the whole file\n", ShownUrl(mirror.url).c_str());
        CountEngineEvent(EngineCounter::MirrorsDropped);
    }
}

CSingleTask::Outcome CSingleTask::NoteFailures()
{
    uint32_t now = GetTickCount();
    std::vector<MirrorRecord>& mirrors = m_probe.Mirrors();
    for (const auto& getter : m_getters) {
        if (getter->ReachedFloorSpeed() && !getter->floorSpeedNoted && getter->GetMirror() >= 0) {
            getter->floorSpeedNoted = true;
            mirrors[getter->GetMirror()].health.slowEnds = 0;
        }
        if (getter->GetStatus() != GetterStatus::NeedRetry || getter->failureNoted)
            continue;
        getter->failureNoted = true;
        m_recordDirty = true;
        EngineReason reason = getter->GetReason();
        m_lastFailure = reason;
        GetterFailure failure = getter->GetFailure();
        if (failure == GetterFailure::CannotWrite || failure == GetterFailure::NoSpace) {
            return EndWith(Outcome::Stopped, reason);
        }
        if (failure == GetterFailure::FileChanged) {
            m_dataFileChanged = true;
            return EndWith(Outcome::Stopped,
                           EngineReason(Reason::DataFileChanged, DataFilePath(m_targetPath)));
        }
        int index = getter->GetMirror();
        if (failure == GetterFailure::Changed) {
            ENGINE_LOG("%s: the file changed\n", ShownUrl(getter->GetURL()).c_str());
            if (index < 0)
                return Outcome::Restart;
            mirrors[index].disagrees = true;  // JudgeDisagreeingMirrors decides
            continue;
        }
        if (index < 0)
            continue;
        if (failure == GetterFailure::NoRanges)
            continue;  // noted by NoteRangeSupport
        if (failure == GetterFailure::BadPiece) {
            NoteBadPiece(*getter);
            continue;
        }
        MirrorRecord& mirror = mirrors[index];
        if (failure == GetterFailure::CannotResume) {
            if (mirror.state == MirrorState::Usable)
                CountEngineEvent(EngineCounter::MirrorsDropped);
            mirror.state = MirrorState::Unusable;
            mirror.reason = reason;
            continue;
        }
        long code = getter->GetAnswerCode();
        bool expired = failure == GetterFailure::HttpStatus &&
                       (code == 401 || code == 403 || code == 404 || code == 410);
        // A resolved address (a signed one from a redirect) may expire: the
        // address the caller gave is asked again before the mirror is blamed.
        if (expired && m_resolveRedirects && mirror.mayResolveAgain && mirror.url != mirror.givenUrl &&
            getter->GetURL() == mirror.url && mirror.state == MirrorState::Usable) {
            ENGINE_LOG("%s refused (%ld): resolving %s again\n", ShownUrl(mirror.url).c_str(), code,
                       ShownUrl(mirror.givenUrl).c_str());
            mirror.mayResolveAgain = false;
            m_probe.ResolveAgain(index);
            continue;
        }
        bool permanent = failure == GetterFailure::HttpStatus && IsPermanentStatus(code);
        // A wait the mirror asks for is waited up to a limit; asked by
        // connections that fail together (one back-off), it counts once.
        int64_t asked = getter->GetRetryAfterMs();
        if (asked > 0 && !IsCooling(mirror.health, now)) {
            if (!GrantAskedWait(mirror.health, asked)) {
                if (mirror.state == MirrorState::Usable) {
                    mirror.reason = EngineReason(
                        reason.code, reason.detail + " asks to wait " +
                                         std::to_string(WaitSeconds(static_cast<uint64_t>(asked))) + " s");
                    ENGINE_LOG("%s is no longer used: %s\n", ShownUrl(mirror.url).c_str(),
                               mirror.reason.Text().c_str());
                    mirror.state = MirrorState::Unusable;
                    CountEngineEvent(EngineCounter::MirrorsDropped);
                }
                m_lastFailure = mirror.reason;
                continue;
            }
            m_askedWaitToReport = std::max<uint64_t>(m_askedWaitToReport, static_cast<uint64_t>(asked));
        }
        // Counted before NoteMirrorFailure starts the back-off. Only a
        // connection that brought bytes: a silent one counts as a failure
        // without data, which the back-off ends with its own reason. And
        // only while the mirror's other connections together stay below the
        // floor too: on a slow line each of many connections may be slower
        // than the floor, the mirror is not.
        if (getter->EndedTooSlow() && getter->DeliveredData() && MirrorSpeed(index) < FloorSpeed() &&
            NoteSlowEnd(mirror.health, now) && mirror.state == MirrorState::Usable) {
            mirror.reason = EngineReason(Reason::TooSlow, ShownUrl(mirror.url));
            ENGINE_LOG("%s is no longer used: %s\n", ShownUrl(mirror.url).c_str(),
                       mirror.reason.Text().c_str());
            mirror.state = MirrorState::Unusable;
            CountEngineEvent(EngineCounter::MirrorsDropped);
        }
        if (mirror.state == MirrorState::Unusable && mirror.reason.code == Reason::TooSlow) {
            m_lastFailure = mirror.reason;  // rather than the timed-out connection's
            continue;
        }
        if (NoteMirrorFailure(mirror.health, permanent, getter->DeliveredData(), now,
                              GetEngineSettings().retryBackoffMs, getter->GetRetryAfterMs(),
                              RandomJitter()) &&
            mirror.state == MirrorState::Usable) {
            ENGINE_LOG("%s is no longer used: %s\n", ShownUrl(mirror.url).c_str(), reason.Text().c_str());
            mirror.state = MirrorState::Unusable;
            mirror.reason = reason;
            CountEngineEvent(EngineCounter::MirrorsDropped);
        }
    }
    return Outcome::Proceed;
}

CSingleTask::Outcome CSingleTask::JudgeDisagreeingMirrors()
{
    std::vector<MirrorRecord>& mirrors = m_probe.Mirrors();
    for (const auto& getter : m_getters) {
        int index = getter->GetMirror();
        GetterAnswer answer = getter->GetAnswer();
        // A whole file refused for a later range still had the probed length.
        bool matched = answer == GetterAnswer::Partial || answer == GetterAnswer::Whole ||
                       (getter->GetStatus() == GetterStatus::NeedRetry &&
                        getter->GetFailure() == GetterFailure::NoRanges);
        if (index >= 0 && matched) {
            mirrors[index].agrees = true;
            if (getter->GetURL() == mirrors[index].url)
                mirrors[index].mayResolveAgain = true;
        }
    }
    std::vector<AgreementView> views;
    for (const MirrorRecord& mirror : mirrors) {
        AgreementView view;
        view.usable = mirror.state == MirrorState::Usable && !mirror.disagrees;
        view.probing = mirror.state == MirrorState::Unchecked && m_probe.IsRunning();
        view.agrees = mirror.agrees;
        view.disagrees = mirror.disagrees;
        views.push_back(view);
    }
    switch (JudgeChangedAnswers(views)) {
    case ChangedAnswerChoice::DropMirrors:
        for (MirrorRecord& mirror : mirrors) {
            if (!mirror.disagrees)
                continue;
            ENGINE_LOG("%s is no longer used: it holds another file than the other mirrors\n",
                       ShownUrl(mirror.url).c_str());
            mirror.disagrees = false;
            if (mirror.state == MirrorState::Usable)
                CountEngineEvent(EngineCounter::MirrorsDropped);
            mirror.state = MirrorState::Unusable;
            mirror.reason = Reason::FileChanged;
        }
        return Outcome::Proceed;
    case ChangedAnswerChoice::FileChanged:
        return Outcome::Restart;
    case ChangedAnswerChoice::None:
    case ChangedAnswerChoice::AwaitAnswer:
        break;
    }
    return Outcome::Proceed;
}

std::vector<MirrorView> CSingleTask::MirrorViews()
{
    uint32_t now = GetTickCount();
    std::vector<MirrorView> views;
    for (MirrorRecord& mirror : m_probe.Mirrors()) {
        MirrorView view;
        view.usable = mirror.state == MirrorState::Usable && !mirror.disagrees &&
                      !(m_kind->NeedsRanges() && mirror.ignoresRanges);
        view.ignoresRanges = mirror.ignoresRanges;
        view.coolingDown = IsCooling(mirror.health, now);
        views.push_back(view);
    }
    for (const auto& getter : m_getters)
        if (getter->GetMirror() >= 0 && getter->GetStatus() == GetterStatus::Ready) {
            views[getter->GetMirror()].speed += getter->GetSpeed();
            ++views[getter->GetMirror()].connections;
        }
    return views;
}

CSingleTask::Outcome CSingleTask::RetryFailedRanges()
{
    if (m_stop)
        return Outcome::Proceed;
    std::vector<MirrorView> views = MirrorViews();
    // Only the getters of this pass whose failure is counted: a getter made
    // below, or one that failed after NoteFailures looked, waits for the next
    // pass, so that every failure starts its mirror's back-off before the
    // range is tried again (a server that went away refuses at once).
    const size_t count = m_getters.size();
    for (size_t i = 0; i < count; ++i) {
        CSingleGetter* failed = m_getters[i].get();
        if (failed->GetStatus() != GetterStatus::NeedRetry || !failed->failureNoted)
            continue;
        uint64_t current, end;
        failed->GetRange(current, end);
        std::vector<MirrorView> choices = views;
        EngineReason never = m_kind->ChooseRetry(current, choices, m_probe.IsRunning());
        if (!never.Empty())
            return EndWith(Outcome::Stopped, never);
        int mirror = ChooseMirror(choices, current, failed->GetMirror());
        if (mirror < 0) {
            // Only a mirror without ranges is left for a later range: such a
            // mirror can only send the file whole from byte 0.
            bool onlyWhole = false;
            for (const MirrorView& view : choices)
                onlyWhole = onlyWhole || (view.usable && view.ignoresRanges);
            if (onlyWhole && !AnyMirrorCanServe(choices, current) && !m_probe.IsRunning())
                return Outcome::Restart;
            continue;
        }
        ENGINE_LOG("retry [%lld, %lld] on %s\n", AsLL(current), AsLL(end),
                   ShownUrl(m_probe.Mirrors()[mirror].url).c_str());
        failed->Abandon();
        failed->SetStatus(GetterStatus::Finished);
        CountEngineEvent(EngineCounter::Retries);
        StartGetter(
            CreateGetter(current, end, m_probe.Mirrors()[mirror].url, PartsFrom(*failed, current, end)));
        m_recordDirty = true;
    }
    return Outcome::Proceed;
}

// True only if some range waits for a retry, no getter is at work, no probe runs and no mirror is
// usable. Requiring a waiting range keeps a finished download from counting as failed.
bool CSingleTask::NoMirrorLeft()
{
    bool waiting = false;
    for (const auto& getter : m_getters) {
        GetterStatus s = getter->GetStatus();
        if (s == GetterStatus::Ready || s == GetterStatus::NeedStop)
            return false;  // still at work
        waiting = waiting || s == GetterStatus::NeedRetry;
    }
    if (!waiting || m_probe.IsRunning())
        return false;
    for (const MirrorRecord& mirror : m_probe.Mirrors())
        if (mirror.state == MirrorState::Usable)
            return false;  // usable now or after its back-off
    return true;
}

// Opens at most one more connection for each periodic pass. Moving the tail of a slow range comes
// first; otherwise a range is split for the mirror chosen next.
void CSingleTask::TryOptimize()
{
    if (m_stop || m_getters.empty() || GetUnfinishedCount() >= kGetterCap)
        return;
    if (MoveLaggingRange())
        return;  // this pass's new connection
    std::vector<MirrorView> views = MirrorViews();
    // Asks for a start past byte 0, because a split always makes a later range. If no mirror fits,
    // the index is negative and the call returns at once.
    OptimizeUseSpecialURL(ChooseMirror(views, 1, -1));
}

bool CSingleTask::MoveLaggingRange()
{
    std::vector<MirrorView> views = MirrorViews();
    uint32_t now = GetTickCount();
    uint32_t settle = GetEngineSettings().settleMs;
    std::vector<RangeView> ranges;
    std::vector<int> rangeMirrors;
    for (const auto& getter : m_getters) {
        int mirror = getter->GetMirror();
        if (mirror >= 0)
            views[mirror].deliveredRate = std::max(views[mirror].deliveredRate, getter->GetDeliveredRate());
    }
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    for (const auto& getter : m_getters) {
        RangeView view;
        getter->GetRange(view.current, view.end);
        spans.emplace_back(view.current, view.end);
        CountInParts(*getter, view);
        view.speed = getter->GetSpeed();
        view.finished = getter->GetStatus() != GetterStatus::Ready;
        // A speed is known once the connection has run a second.
        uint32_t started = getter->GetStartTick();
        view.settled = TickElapsed(now, getter->GetRangeTick()) > settle && started != 0 &&
                       TickElapsed(now, started) >= 1000;
        view.answered = getter->GetAnswer() != GetterAnswer::Pending;
        ranges.push_back(view);
        rangeMirrors.push_back(getter->GetMirror());
    }
    LagChoice choice = ChooseLaggingRange(ranges, rangeMirrors, views);
    if (choice.index < 0)
        return false;
    CSingleGetter* lagging = m_getters[choice.index].get();
    uint64_t current = spans[choice.index].first;
    uint64_t end = spans[choice.index].second;
    if (lagging->IsRanged())
        choice.newStart = SplitInParts(*lagging, current, choice.newStart - ranges[choice.index].current);
    choice.mirror = m_kind->SourceAt(choice.newStart, choice.mirror, m_probe.Mirrors());
    if (!m_kind->AlignSplit(current, end, choice.newStart) ||
        !m_kind->MaySend(choice.mirror, choice.newStart, m_probe.Mirrors()) ||
        !lagging->SplitAt(choice.newStart))
        return false;
    const std::string& url = m_probe.Mirrors()[choice.mirror].url;
    ENGINE_LOG("lagging [%lld, %lld] at %.0f B/s: [%lld, %lld] moves to %s\n", AsLL(current), AsLL(end),
               ranges[choice.index].speed, AsLL(choice.newStart), AsLL(end), ShownUrl(url).c_str());
    CountEngineEvent(EngineCounter::Splits);
    StartGetter(CreateGetter(choice.newStart, end, url, PartsFrom(*lagging, choice.newStart, end)));
    m_recordDirty = true;
    return true;
}

void CSingleTask::ShareSpeedLimit()
{
    // One budget for the task: the connections at work share it evenly. No
    // limit is shared out too, so that a limit lifted mid-download is lifted
    // on every connection.
    const int64_t limit = m_speedLimit.load();
    int64_t working = 0;
    for (const auto& getter : m_getters)
        working += getter->GetStatus() == GetterStatus::Ready ? 1 : 0;
    int64_t share = limit <= 0 ? 0 : std::max<int64_t>(1, limit / std::max<int64_t>(1, working));
    for (const auto& getter : m_getters)
        getter->SetSpeedLimit(share);
}

void CSingleTask::OptimizeUseSpecialURL(int mirror)
{
    if (mirror < 0 || m_getters.empty() || m_stop || GetUnfinishedCount() >= kGetterCap)
        return;
    const MirrorRecord& record = m_probe.Mirrors()[mirror];
    if (record.ignoresRanges || record.state != MirrorState::Usable || record.disagrees)
        return;  // a later range could only fail there
    uint32_t now = GetTickCount();
    uint32_t settle = GetEngineSettings().settleMs;
    std::vector<RangeView> ranges;
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    for (const auto& getter : m_getters) {
        RangeView view;
        getter->GetRange(view.current, view.end);
        spans.emplace_back(view.current, view.end);
        CountInParts(*getter, view);
        view.speed = getter->GetSpeed();
        view.finished = getter->GetStatus() != GetterStatus::Ready;
        view.settled = TickElapsed(now, getter->GetRangeTick()) > settle;
        view.answered = getter->GetAnswer() != GetterAnswer::Pending;
        ranges.push_back(view);
    }
    SplitChoice choice = ChooseSplit(ranges, m_probe.Mirrors().size() == 1);
    if (choice.index < 0)
        return;
    CSingleGetter* chosen = m_getters[choice.index].get();
    uint64_t current = spans[choice.index].first;
    uint64_t end = spans[choice.index].second;
    if (chosen->IsRanged())
        choice.newStart = SplitInParts(*chosen, current, choice.newStart - ranges[choice.index].current);
    if (!m_kind->AlignSplit(current, end, choice.newStart) ||
        !m_kind->MaySend(mirror, choice.newStart, m_probe.Mirrors()) || !chosen->SplitAt(choice.newStart))
        return;
    ENGINE_LOG("[%lld, %lld] -> [%lld, %lld] + [%lld, %lld] on %s\n", AsLL(current), AsLL(end), AsLL(current),
               AsLL(choice.newStart - 1), AsLL(choice.newStart), AsLL(end), ShownUrl(record.url).c_str());
    CountEngineEvent(EngineCounter::Splits);
    StartGetter(CreateGetter(choice.newStart, end, record.url, PartsFrom(*chosen, choice.newStart, end)));
    m_recordDirty = true;
}

CSingleTask::Outcome CSingleTask::WindDown(Outcome outcome)
{
    m_probe.Cancel();
    // From here on records are saved here, and only when the task stops.
    m_saver.Cancel();
    {
        std::lock_guard<std::mutex> guard(m_gettersLock);
        for (const auto& getter : m_getters)
            getter->RequestStop();
    }
    for (;;) {
        bool busy = false;
        for (const auto& getter : m_getters)
            busy = busy || !getter->IsThreadDone();
        if (!busy)
            break;
        WaitForWake(GetTickCount() + 50);
    }
    if (outcome == Outcome::Restart || m_dataFileChanged) {
        RemoveFile(RecordFilePath(m_targetPath));
        RemoveFile(ValidatorFilePath(m_targetPath));
        RemoveFile(PieceFilePath(m_targetPath));
        return outcome;
    }
    if (outcome == Outcome::Completed) {
        EngineReason unfinished = FinishDownload();
        return unfinished.Empty() ? outcome : EndWith(Outcome::Stopped, unfinished);
    }
    if (m_reachedLoop && m_dataFile != kNoFile)
        SaveResumeRecord();
    return outcome;
}

void CSingleTask::Finish(Outcome outcome)
{
    ENGINE_LOG("ended (%d) %s\n", static_cast<int>(outcome), m_reason.Text().c_str());
    m_probe.Cancel();
    // Every getter thread has ended (WindDown): the files can be let go
    // before the caller hears the outcome, so that it may start again at once.
    CloseDataFile();
    ReleaseTarget();
    switch (outcome) {
    case Outcome::StoppedEarly:
    case Outcome::NoMirror:
    case Outcome::CannotStart:
        ReleaseGetters();
        m_progress = DownloadProgress{};
        m_progress.status = outcome == Outcome::StoppedEarly ? Stopped : Failed;
        m_progress.totalSize = outcome == Outcome::CannotStart ? m_totalSize.load() : -1;
        if (outcome == Outcome::StoppedEarly)
            m_progress.totalSize = 0;
        m_progress.SetReason(m_reason);
        Report();
        return;
    default:
        break;
    }
    TaskStatus status = outcome == Outcome::Completed ? Completed : Stopped;
    FillProgress(status);
    if (status == Stopped)
        m_progress.SetReason(m_reason);
    Report();
    ReleaseGetters();
    m_progress = DownloadProgress{};
    m_progress.status = Ended;
    Report();
}

// May be called from another thread and does not wait for the end. It asks each getter to stop and
// then wakes both places where the task thread may sleep: the probe's poll and the status loop.
void CSingleTask::Stop()
{
    if (m_done)
        return;
    // The flag first: a getter the task thread adds from now on sees it.
    m_stop = true;
    {
        std::lock_guard<std::mutex> guard(m_gettersLock);
        for (const auto& getter : m_getters)
            getter->RequestStop();
    }
    m_probe.Wakeup();
    WakeStatusLoop();
}

// Stops and destroys all getters, waiting until their threads have ended. It works once: m_done
// makes later calls, and later calls of Stop, return at once.
void CSingleTask::ReleaseGetters()
{
    if (m_done)
        return;
    // Getters still at work are asked to stop, so that the wait below ends.
    {
        std::lock_guard<std::mutex> guard(m_gettersLock);
        for (const auto& getter : m_getters)
            getter->RequestStop();
    }
    for (;;) {
        bool busy = false;
        for (const auto& getter : m_getters)
            busy = busy || getter->IsActive() || !getter->IsThreadDone();
        if (!busy)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Emptied outside the lock, which is held just for the swap, so destroying the getters does
    // not hold up a Stop.
    std::vector<std::unique_ptr<CSingleGetter>> released;
    {
        std::lock_guard<std::mutex> guard(m_gettersLock);
        released.swap(m_getters);
    }
    released.clear();
    m_done = true;
}

bool CSingleTask::SaveResumeRecord()
{
    int64_t total = m_totalSize.load();
    std::vector<ResumeEntry> entries;
    uint64_t left = 0;
    for (const auto& getter : m_getters) {
        uint64_t pos, end;
        getter->GetRange(pos, end);
        if (getter->IsAbandoned() || pos > end)
            continue;
        if (getter->IsRanged()) {
            for (const auto& part : ClipRanges(getter->GetParts(), pos, end)) {
                entries.push_back(ResumeEntry{static_cast<int64_t>(part.first),
                                              static_cast<int64_t>(part.second),
                                              StoredUrl(getter->GetURL())});
                left += part.second - part.first + 1;
            }
            continue;
        }
        entries.push_back(
            ResumeEntry{static_cast<int64_t>(pos), static_cast<int64_t>(end), StoredUrl(getter->GetURL())});
        left += end - pos + 1;
    }
    total = m_kind->CountedBytes(total);
    std::sort(entries.begin(), entries.end(),
              [](const ResumeEntry& a, const ResumeEntry& b) { return a.start < b.start; });
    ResumeRecord record;
    record.SetPath(m_targetPath);
    record.SetSizes(total - static_cast<int64_t>(left), m_totalSize.load());
    for (const ResumeEntry& entry : entries)
        record.AddEntry(entry);
    m_recordDirty = false;
    m_lastSaveTick = GetTickCount();
    std::string recordPath = RecordFilePath(m_targetPath);
    if (!record.Fits()) {
        // Cut texts could point a later resume at another file or mirror.
        if (!m_recordRefused)
            ENGINE_LOG("path or URL cannot be kept in the resume record, this download cannot be resumed\n");
        m_recordRefused = true;
        RemoveFile(recordPath);
        return false;
    }
    std::string pieces = m_kind->PiecesToSave();
    if (m_saver.IsRunning()) {
        m_saver.Submit(record.Serialize(), pieces);
        return true;
    }
    // The positions above describe bytes already written; they reach the
    // disk before the record that lists them as done.
    if (m_dataFile != kNoFile)
        SyncFileData(m_dataFile);
    if (!pieces.empty() && !ReplaceFileAtomically(PieceFilePath(m_targetPath), pieces))
        return false;
    if (!record.Store(recordPath))
        return false;
    CountEngineEvent(EngineCounter::RecordSaves);
    return true;
}

EngineReason CSingleTask::FinishDownload()
{
    // No sync here: the rename must follow the last byte at once, and the
    // file is verified before it is used.
    // The record and the validator go while the lock still keeps every
    // other download away: once the data file has its final name, a new
    // download may already be making its own under the old names.
    std::string dataPath = DataFilePath(m_targetPath);
    // A link put in the data file's place meanwhile leads to a file that got
    // none of these bytes: it never becomes the target.
    if (PathIsLink(dataPath)) {
        ENGINE_LOG("%s became a link; not renamed\n", dataPath.c_str());
        return EngineReason(Reason::CannotWrite, dataPath + " is a link");
    }
    // Right before the rename, the name must still lead to the file these
    // bytes went into, at its full size: another program may have put a
    // file of its own there, or truncated this one after the last write.
    int64_t onDisk = -1;
    if (m_dataFile != kNoFile &&
        (!PathNamesFile(dataPath, m_dataFile) || !RegularFileSize(m_dataFile, onDisk) ||
         (m_totalSize.load() >= 0 && onDisk != m_totalSize.load()))) {
        ENGINE_LOG("%s is not the file written (%lld bytes); not renamed\n", dataPath.c_str(), AsLL(onDisk));
        m_dataFileChanged = true;
        RemoveFile(RecordFilePath(m_targetPath));
        RemoveFile(ValidatorFilePath(m_targetPath));
        RemoveFile(PieceFilePath(m_targetPath));
        return EngineReason(Reason::DataFileChanged, dataPath);
    }
    RemoveFile(RecordFilePath(m_targetPath));
    RemoveFile(ValidatorFilePath(m_targetPath));
    RemoveFile(PieceFilePath(m_targetPath));
    if (!ReplaceFileWith(dataPath, m_targetPath)) {
        FileError error = LastFileError();
        ENGINE_LOG("rename %s to %s failed: %s\n", dataPath.c_str(), m_targetPath.c_str(),
                   FileErrorText(error).c_str());
        SaveResumeRecord();  // the bytes are all there: a later run only renames
        return WriteErrorReason(error, m_targetPath);
    }
    return EngineReason();
}

double CSingleTask::GetTotalSpeed()
{
    double total = 0;
    for (const auto& getter : m_getters)
        if (getter->GetStatus() == GetterStatus::Ready)
            total += getter->GetSpeed();
    return total;
}

uint64_t CSingleTask::GetTotalLeftSize()
{
    uint64_t total = 0;
    for (const auto& getter : m_getters)
        total += getter->GetLeftSize();
    return total;
}

// True for an empty list as well, so a plan that made no getters can complete.
bool CSingleTask::IsAllFinished() const
{
    for (const auto& getter : m_getters)
        if (!getter->IsFinished())
            return false;
    return true;
}

bool CSingleTask::HasTransferringGetter() const
{
    for (const auto& getter : m_getters)
        if (getter->GetStatus() == GetterStatus::Ready)
            return true;
    return false;
}

// Getters replaced by a retry are set to Finished, so they do not count towards the cap on
// connections.
int CSingleTask::GetUnfinishedCount() const
{
    int count = 0;
    for (const auto& getter : m_getters)
        if (!getter->IsFinished())
            ++count;
    return count;
}

void CSingleTask::LogPass()
{
    for (const auto& getter : m_getters) {
        uint64_t pos, end;
        getter->GetRange(pos, end);
        ENGINE_LOG("(%s) %.1f KiB/s range[%lld, %lld] status(%d)\n", ShownUrl(getter->GetURL()).c_str(),
                   getter->GetSpeed() / 1024, AsLL(pos), AsLL(end), static_cast<int>(getter->GetStatus()));
    }
}

double CSingleTask::MirrorSpeed(int mirror) const
{
    double speed = 0;
    for (const auto& getter : m_getters)
        if (getter->GetMirror() == mirror && getter->GetStatus() == GetterStatus::Ready)
            speed += getter->GetSpeed();
    return speed;
}

double CSingleTask::FloorSpeed() const
{
    uint64_t floor = GetEngineSettings().floorSpeed.load();
    const int64_t limit = m_speedLimit.load();
    if (limit > 0)
        floor = std::min<uint64_t>(floor, static_cast<uint64_t>(limit) / 4);
    return static_cast<double>(floor);
}

uint64_t CSingleTask::AskedWaitLeftMs()
{
    uint32_t now = GetTickCount();
    uint64_t left = 0;
    for (MirrorRecord& mirror : m_probe.Mirrors())
        if (mirror.state == MirrorState::Usable && IsCooling(mirror.health, now) &&
            mirror.health.coolingAsAsked)
            left = std::max<uint64_t>(left, TickElapsed(mirror.health.coolUntilTick, now));
    return left;
}

void CSingleTask::ReportAskedWait(uint64_t waitMs)
{
    if (m_reachedLoop) {
        FillProgress(Downloading);
    } else {
        m_progress = DownloadProgress{};
        m_progress.status = Downloading;
        m_progress.totalSize = -1;
    }
    m_progress.SetReason(AskedWaitReason(waitMs));
    Report();
}

void CSingleTask::FillProgress(TaskStatus status)
{
    __extension__ typedef unsigned __int128 Wide;
    // The speed shown is what arrived, over about the last second.
    uint32_t now = GetTickCount();
    uint64_t arrived = m_arrived.load();
    m_arrivals.push_back({now, arrived});
    while (m_arrivals.size() > 2 && TickElapsed(now, m_arrivals[1].first) >= 1000)
        m_arrivals.pop_front();
    uint32_t elapsed = TickElapsed(now, m_arrivals.front().first);
    m_progress.speed =
        elapsed == 0 ? 0 : static_cast<double>(arrived - m_arrivals.front().second) * 1000.0 / elapsed;
    m_progress.appliedLimit = 0;
    for (const auto& getter : m_getters)
        if (getter->GetStatus() == GetterStatus::Ready)
            m_progress.appliedLimit += getter->GetAppliedLimit();
    m_progress.leftSize = GetTotalLeftSize();
    // A ranged download counts the bytes of its ranges.
    int64_t total = m_kind->CountedBytes(m_totalSize.load());
    m_progress.totalSize = total;
    // Begun again from scratch (the file changed) and not started yet:
    // nothing of the file is kept, whatever the earlier round fetched.
    if (m_restarts > 0 && m_getters.empty() && total > 0)
        m_progress.leftSize = static_cast<uint64_t>(total);
    if (total <= 0) {
        // Nothing to fetch: done once nothing is left.
        m_progress.percent = m_progress.leftSize == 0 ? 1.0 : 0.0;
    } else {
        uint64_t left = m_progress.leftSize < static_cast<uint64_t>(total) ? m_progress.leftSize
                                                                           : static_cast<uint64_t>(total);
        uint64_t q =
            static_cast<uint64_t>((static_cast<Wide>(static_cast<uint64_t>(total) - left) * 1000000) /
                                  static_cast<uint64_t>(total));
        m_progress.percent = static_cast<double>(q) / 1000000.0;
    }
    m_progress.status = status;
    m_progress.SetReason(EngineReason());
}

void CSingleTask::Report()
{
    // The caller gets a pointer to the task's own progress, which the next report overwrites, so
    // anything to be kept must be copied during the call. A task without a callback runs silently.
    if (m_callback)
        m_callback(&m_progress);
}
