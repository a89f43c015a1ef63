/*
 * Drives one libcurl transfer in a poll loop and puts its body into an existing file at explicit
 * offsets. Create prepares the handles and the cache, and Execute then runs the transfer to a
 * final status and frees them. From inside curl_multi_perform, libcurl calls HeaderCallback and
 * WriteCallback; accepted bytes pass through OnData into the cache and reach the file through
 * WriteToFile. m_pos is the next byte to write, m_pos + m_cacheUsed the next byte expected from
 * the network. The callbacks run with m_curlLock held and may then take the file lock, so code
 * holding the file lock must not wait for m_curlLock.
 */
#include "SingleThreadGet.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "EngineCommon.h"
#include "EngineSettings.h"
#include "SingleTask.h"
#include "Tick.h"

namespace {

// The %lld conversions need exactly this type; values above the signed 64-bit maximum would print
// as negative.
long long AsLL(uint64_t v)
{
    return static_cast<long long>(v);
}

}  // namespace

// Only a reference is kept, so the task must outlive the getter.
CSingleGetter::CSingleGetter(CSingleTask& task) : m_task(task) {}

CSingleGetter::~CSingleGetter()
{
    EngineLog("%s->%s(%d)\n", "SingleThreadGet.cpp", "CSingleGetter::~CSingleGetter", __LINE__);
    // After Execute this is a second pass: the handles are already null and are skipped. It
    // matters for a getter that was never executed, or whose Create stopped half way.
    Cleanup();
}

bool CSingleGetter::Create(uint64_t start, uint64_t end, int speedLimit, const std::string& filePath,
                           const std::string& url, std::mutex& fileLock)
{
    if (m_created)
        return false;
    InitBasicInfo(start, end, speedLimit, filePath, url, fileLock);
    // The order is fixed: InitCURLM adds the easy handle made here, and InitCache takes its size
    // from the range set by InitBasicInfo. After a failure m_created stays false, so Execute
    // fetches nothing.
    if (!InitCURL()) {
        EngineLog("%s(%d): this(%p), InitCURL failed!\n", "CSingleGetter::Create", __LINE__, static_cast<void*>(this));
        return false;
    }
    if (!InitCURLM()) {
        EngineLog("%s(%d): this(%p), InitCURLM failed!\n", "CSingleGetter::Create", __LINE__, static_cast<void*>(this));
        return false;
    }
    if (!InitCache()) {
        EngineLog("%s(%d): this(%p), InitCache failed!\n", "CSingleGetter::Create", __LINE__, static_cast<void*>(this));
        return false;
    }
    m_created = true;
    return true;
}

void CSingleGetter::InitBasicInfo(uint64_t start, uint64_t end, int speedLimit, const std::string& filePath,
                                  const std::string& url, std::mutex& fileLock)
{
    m_pos = start;
    m_end = end;
    // m_pos moves on with each write, while this keeps the start that was asked for, which
    // JudgeAnswer compares with the answer.
    m_requestStart = start;
    m_filePath = filePath;
    m_url = url;
    m_speedLimit = speedLimit;
    // Both ends are inclusive: 0 and 99 give "0-99", which is 100 bytes.
    m_rangeText = std::to_string(AsLL(start)) + "-" + std::to_string(AsLL(end));
    EngineLog("%s(%d) range:%s\n", "CSingleGetter::InitBasicInfo", __LINE__, m_rangeText.c_str());
    m_fileLock = &fileLock;
    m_status = GetterStatus::Ready;
}

