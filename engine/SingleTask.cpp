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
// The validator file's entry that names the ranges of a ranged download.
constexpr char kRangesKey[] = "#ranges";
// How long a pass of the status loop spends on checks of ranges that an
// earlier run finished.
constexpr uint32_t kChecksFromBeforeMs = 100;
// Connections a ranged download of several ranges starts with.
constexpr size_t kFirstRangeConnections = 4;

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
    m_pieceHashes = request.pieces;
    m_ranges = request.ranges;
    m_parts = JoinTouching(m_ranges);
    m_rangeCheck = request.rangeCheck;
    m_targetPath = request.targetPath;
    m_key = key;
    // The probe's multi handle exists from here on, so that Stop can wake it.
    m_probe.Start({});
}

void CSingleTask::Init(std::vector<std::string> urls, const std::string& targetPath,
                       DownloadProgressCallback callback, int speedLimit, bool resolveRedirects)
{
    DownloadRequest request;
    request.urls = std::move(urls);
    request.targetPath = targetPath;
    request.callback = callback;
    request.speedLimit = speedLimit;
    request.resolveRedirects = resolveRedirects;
    Init(request, SameFileKey(targetPath));
}

void CSingleTask::RunOnWorker()
{
    Run();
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
    if (Ranged()) {
        // Pieces are checked as whole pieces of the whole file; a set of
        // ranges has its own check.
        m_reason = !m_pieceHashes.Empty()
                       ? EngineReason(Reason::BadRangeList, "piece checks cannot be combined with ranges")
                       : RangeListProblem(m_ranges, m_expectedSize);
        if (!m_reason.Empty()) {
            ENGINE_LOG("%s\n", m_reason.Text().c_str());
            Finish(Outcome::CannotStart);
            return;
        }
        ENGINE_LOG("%d range(s) of %lld bytes\n", static_cast<int>(m_ranges.size()),
                   AsLL(TotalBytes(m_ranges)));
    }
    if (!m_pieceHashes.Empty()) {
        m_reason = PieceListProblem(m_pieceHashes, m_expectedSize);
        if (!m_reason.Empty()) {
            ENGINE_LOG("%s\n", m_reason.Text().c_str());
            Finish(Outcome::CannotStart);
            return;
        }
    }
    if (!HoldTarget()) {
        Finish(Outcome::CannotStart);
        return;
    }
    Finish(RunPhases());
}

bool CSingleTask::HoldTarget()
{
    // The record must be possible before anything starts: a download that
    // could never be continued would only learn that when it is stopped.
    ResumeRecord probe;
    probe.SetPath(m_targetPath);
    for (const std::string& url : m_urls)
        probe.AddEntry(ResumeEntry{0, 0, url});
    if (!probe.Fits()) {
        m_reason = EngineReason(Reason::CannotWrite,
                                "the name or an address is too long for the resume record: " + m_targetPath);
        return false;
    }
    std::string longest = ValidatorFilePath(m_targetPath) + ".tmp";
    size_t slash = longest.find_last_of("/\\");
    size_t nameLength = longest.size() - (slash == std::string::npos ? 0 : slash + 1);
    if (nameLength > kLongestFileName) {
        m_reason = EngineReason(Reason::CannotWrite,
                                "the name is too long for the download's own files: " + m_targetPath);
        return false;
    }
    std::string dataPath = DataFilePath(m_targetPath);
    if (PathIsLink(dataPath)) {
        m_reason = EngineReason(Reason::CannotWrite, dataPath + " is a link");
        return false;
    }
    MakeFoldersAbove(dataPath);
    bool busy = false;
    bool created = false;
    m_targetLock = OpenLockedFile(dataPath, busy, created);
    if (m_targetLock == kNoFile) {
        m_reason = busy ? EngineReason(Reason::TargetBusy, m_targetPath)
                        : WriteErrorReason(LastFileError(), dataPath);
        ENGINE_LOG("%s\n", m_reason.Text().c_str());
        return false;
    }
    m_lockMadeDataFile = created;
    return true;
}