bool CSingleGetter::InitCURL()
{
    m_easyHandle = curl_easy_init();
    if (!m_easyHandle) {
        EngineLog("%s(%d): this(%p), curl_easy_init failed!\n", "CSingleGetter::InitCURL", __LINE__,
                  static_cast<void*>(this));
        return false;
    }
    // Keeps libcurl from using signals, which are process-wide and unsuited to worker threads. A
    // failure here is only logged, unlike those of the options below.
    CURLcode rc = curl_easy_setopt(m_easyHandle, CURLOPT_NOSIGNAL, 1L);
    if (rc != CURLE_OK)
        EngineLog("%s(%d): this(%p), setopt CURLOPT_NOSIGNAL failed, error code(%d)!\n", "CSingleGetter::InitCURL",
                  __LINE__, static_cast<void*>(this), rc);

    // Every request carries a fresh query value; the address is built
    // without a length limit so that a long mirror URL is never cut.
    char seconds[16];
    // A 32-bit value prints as at most 11 characters and a terminator, so the 16 bytes suffice.
    snprintf(seconds, sizeof seconds, "%d", static_cast<int32_t>(time(nullptr)));
    m_requestUrl = m_url + "?f=" + seconds;

    // Logs a failed option by name and returns false, so the || chains below stop at the first
    // failure.
    auto check = [this](CURLcode code, const char* name) {
        if (code == CURLE_OK)
            return true;
        EngineLog("%s(%d): this(%p), setopt %s failed, error code(%d)!\n", "CSingleGetter::InitCURL", __LINE__,
                  static_cast<void*>(this), name, code);
        return false;
    };
    if (!check(curl_easy_setopt(m_easyHandle, CURLOPT_URL, m_requestUrl.c_str()), "CURLOPT_URL") ||
        !check(curl_easy_setopt(m_easyHandle, CURLOPT_USERAGENT, kEngineUserAgent), "CURLOPT_USERAGENT") ||
        !check(curl_easy_setopt(m_easyHandle, CURLOPT_RANGE, m_rangeText.c_str()), "CURLOPT_RANGE") ||
        !check(curl_easy_setopt(m_easyHandle, CURLOPT_WRITEFUNCTION, &CSingleGetter::WriteCallback),
               "CURLOPT_WRITEFUNCTION") ||
        !check(curl_easy_setopt(m_easyHandle, CURLOPT_WRITEDATA, this), "CURLOPT_WRITEDATA"))
        return false;
    // Zero means no limit: the option is left at libcurl's unlimited default. Other values are
    // bytes per second.
    if (m_speedLimit != 0 &&
        !check(curl_easy_setopt(m_easyHandle, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(m_speedLimit)),
               "CURLOPT_MAX_RECV_SPEED_LARGE"))
        return false;
    // The answer's head tells whether its body is the requested range, and
    // only http and https are spoken.
    if (!check(curl_easy_setopt(m_easyHandle, CURLOPT_HEADERFUNCTION, &CSingleGetter::HeaderCallback),
               "CURLOPT_HEADERFUNCTION") ||
        !check(curl_easy_setopt(m_easyHandle, CURLOPT_HEADERDATA, this), "CURLOPT_HEADERDATA") ||
        !check(curl_easy_setopt(m_easyHandle, CURLOPT_PROTOCOLS_STR, "http,https"), "CURLOPT_PROTOCOLS_STR") ||
        !check(curl_easy_setopt(m_easyHandle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"),
               "CURLOPT_REDIR_PROTOCOLS_STR"))
        return false;
    return true;
}

bool CSingleGetter::InitCURLM()
{
    m_multiHandle = curl_multi_init();
    if (!m_multiHandle) {
        EngineLog("%s(%d): this(%p), curl_multi_init failed!\n", "CSingleGetter::InitCURLM", __LINE__,
                  static_cast<void*>(this));
        return false;
    }
    CURLMcode rc = curl_multi_add_handle(m_multiHandle, m_easyHandle);
    if (rc != CURLM_OK) {
        EngineLog("%s(%d): this(%p), curl_multi_add_handle failed, error code(%d)!\n", "CSingleGetter::InitCURLM",
                  __LINE__, static_cast<void*>(this), rc);
        return false;
    }
    return true;
}

// Sizes the cache to the range, but not above cacheLimit: with 0-99 and a limit of 64 it holds 64
// bytes, with a limit of 4096 it holds 100.
bool CSingleGetter::InitCache()
{
    uint64_t pos = m_pos, end = m_end;
    uint64_t length = end >= pos ? end - pos + 1 : 0;
    uint64_t limit = GetEngineSettings().cacheLimit;
    m_cacheSize = static_cast<uint32_t>(length <= limit ? length : limit);
    // An empty range still gets one byte while m_cacheSize stays 0. The nothrow form turns a
    // memory shortage into the null tested below instead of an exception on the caller's thread.
    m_pCache.reset(new (std::nothrow) char[m_cacheSize ? m_cacheSize : 1]);
    if (!m_pCache)
        return false;
    memset(m_pCache.get(), 0xFF, m_cacheSize);
    m_cacheUsed = 0;
    return true;
}

// The caller must hold m_curlLock. Without a multi handle, running becomes 0, which ends the loop
// in Execute.
void CSingleGetter::CallCurlMultiPerformLocked(int& running)
{
    if (!m_multiHandle) {
        running = 0;
        return;
    }
    CURLMcode rc;
    // Older libcurl versions return this code to ask for another call at once.
    do {
        rc = curl_multi_perform(m_multiHandle, &running);
    } while (rc == CURLM_CALL_MULTI_PERFORM);
    if (rc != CURLM_OK)
        EngineLog("%s, this(%p) %d\n", "CSingleGetter::CallCurlMultiPerform", static_cast<void*>(this), rc);
}

void CSingleGetter::CallCurlMultiPerform(int& running)
{
    std::lock_guard<std::mutex> guard(m_curlLock);
    CallCurlMultiPerformLocked(running);
}

// Collects the sockets under m_curlLock, then polls without it. A poll that times out still leads
// to a perform, because libcurl's own timers need one; a poll that fails, for example when
// interrupted, leaves running unchanged and the loop in Execute comes round again.
void CSingleGetter::WaitForSockets(int& running)
{
    std::vector<pollfd> fds;
    // Upper bound of one wait, and so of the delay before Execute notices a stop request or a
    // moved range end.
    long timeoutMs = 1000;
    {
        std::lock_guard<std::mutex> guard(m_curlLock);
        fd_set readSet, writeSet, errorSet;
        FD_ZERO(&readSet);
        FD_ZERO(&writeSet);
        FD_ZERO(&errorSet);
        int maxFd = -1;
        if (m_multiHandle) {
            curl_multi_fdset(m_multiHandle, &readSet, &writeSet, &errorSet, &maxFd);
            long curlTimeout = -1;
            curl_multi_timeout(m_multiHandle, &curlTimeout);
            // libcurl reports -1 when it has no timer set, which leaves the one-second bound; 0
            // means it wants to be called at once.
            if (curlTimeout >= 0 && curlTimeout < timeoutMs)
                timeoutMs = curlTimeout;
        }
        for (int fd = 0; fd <= maxFd; ++fd) {
            short events = 0;
            if (FD_ISSET(fd, &readSet))
                events |= POLLIN;
            if (FD_ISSET(fd, &writeSet))
                events |= POLLOUT;
            if (FD_ISSET(fd, &errorSet))
                events |= POLLPRI;
            if (events)
                fds.push_back(pollfd{fd, events, 0});
        }
    }
    if (fds.empty()) {
        // No socket to wait on (connecting, or paused by the speed limit).
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        CallCurlMultiPerform(running);
        return;
    }
    // Waiting happens outside the transfer lock so that the task can read
    // the speed meanwhile.
    if (poll(fds.data(), fds.size(), static_cast<int>(timeoutMs)) >= 0)
        CallCurlMultiPerform(running);
}

// Runs until the range is complete, the transfer ends, it stalls or a stop is asked for. The
// reason for leaving the loop is not kept: the final status is worked out afterwards from m_pos
// and the stop request.
int CSingleGetter::Execute()
{
    int running = 1;
    uint32_t now = GetTickCount();
    // Starts the stall clock now, so a mirror that never sends a byte also times out.
    m_lastDataTick = now;
    m_rangeTick = now;
    if (!m_created || m_pos.load() > m_end.load())
        running = 0;  // nothing to fetch, or nothing to fetch with
    else
        CallCurlMultiPerform(running);

    while (running != 0) {
        if (m_rangeChanged) {
            m_rangeTick = GetTickCount();
            // Cleared before m_end is read: a SetRangeEnd that comes in between sets it again and
            // is handled on the next pass.
            m_rangeChanged = false;
            // Moves the cached bytes into m_pos, so that the new range text begins at the first
            // byte not yet received.
            FlushCache();
            std::lock_guard<std::mutex> guard(m_curlLock);
            uint64_t pos = m_pos, end = m_end;
            m_rangeText = std::to_string(AsLL(pos)) + "-" + std::to_string(AsLL(end));
            if (m_easyHandle)
                curl_easy_setopt(m_easyHandle, CURLOPT_RANGE, m_rangeText.c_str());
            EngineLog("getter change range: %s======[%lld-%lld]\n", m_filePath.c_str(), AsLL(pos), AsLL(end));
        }
        if (GetStatus() == GetterStatus::Finished)
            break;
        // Cached bytes count as received: m_pos 0 with 100 cached and m_end 99 gives 100 > 99. The
        // flush after the loop writes them.
        if (m_pos.load() + m_cacheUsed.load() > m_end.load())
            break;
        if (GetStatus() == GetterStatus::Failed)
            break;
        now = GetTickCount();
        uint32_t stallMs = GetEngineSettings().stallMs;
        // Both clocks must have run out. With stallMs at 5000, data last seen 8 seconds ago but a
        // range changed 2 seconds ago keeps the transfer alive.
        if (TickElapsed(now, m_lastDataTick) > stallMs && TickElapsed(now, m_rangeTick) > stallMs) {
            EngineLog("%s(%d) overtime\n", "CSingleGetter::Execute", __LINE__);
            break;
        }
        if (GetStatus() == GetterStatus::NeedStop) {
            EngineLog("%s(%d) need 2 stop\n", "CSingleGetter::Execute", __LINE__);
            break;
        }
        WaitForSockets(running);
    }

    FlushCache();
    {
        std::lock_guard<std::mutex> guard(m_statusLock);
        // Completeness goes before a stop request, so a range whose last byte is written ends as
        // Finished. An empty range, such as 10 to 9, lands here too. What remains after both
        // tests, a Failed status included, becomes NeedRetry.
        if (m_pos.load() >= m_end.load() + 1) {
            EngineLog("%s(%d) %p, Finished!\n", "CSingleGetter::Execute", __LINE__, static_cast<void*>(this));
            m_status = GetterStatus::Finished;
        } else if (m_status == GetterStatus::NeedStop || m_stopRequested) {
            m_status = GetterStatus::Stopped;
        } else {
            EngineLog("%s(%d) need 2 retry\n", "CSingleGetter::Execute", __LINE__);
            m_status = GetterStatus::NeedRetry;
        }
    }
    Cleanup();
    return 1;
}

void CSingleGetter::RunOnWorker()
{
    Execute();
    // Last touch of this object by its thread.
    m_threadDone.store(true);
}

// The value is atomic, but the lock keeps this store from falling between the test and the store
// in RequestStop or at the end of Execute.
void CSingleGetter::SetStatus(GetterStatus status)
{
    std::lock_guard<std::mutex> guard(m_statusLock);
    m_status = status;
}

// NeedRetry counts as active although its transfer is over, because its remaining bytes are still
// to be fetched.
bool CSingleGetter::IsActive() const
{
    GetterStatus s = GetStatus();
    return s == GetterStatus::Ready || s == GetterStatus::NeedStop || s == GetterStatus::NeedRetry;
}

void CSingleGetter::RequestStop()
{
    std::lock_guard<std::mutex> guard(m_statusLock);
    // Kept apart from m_status because a failed write may replace NeedStop with Failed; Execute
    // then still ends as Stopped.
    m_stopRequested = true;
    if (m_status == GetterStatus::Ready)
        m_status = m_started ? GetterStatus::NeedStop : GetterStatus::Stopped;  // no thread to end
    else if (m_status == GetterStatus::NeedRetry)
        m_status = GetterStatus::Stopped;
}

// Called by libcurl for each header line. The line has no terminator, hence the copy before
// sscanf. Returning anything but n aborts the transfer.
size_t CSingleGetter::HeaderCallback(char* line, size_t size, size_t count, void* getter)
{
    auto* self = static_cast<CSingleGetter*>(getter);
    size_t n = size * count;
    std::string text(line, n);
    if (text.compare(0, 5, "HTTP/") == 0) {
        self->m_contentRangeStart = -1;  // a new answer begins
    } else if (text == "\r\n" || text == "\n") {
        // The head is complete: judge the answer before any of its body.
        long code = 0;
        curl_easy_getinfo(self->m_easyHandle, CURLINFO_RESPONSE_CODE, &code);
        // An interim answer such as 100 leaves the verdict Pending, so the answer that follows it
        // is judged instead.
        if (code >= 200 && self->m_answer == GetterAnswer::Pending && !self->JudgeAnswer())
            return 0;  // ends the transfer: this answer is not our range
    } else if (n > 14 && strncasecmp(line, "content-range:", 14) == 0) {
        long long first = -1;
        if (sscanf(text.c_str() + 14, " bytes %lld-", &first) == 1)
            self->m_contentRangeStart = first;
    }
    return n;
}

// Settles whether the body may be written. For a request from byte 500, a 206 that names 500
// passes, but a 200 is refused because its body begins at byte 0. For a request from byte 0 a 200
// is accepted, and OnData cuts off what lies past the range's end.
bool CSingleGetter::JudgeAnswer()
{
    long code = 0;
    curl_easy_getinfo(m_easyHandle, CURLINFO_RESPONSE_CODE, &code);
    m_answerCode = code;
    GetterAnswer answer = GetterAnswer::Refused;
    if (code == 206 && m_contentRangeStart >= 0 && static_cast<uint64_t>(m_contentRangeStart) == m_requestStart)
        answer = GetterAnswer::Partial;
    else if (code == 200 && m_requestStart == 0)
        answer = GetterAnswer::Whole;
    m_answer = answer;
    if (answer == GetterAnswer::Refused)
        EngineLog("%s(%d): this(%p), answer %ld with range start %lld for %s-, nothing written\n",
                  "CSingleGetter::JudgeAnswer", __LINE__, static_cast<void*>(this), code,
                  static_cast<long long>(m_contentRangeStart), std::to_string(AsLL(m_requestStart)).c_str());
    return answer != GetterAnswer::Refused;
}

// Returning less than n makes libcurl end the transfer with a write error, after which Execute
// finds bytes outstanding. The verdict normally exists already from the end of the head; it is
// reached here only while still Pending.
size_t CSingleGetter::WriteCallback(char* data, size_t size, size_t count, void* getter)
{
    auto* self = static_cast<CSingleGetter*>(getter);
    size_t n = size * count;
    if (self->m_answer == GetterAnswer::Pending && !self->JudgeAnswer())
        return 0;  // ends the transfer: this body is not our range
    if (self->m_answer == GetterAnswer::Refused)
        return 0;
    if (!self->OnData(data, n))
        return 0;  // the data file cannot take it; what follows would land at wrong offsets
    return n;
}

bool CSingleGetter::OnData(const char* data, size_t n)
{
    m_lastDataTick = GetTickCount();
    if (GetStatus() == GetterStatus::Failed)
        return false;
    // Bytes past the range's end are not ours to write.
    uint64_t current = m_pos.load() + m_cacheUsed.load();
    uint64_t end = m_end.load();
    // Reported as success although the bytes are dropped: the range is complete, and Execute
    // leaves its loop on the next pass.
    if (current > end)
        return true;
    // With the next byte at 900 and the end at 999, a piece of 1460 bytes is cut to 100.
    n = static_cast<size_t>(std::min<uint64_t>(n, end - current + 1));
    if (m_cacheUsed.load() + n > m_cacheSize) {
        // The older bytes must go out first, since WriteToFile writes at m_pos. A piece larger
        // than the whole cache then bypasses it.
        if (!FlushCache())
            return false;
        if (n > m_cacheSize)
            return WriteToFile(data, n, false);
    }
    return AppendToCache(data, n);
}

// The caller must make sure that n fits in the free part of the cache; OnData does so by flushing
// first.
bool CSingleGetter::AppendToCache(const char* data, size_t n)
{
    uint32_t used = m_cacheUsed.load();
    memcpy(m_pCache.get() + used, data, n);
    m_cacheUsed = used + static_cast<uint32_t>(n);
    if (m_pos.load() + m_cacheUsed.load() > m_end.load())
        return FlushCache();  // the range's last byte has arrived
    return true;
}

bool CSingleGetter::FlushCache()
{
    // There is no cache before InitCache or after Cleanup, and so nothing to write.
    if (!m_pCache)
        return true;
    return WriteToFile(m_pCache.get(), m_cacheUsed.load(), true);
}

// Writes n bytes at m_pos and moves m_pos past those that landed. Any shortfall sets Failed;
// reaching the range's end sets Finished.
bool CSingleGetter::WriteToFile(const char* buffer, size_t n, bool fromCache)
{
    if (n == 0)
        return true;
    bool ok = false;
    {
        std::lock_guard<std::mutex> guard(*m_fileLock);
        // Without O_CREAT, a missing file is a failure and is not created anew.
        int fd = open(m_filePath.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            EngineLog("写文件 %s 失败!\n", m_filePath.c_str());
        } else {
            uint64_t pos = m_pos.load();
            size_t written = 0;
            while (written < n) {
                // pwrite may take only part of the data, so the loop goes on from what was
                // written. It uses an explicit offset and no shared file position.
                ssize_t w = pwrite(fd, buffer + written, n - written, static_cast<off_t>(pos + written));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0)
                    break;
                written += static_cast<size_t>(w);
            }
            // Saved first because close may overwrite errno.
            int err = errno;
            if (close(fd) != 0 && written == n) {
                written = 0;  // the data may not be on disk
                err = errno;
            }
            EngineLog("getter write data: %s======[%lld-%lld], size(%d)\n", m_filePath.c_str(), AsLL(pos),
                      AsLL(pos + n), static_cast<int>(n));
            // A partial write counts too: 300 of 512 bytes at 1000 moves m_pos to 1300, and only
            // the rest stays outstanding.
            m_pos = pos + written;
            ok = written == n;
            // Runs with the file lock held, and with m_curlLock as well when reached from a
            // callback, so it must not call GetCurrentRange or GetSpeed on this getter.
            if (ok)
                m_task.SaveResumeRecord();
            else
                EngineLog("写文件 %s 失败! wrote %zu of %zu bytes, error(%d)\n", m_filePath.c_str(), written, n, err);
        }
        // Emptied after a failure too, since unwritten bytes count as outstanding from m_pos.
        // Doing it under the file lock lets GetCurrentRange see m_pos and m_cacheUsed change
        // together.
        if (fromCache)
            m_cacheUsed = 0;
    }
    if (!ok) {
        SetStatus(GetterStatus::Failed);
        return false;
    }
    // The end may have moved down while data was cached. If writing 30 bytes at 50 gives m_pos 80
    // and the end is now 69, m_pos is set back to 70.
    if (m_pos.load() > m_end.load()) {
        m_pos = m_end.load() + 1;
        SetStatus(GetterStatus::Finished);
    }
    return true;
}