void CSingleTask::ReleaseTarget()
{
    if (m_targetLock == kNoFile)
        return;
    // A data file made only to hold the lock goes again; the lock is still
    // held while it goes, so nobody else can be using it.
    int64_t size = -1;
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
        WindDown(outcome);
        if (outcome != Outcome::Restart)
            return outcome;
        // The file on the server is another one now, or a mirror without
        // ranges must send it whole: begin again with fresh probes.
        CountEngineEvent(EngineCounter::Restarts);
        if (++m_restarts > kRestartLimit) {
            m_reason = Reason::FileChanged;
            return Outcome::Stopped;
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
        return m_reachedLoop ? Outcome::Stopped : Outcome::StoppedEarly;
    if (!m_probe.Conflict().Empty()) {
        m_reason = m_probe.Conflict();
        return m_reachedLoop ? Outcome::Stopped : Outcome::NoMirror;
    }
    DropWholeFileMirrors();
    if (m_probe.UsableCount() == 0) {
        m_reason = m_probe.FailureReason();
        if (m_reason.Empty())
            m_reason = EngineReason(Reason::BadAnswer, "no mirror");
        return m_reachedLoop ? Outcome::Stopped : Outcome::NoMirror;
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
            m_reason = EngineReason(Reason::CannotWrite, path + " is a link");
            return m_reachedLoop ? Outcome::Stopped : Outcome::CannotStart;
        }
    }
    // Pieces verified earlier stay trusted only while every byte written
    // since was checked too: a run without checks drops their record.
    m_pieces.Reset(m_pieceHashes, m_totalSize);
    if (!m_pieces.Active())
        RemoveFile(PieceFilePath(m_targetPath));
    m_ledger.Reset(m_ranges);
    m_checksFromBefore.clear();
    m_refetch.clear();
    m_badRangeMirrors.clear();
    m_rangeSource.clear();
    bool resumed = false;
    if (!m_freshOnly && PathExists(DataFilePath(m_targetPath)) && PathExists(RecordFilePath(m_targetPath))) {
        ENGINE_LOG("进行续传下载!\n");
        resumed = ResumeFromRecord();
        // A stop while the pieces were checked again keeps the data file.
        if (!resumed && m_stop)
            return m_reachedLoop ? Outcome::Stopped : Outcome::StoppedEarly;
        if (!resumed) {
            ENGINE_LOG("续传下载失败!\n");
            CountEngineEvent(EngineCounter::ResumesRefused);
        }
    }
    if (!resumed && !StartFresh())
        return m_reachedLoop ? Outcome::Stopped : Outcome::CannotStart;
    m_reachedLoop = true;
    // The first record is saved by the status loop: until then a data file
    // without a record simply starts afresh next time.
    if (!m_saver.Start(m_dataFile, RecordFilePath(m_targetPath),
                       m_pieces.Active() ? PieceFilePath(m_targetPath) : std::string()))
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
    int64_t wanted = Ranged() ? static_cast<int64_t>(TotalBytes(m_ranges)) : -1;
    if (!record.Load(RecordFilePath(m_targetPath)) || !record.IsSaneFor(m_targetPath, total, wanted)) {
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
    if ((Ranged() && (!haveValidators || named == saved.end() || named->second != RangesDigest(m_ranges))) ||
        (!Ranged() && named != saved.end())) {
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
    // With piece checks only the pieces verified before are kept, whatever
    // the record lists as written.
    std::vector<ResumeEntry> ranges = record.Entries();
    if (m_pieces.Active()) {
        std::string bytes;
        if (!ReadSmallFile(PieceFilePath(m_targetPath), m_pieces.FileSize(), bytes) ||
            !m_pieces.Load(bytes)) {
            ENGINE_LOG("no record of verified pieces for these piece hashes\n");
            return false;
        }
        // What the pieces file claims counts only once the data file's bytes
        // say so again.
        FileHandle data = OpenFileNoFollow(DataFilePath(m_targetPath), FileOpen::Read);
        if (data == kNoFile) {
            ENGINE_LOG("the data file cannot be read to check its pieces again\n");
            return false;
        }
        uint32_t forgotten = 0;
        const bool checked = RecheckVerifiedPieces(m_pieces, data, m_stop, forgotten);
        CloseFile(data);
        if (!checked)
            return false;
        if (forgotten > 0)
            ENGINE_LOG("%u piece(s) recorded as verified no longer match: fetched again\n", forgotten);
        std::vector<ResumeEntry> unverified;
        for (const auto& range : m_pieces.UnverifiedRanges()) {
            ResumeEntry entry{static_cast<int64_t>(range.first), static_cast<int64_t>(range.second), ""};
            for (const ResumeEntry& recorded : ranges)
                if (recorded.start <= entry.end && recorded.end >= entry.start && entry.url.empty())
                    entry.url = recorded.url;
            unverified.push_back(entry);
        }
        ranges.swap(unverified);
    }
    if (Ranged()) {
        ByteRanges left;
        for (const ResumeEntry& entry : ranges)
            left.emplace_back(static_cast<uint64_t>(entry.start), static_cast<uint64_t>(entry.end));
        if (!RangesInside(left, m_parts)) {
            ENGINE_LOG("the resume record lists bytes outside the requested ranges\n");
            return false;
        }
        if (!OpenDataFile())
            return false;
        m_checksFromBefore = m_ledger.SetOutstanding(left);
        std::vector<int> mirrors;
        for (size_t i = 0; i < m_probe.Mirrors().size(); ++i) {
            const MirrorRecord& mirror = m_probe.Mirrors()[i];
            if (mirror.state == MirrorState::Usable && !mirror.ignoresRanges)
                mirrors.push_back(static_cast<int>(i));
        }
        for (size_t i = 0; i < m_probe.Mirrors().size() && mirrors.empty(); ++i)
            if (m_probe.Mirrors()[i].state == MirrorState::Usable)
                mirrors.push_back(static_cast<int>(i));
        PlanRangeGetters(JoinTouching(left), mirrors);
        CountEngineEvent(EngineCounter::Resumes);
        return true;
    }
    if (!OpenDataFile())
        return false;
    // Each range goes to its recorded mirror when that is among the usable
    // mirrors given now, else to one of those.
    std::vector<MirrorView> views = MirrorViews();
    int next = 0;
    for (const ResumeEntry& entry : ranges) {
        int mirror = MirrorIndex(entry.url);
        if (mirror < 0 || !views[mirror].usable) {
            for (size_t k = 0; k < views.size(); ++k) {
                int candidate = static_cast<int>((next + k) % views.size());
                if (views[candidate].usable) {
                    mirror = candidate;
                    next = candidate + 1;
                    break;
                }
            }
        }
        CreateGetter(static_cast<uint64_t>(entry.start), static_cast<uint64_t>(entry.end),
                     m_probe.Mirrors()[mirror].url);
    }
    CountEngineEvent(EngineCounter::Resumes);
    return true;
}

bool CSingleTask::StartFresh()
{
    ENGINE_LOG("进行全新下载!\n");
    std::string dataPath = DataFilePath(m_targetPath);
    // An old record must never outlive the data file it describes: it goes
    // first, so that an interruption at any point leaves no record over a
    // new, empty data file.
    RemoveFile(RecordFilePath(m_targetPath));
    RemoveFile(ValidatorFilePath(m_targetPath));
    RemoveFile(PieceFilePath(m_targetPath));
    m_pieces.Reset(m_pieceHashes, m_totalSize);
    FileError error = 0;
    if (!CreateSizedFile(dataPath, m_totalSize, &error, Ranged())) {
        ENGINE_LOG("创建文件 %s 失败! %s\n", dataPath.c_str(), FileErrorText(error).c_str());
        m_reason = WriteErrorReason(error, dataPath);
        return false;
    }
    m_lockMadeDataFile = false;
    if (!OpenDataFile()) {
        m_reason = WriteErrorReason(LastFileError(), dataPath);
        return false;
    }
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
    if (Ranged())
        validators[kRangesKey] = RangesDigest(m_ranges);
    // With only mirrors that send whole files, the first of them takes the
    // one range from byte 0.
    if (planned.empty()) {
        for (size_t i = 0; i < m_probe.Mirrors().size() && planned.empty(); ++i)
            if (m_probe.Mirrors()[i].state == MirrorState::Usable)
                planned.push_back(static_cast<int>(i));
    }
    if (!StoreValidators(ValidatorFilePath(m_targetPath), validators))
        ENGINE_LOG("the validator file cannot be written\n");
    if (Ranged()) {
        PlanRangeGetters(m_parts, planned);
        CountEngineEvent(EngineCounter::FreshStarts);
        return true;
    }
    auto ranges = m_pieces.Active() ? PlanPieceRanges(static_cast<uint64_t>(m_totalSize.load()),
                                                      m_pieces.Length(), static_cast<int>(planned.size()))
                                    : PlanRanges(m_totalSize, static_cast<int>(planned.size()));
    for (size_t i = 0; i < ranges.size(); ++i)
        CreateGetter(ranges[i].first, ranges[i].second, m_probe.Mirrors()[planned[i]].url);
    CountEngineEvent(EngineCounter::FreshStarts);
    return true;
}

void CSingleTask::PlanRangeGetters(const ByteRanges& todo, const std::vector<int>& mirrors)
{
    // Runs of consecutive ranges of about equal bytes, one connection each,
    // over the mirrors in turn; splits share them out further as for a whole
    // file. Many ranges start on a few connections at once: each range costs
    // a request, and one connection alone would ask for them one by one.
    if (mirrors.empty())
        return;
    size_t connections = std::min(todo.size(), std::max(mirrors.size(), kFirstRangeConnections));
    ByteRanges spans = PlanRangeSpans(todo, static_cast<int>(connections));
    for (size_t i = 0; i < spans.size(); ++i)
        CreateGetter(spans[i].first, spans[i].second, m_probe.Mirrors()[mirrors[i % mirrors.size()]].url,
                     ClipRanges(todo, spans[i].first, spans[i].second));
}

ByteRanges CSingleTask::PartsFrom(const CSingleGetter& source, uint64_t start, uint64_t end) const
{
    return source.IsRanged() ? ClipRanges(source.GetParts(), start, end) : ByteRanges();
}

uint64_t CSingleTask::SplitInParts(const CSingleGetter& getter, uint64_t current, uint64_t k) const
{
    // Each part costs a request: a small one is not cut in two.
    constexpr uint64_t kWholePart = 256 * 1024;
    uint64_t at = NthRangeByte(getter.GetParts(), current, k);
    return SnapToRangeStart(getter.GetParts(), at, current, kWholePart);
}

void CSingleTask::CountInParts(CSingleGetter& getter, RangeView& view)
{
    if (!getter.IsRanged())
        return;
    uint64_t left = BytesWithin(getter.GetParts(), view.current, view.end);
    view.current = 0;
    view.end = left - 1;  // left 0 gives an empty view: current past end
    if (left == 0) {
        view.current = 1;
        view.end = 0;
    }
}

void CSingleTask::CheckWrittenRanges(const std::vector<size_t>& indexes)
{
    for (size_t index : indexes) {
        const auto& range = m_ranges[index];
        if (!m_rangeCheck || m_rangeCheck(range.first, range.second)) {
            m_ledger.MarkPassed(index);
            continue;
        }
        ENGINE_LOG("range [%lld, %lld] does not pass its check\n", AsLL(range.first), AsLL(range.second));
        CountEngineEvent(EngineCounter::BadPieces);
        m_ledger.MarkFailed(index);
        WakeStatusLoop();
    }
}

CSingleTask::Outcome CSingleTask::CheckRangesFromBefore(uint32_t budgetMs)
{
    uint32_t begin = GetTickCount();
    size_t done = 0;
    while (done < m_checksFromBefore.size() && !m_stop && TickElapsed(GetTickCount(), begin) < budgetMs)
        CheckWrittenRanges({m_checksFromBefore[done++]});
    m_checksFromBefore.erase(m_checksFromBefore.begin(),
                             m_checksFromBefore.begin() + static_cast<std::ptrdiff_t>(done));
    return Outcome::Proceed;
}

CSingleTask::Outcome CSingleTask::RefetchFailedRanges()
{
    for (size_t index : m_ledger.TakeFailed()) {
        std::vector<int> writers;
        for (int mirror : m_ledger.WritersOf(index))
            if (static_cast<size_t>(mirror) < m_probe.Mirrors().size())
                writers.push_back(mirror);
        // A range several mirrors wrote does not say which of them sent it
        // wrong: blaming all of them would drop a good mirror beside a bad
        // one. It comes again from one mirror alone, whose check then judges
        // that mirror. Only a range that fails so twice blames every writer.
        bool ambiguous = writers.size() > 1 && m_rangeSource.count(index) == 0;
        if (ambiguous) {
            ENGINE_LOG("range [%lld, %lld] came from %zu mirrors: it comes again from one of them alone\n",
                       AsLL(m_ranges[index].first), AsLL(m_ranges[index].second), writers.size());
            writers.clear();
        }
        for (int mirror : writers) {
            m_badRangeMirrors[index].insert(mirror);
            m_lastFailure = EngineReason(Reason::BadRange, std::to_string(m_ranges[index].first) + "-" +
                                                               std::to_string(m_ranges[index].second) + ": " +
                                                               ShownUrl(m_probe.Mirrors()[mirror].url));
            NoteBadMirror(mirror);
        }
        m_rangeSource[index] = -1;  // chosen below
        m_refetch.push_back(index);
    }
    if (m_stop)
        return Outcome::Proceed;
    std::vector<size_t> waiting;
    for (size_t index : m_refetch) {
        const auto& range = m_ranges[index];
        std::vector<MirrorView> views = MirrorViews();
        bool anyUsable = false, anyLeft = false;
        for (size_t k = 0; k < views.size(); ++k) {
            anyUsable = anyUsable || views[k].usable;
            views[k].usable = views[k].usable && m_badRangeMirrors[index].count(static_cast<int>(k)) == 0;
            anyLeft = anyLeft || views[k].usable;
        }
        if (!anyLeft && !m_probe.IsRunning()) {
            m_reason = anyUsable ? EngineReason(Reason::RangeUnservable, std::to_string(range.first) + "-" +
                                                                             std::to_string(range.second))
                       : m_lastFailure.Empty() ? EngineReason(Reason::BadAnswer)
                                               : m_lastFailure;
            return Outcome::Stopped;
        }
        int mirror = ChooseMirror(views, range.first, -1);
        if (mirror < 0) {
            waiting.push_back(index);  // its mirrors cool down, or a probe may bring one
            continue;
        }
        ENGINE_LOG("range [%lld, %lld] again from %s\n", AsLL(range.first), AsLL(range.second),
                   ShownUrl(m_probe.Mirrors()[mirror].url).c_str());
        m_ledger.Refetch(index);
        m_rangeSource[index] = mirror;
        CountEngineEvent(EngineCounter::Retries);
        StartGetter(
            CreateGetter(range.first, range.second, m_probe.Mirrors()[mirror].url, ByteRanges{range}));
        m_recordDirty = true;
    }
    m_refetch.swap(waiting);
    return Outcome::Proceed;
}

bool CSingleTask::RangeWorkPending() const
{
    return Ranged() && (!m_checksFromBefore.empty() || !m_refetch.empty() || m_ledger.HasPendingWork());
}

bool CSingleTask::OpenDataFile()
{
    if (m_dataFile != kNoFile)
        return true;
    m_dataFile = OpenFileNoFollow(DataFilePath(m_targetPath), FileOpen::ReadWrite);
    return m_dataFile != kNoFile;
}

void CSingleTask::CloseDataFile()
{
    if (m_dataFile != kNoFile)
        CloseFile(m_dataFile);
    m_dataFile = kNoFile;
}

size_t CSingleTask::RangeIndexAt(uint64_t at) const
{
    auto after = std::upper_bound(m_ranges.begin(), m_ranges.end(), at,
                                  [](uint64_t value, const auto& range) { return value < range.first; });
    if (after == m_ranges.begin() || at > std::prev(after)->second)
        return m_ranges.size();
    return static_cast<size_t>(std::prev(after) - m_ranges.begin());
}

int CSingleTask::SourceOfRangeAt(uint64_t at, int otherwise) const
{
    if (!Ranged())
        return otherwise;
    auto source = m_rangeSource.find(RangeIndexAt(at));
    if (source == m_rangeSource.end() || source->second < 0 ||
        static_cast<size_t>(source->second) >= m_probe.Mirrors().size() ||
        m_probe.Mirrors()[source->second].state != MirrorState::Usable)
        return otherwise;
    return source->second;
}

bool CSingleTask::MaySend(int mirror, uint64_t start) const
{
    if (Ranged()) {
        auto bad = m_badRangeMirrors.find(RangeIndexAt(start));
        if (bad != m_badRangeMirrors.end() && bad->second.count(mirror) != 0)
            return false;
        // A range fetched again comes from its one mirror while that mirror
        // can serve it.
        if (SourceOfRangeAt(start, mirror) != mirror)
            return false;
    }
    if (!m_pieces.Active())
        return true;
    auto it = m_badPieceMirrors.find(m_pieces.PieceOf(start));
    return it == m_badPieceMirrors.end() || it->second.count(mirror) == 0;
}

void CSingleTask::NoteBadPiece(const CSingleGetter& getter)
{
    int index = getter.GetMirror();
    if (index < 0)
        return;
    m_badPieceMirrors[getter.GetBadPiece()].insert(index);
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

bool CSingleTask::AlignSplit(uint64_t current, uint64_t end, uint64_t& newStart) const
{
    if (!m_pieces.Active())
        return true;
    uint64_t length = m_pieces.Length();
    uint64_t up = m_pieces.AlignDown(newStart) + (newStart % length != 0 ? length : 0);
    uint64_t aligned = up <= end ? up : m_pieces.AlignDown(newStart);
    if (aligned <= current || aligned > end)
        return false;
    newStart = aligned;
    return true;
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
    setup.speedLimit = m_speedLimit > 0 ? std::max<int64_t>(1, m_speedLimit / working) : 0;
    setup.transport = m_transport;
    setup.mirror = MirrorIndex(url);
    if (m_pieces.Active()) {
        setup.pieces = &m_pieces;
        start = m_pieces.AlignDown(start);
    }
    if (setup.mirror >= 0)
        setup.validator = m_probe.Mirrors()[setup.mirror].validator;
    if (Ranged()) {
        setup.ranged = true;
        setup.parts = parts;
        setup.ledger = &m_ledger;
    }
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
    StartWorker(getter, MSG_RUN_GETTER);
    // A stop that arrived while this getter was being made still reaches it.
    if (m_stop)
        getter->RequestStop();
}

void CSingleTask::WakeStatusLoop()
{
    {
        std::lock_guard<std::mutex> guard(m_wakeLock);
        m_wakePending = true;
    }
    m_wake.notify_all();
}

void CSingleTask::WaitForWake(uint32_t untilTick)
{
    uint32_t now = GetTickCount();
    uint32_t waitMs = TickReached(now, untilTick) ? 0 : TickElapsed(untilTick, now);
    std::unique_lock<std::mutex> lock(m_wakeLock);
    m_wake.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return m_wakePending; });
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
    if (!m_checksFromBefore.empty())
        earlier(now);
    if (!m_refetch.empty())
        earlier(now + 100);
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
        if (IsAllFinished() && !RangeWorkPending() && !allFetched) {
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
            allFetched && m_expectedSize < 0 && m_pieceHashes.Empty() && m_probe.IsAsking() &&
            TickElapsed(GetTickCount(), allFetchedTick) < GetEngineSettings().probeTimeoutMs;
        if (allFetched && !awaitingMirrors) {
            // Every range of a checked download ends on verified pieces; a
            // piece missing here was never judged, and the file is not
            // handed over unchecked.
            if (m_pieces.Active() && !m_pieces.AllVerified()) {
                m_reason = EngineReason(Reason::BadPiece, "not every piece was checked");
                return Outcome::Stopped;
            }
            if (Ranged() && !m_ledger.AllPassed()) {
                m_reason = EngineReason(Reason::BadRange, "not every range was written and checked");
                return Outcome::Stopped;
            }
            return Outcome::Completed;
        }
        // The end of every range is saved at once.
        int finished = static_cast<int>(m_getters.size()) - GetUnfinishedCount();
        if (finished != finishedBefore)
            m_recordDirty = true;
        finishedBefore = finished;
        if (m_stop)
            return Outcome::Stopped;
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
        if (!m_probe.Conflict().Empty()) {
            m_reason = m_probe.Conflict();
            return Outcome::Stopped;
        }
        outcome = RetryFailedRanges();
        if (outcome == Outcome::Proceed && Ranged())
            outcome = CheckRangesFromBefore(kChecksFromBeforeMs);
        if (outcome == Outcome::Proceed && Ranged())
            outcome = RefetchFailedRanges();
        if (outcome != Outcome::Proceed)
            return outcome;
        if (NoMirrorLeft()) {
            m_reason = m_lastFailure.Empty() ? EngineReason(Reason::BadAnswer) : m_lastFailure;
            return Outcome::Stopped;
        }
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
        if (index < 0 || !whole || m_probe.Mirrors()[index].ignoresRanges)
            continue;
        MirrorRecord& mirror = m_probe.Mirrors()[index];
        mirror.ignoresRanges = true;
        m_noRangeUrls.insert(getter->GetURL());
        ENGINE_LOG("%s ignores ranges\n", ShownUrl(getter->GetURL()).c_str());
    }
    DropWholeFileMirrors();
}

bool CSingleTask::HasMirrorToStart() const
{
    for (const MirrorRecord& mirror : m_probe.Mirrors())
        if (mirror.state == MirrorState::Usable && !(Ranged() && mirror.ignoresRanges))
            return true;
    return false;
}

void CSingleTask::DropWholeFileMirrors()
{
    // Some ranges of a file can only come from a mirror that sends ranges:
    // the whole file would bring every byte between them.
    if (!Ranged())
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
            m_reason = reason;
            return Outcome::Stopped;
        }
        if (failure == GetterFailure::FileChanged) {
            m_reason = EngineReason(Reason::DataFileChanged, DataFilePath(m_targetPath));
            m_dataFileChanged = true;
            return Outcome::Stopped;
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
        view.usable =
            mirror.state == MirrorState::Usable && !mirror.disagrees && !(Ranged() && mirror.ignoresRanges);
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
        if (m_pieces.Active()) {
            // The piece under way is fetched whole again, from a mirror
            // that has not sent it wrong; when every usable mirror did, no
            // mirror can make this file.
            current = m_pieces.AlignDown(current);
            bool anyUsable = false, anyLeft = false;
            for (size_t k = 0; k < choices.size(); ++k) {
                anyUsable = anyUsable || choices[k].usable;
                choices[k].usable = choices[k].usable && MaySend(static_cast<int>(k), current);
                anyLeft = anyLeft || choices[k].usable;
            }
            if (anyUsable && !anyLeft && !m_probe.IsRunning()) {
                m_reason = EngineReason(Reason::PieceUnservable,
                                        "piece " + std::to_string(m_pieces.PieceOf(current)));
                return Outcome::Stopped;
            }
        }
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

void CSingleTask::TryOptimize()
{
    if (m_stop || m_getters.empty() || GetUnfinishedCount() >= kGetterCap)
        return;
    if (MoveLaggingRange())
        return;  // this pass's new connection
    std::vector<MirrorView> views = MirrorViews();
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
    choice.mirror = SourceOfRangeAt(choice.newStart, choice.mirror);
    if (!AlignSplit(current, end, choice.newStart) || !MaySend(choice.mirror, choice.newStart) ||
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
    if (m_speedLimit <= 0)
        return;
    // One budget for the task: the connections at work share it evenly.
    int64_t working = 0;
    for (const auto& getter : m_getters)
        working += getter->GetStatus() == GetterStatus::Ready ? 1 : 0;
    int64_t share = std::max<int64_t>(1, m_speedLimit / std::max<int64_t>(1, working));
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
    if (!AlignSplit(current, end, choice.newStart) || !MaySend(mirror, choice.newStart) ||
        !chosen->SplitAt(choice.newStart))
        return;
    ENGINE_LOG("[%lld, %lld] -> [%lld, %lld] + [%lld, %lld] on %s\n", AsLL(current), AsLL(end), AsLL(current),
               AsLL(choice.newStart - 1), AsLL(choice.newStart), AsLL(end), ShownUrl(record.url).c_str());
    CountEngineEvent(EngineCounter::Splits);
    StartGetter(CreateGetter(choice.newStart, end, record.url, PartsFrom(*chosen, choice.newStart, end)));
    m_recordDirty = true;
}

void CSingleTask::WindDown(Outcome outcome)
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
        return;
    }
    if (outcome == Outcome::Completed) {
        FinishDownload();
        return;
    }
    if (m_reachedLoop && m_dataFile != kNoFile)
        SaveResumeRecord();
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
    TaskStatus status = outcome == Outcome::Completed && m_reason.Empty() ? Completed : Stopped;
    FillProgress(status);
    if (status == Stopped)
        m_progress.SetReason(m_reason);
    Report();
    ReleaseGetters();
    m_progress = DownloadProgress{};
    m_progress.status = Ended;
    Report();
}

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
    // A ranged record counts the requested bytes: a whole download never
    // takes it for its own (its gaps were never fetched).
    if (Ranged())
        total = static_cast<int64_t>(TotalBytes(m_ranges));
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
            ENGINE_LOG("path or URL too long for the resume record, this download cannot be resumed\n");
        m_recordRefused = true;
        RemoveFile(recordPath);
        return false;
    }
    // The pieces verified so far; their bytes are written already.
    std::string pieces = m_pieces.Active() ? m_pieces.Serialize() : std::string();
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

bool CSingleTask::FinishDownload()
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
        m_reason = EngineReason(Reason::CannotWrite, dataPath + " is a link");
        return false;
    }
    // Right before the rename, the name must still lead to the file these
    // bytes went into, at its full size: another program may have put a
    // file of its own there, or truncated this one after the last write.
    int64_t onDisk = -1;
    if (m_dataFile != kNoFile &&
        (!PathNamesFile(dataPath, m_dataFile) || !RegularFileSize(m_dataFile, onDisk) ||
         (m_totalSize.load() >= 0 && onDisk != m_totalSize.load()))) {
        ENGINE_LOG("%s is not the file written (%lld bytes); not renamed\n", dataPath.c_str(), AsLL(onDisk));
        m_reason = EngineReason(Reason::DataFileChanged, dataPath);
        m_dataFileChanged = true;
        RemoveFile(RecordFilePath(m_targetPath));
        RemoveFile(ValidatorFilePath(m_targetPath));
        RemoveFile(PieceFilePath(m_targetPath));
        return false;
    }
    RemoveFile(RecordFilePath(m_targetPath));
    RemoveFile(ValidatorFilePath(m_targetPath));
    RemoveFile(PieceFilePath(m_targetPath));
    if (!ReplaceFileWith(dataPath, m_targetPath)) {
        FileError error = LastFileError();
        ENGINE_LOG("rename %s to %s failed: %s\n", dataPath.c_str(), m_targetPath.c_str(),
                   FileErrorText(error).c_str());
        m_reason = WriteErrorReason(error, m_targetPath);
        SaveResumeRecord();  // the bytes are all there: a later run only renames
        return false;
    }
    return true;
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
    if (m_speedLimit > 0)
        floor = std::min<uint64_t>(floor, static_cast<uint64_t>(m_speedLimit) / 4);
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
    m_progress.leftSize = GetTotalLeftSize();
    // A ranged download counts the bytes of its ranges.
    int64_t total = Ranged() ? static_cast<int64_t>(TotalBytes(m_ranges)) : m_totalSize.load();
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
    if (m_callback)
        m_callback(&m_progress);
}