void CSingleGetter::Cleanup()
{
    EngineLog("%s this(%p), m_multiHandle(%p), m_pCache(%p)\n", "CSingleGetter::Cleanup", static_cast<void*>(this),
              static_cast<void*>(m_multiHandle), static_cast<void*>(m_pCache.get()));
    // Must come before the handles are freed, and outside the lock below, which GetSpeed takes
    // itself. On a second pass it returns the stored value unchanged.
    m_lastSpeed = GetSpeed();
    {
        std::lock_guard<std::mutex> guard(m_curlLock);
        // libcurl wants the easy handle detached before either handle is freed.
        if (m_multiHandle && m_easyHandle)
            curl_multi_remove_handle(m_multiHandle, m_easyHandle);
        if (m_easyHandle)
            curl_easy_cleanup(m_easyHandle);
        if (m_multiHandle)
            curl_multi_cleanup(m_multiHandle);
        m_easyHandle = nullptr;
        m_multiHandle = nullptr;
    }
    m_pCache.reset();
    m_rangeChanged = false;
}

double CSingleGetter::GetSpeed()
{
    std::lock_guard<std::mutex> guard(m_curlLock);
    if (!m_easyHandle)
        return m_lastSpeed.load();
    curl_off_t speed = 0;
    curl_easy_getinfo(m_easyHandle, CURLINFO_SPEED_DOWNLOAD_T, &speed);
    return static_cast<double>(speed);
}

// Counts cached bytes as done: m_pos 200, 50 cached and an end of 299 leave 50. An abandoned
// getter reports 0.
uint64_t CSingleGetter::GetLeftSize() const
{
    if (m_abandoned)
        return 0;
    uint64_t current = m_pos.load() + m_cacheUsed.load();
    uint64_t end = m_end.load();
    return end < current ? 0 : end - current + 1;
}

// Whole seconds, rounded down, or -1 while there is no speed to divide by.
int32_t CSingleGetter::GetLeftTime()
{
    double speed = GetSpeed();
    if (speed == 0.0)
        return -1;
    return static_cast<int32_t>(static_cast<double>(GetLeftSize()) / speed);
}

// Cached bytes are left out, so position is the next byte to write to the file. It takes no lock
// and can be called with the file lock held.
void CSingleGetter::GetRange(uint64_t& position, uint64_t& end) const
{
    position = m_pos.load();
    end = m_end.load();
}

// Takes the file lock so that a flush is seen entirely or not at all. Create must have run,
// because it supplies that lock.
void CSingleGetter::GetCurrentRange(uint64_t& current, uint64_t& end)
{
    std::lock_guard<std::mutex> guard(*m_fileLock);
    current = m_pos.load() + m_cacheUsed.load();
    end = m_end.load();
}

// The end is stored before the flag, so Execute reads the new end once it sees the flag. OnData
// reads m_end for each piece and cuts at the new end straight away.
void CSingleGetter::SetRangeEnd(uint64_t newEnd)
{
    if (newEnd != m_end.load()) {
        m_end = newEnd;
        m_rangeChanged = true;
    }
}
