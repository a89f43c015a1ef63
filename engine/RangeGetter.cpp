#include "RangeGetter.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "EngineCommon.h"
#include "EngineSettings.h"
#include "EngineStats.h"
#include "SingleTask.h"
#include "TaskDecisions.h"
#include "Tick.h"

namespace {

// libcurl's receive buffer per connection without a speed limit. Measured
// on loopback nginx, 1 GiB into tmpfs, medians of three rounds (wall s / CPU s):
// 16 KiB 1.44/1.44, 64 KiB 1.29/1.12, 256 KiB 0.83/0.72, 512 KiB 0.83/0.66,
// 1 MiB 0.74/0.56, 2 MiB 0.93/0.77 (curl 1.28/1.18). Gains end near 512 KiB;
// larger buffers only cost memory (ten connections hold ten of them).
constexpr long kReceiveBufferSize = 512 * 1024;

// Consecutive breaks without any byte between them after which the getter
// hands its range back to the task.
constexpr int kBreakLimit = 3;
constexpr uint32_t kFirstBreakPauseMs = 100;
// Whole-file answers that break off after which a mirror without ranges is
// given up for this range.
constexpr int kWholeBreakLimit = 3;

long long AsLL(uint64_t v)
{
    return static_cast<long long>(v);
}

}  // namespace

CSingleGetter::CSingleGetter(CSingleTask& task) : m_task(task) {}

CSingleGetter::~CSingleGetter()
{
    if (m_multi && m_easy)
        curl_multi_remove_handle(m_multi.get(), m_easy.get());
}

bool CSingleGetter::Create(uint64_t start, uint64_t end, const GetterSetup& setup)
{
    if (m_created)
        return false;
    m_setup = setup;
    m_pos = start;
    m_end = end;
    m_firstByte = start;
    // A URL with a query is used exactly as given: a signature covers the
    // whole of it. Others get a fresh value that passes caches.
    if (setup.url.find('?') != std::string::npos) {
        m_requestUrl = setup.url;
    } else {
        char seconds[24];
        snprintf(seconds, sizeof seconds, "%lld", static_cast<long long>(time(nullptr)));
        m_requestUrl = setup.url + "?f=" + seconds;
    }
    if (setup.pieces)
        m_digest = std::make_unique<CPieceDigest>();
    m_easy = MakeCurlEasy();
    m_multi = MakeCurlMulti();
    if (!m_easy || !m_multi || !SetOptions()) {
        ENGINE_LOG("%p: cannot set up a transfer\n", static_cast<void*>(this));
        return false;
    }
    m_created = true;
    return true;
}

bool CSingleGetter::SetOptions()
{
    AppendHeader(m_headers, "Accept-Encoding: identity");
    if (!m_setup.validator.empty())
        AppendHeader(m_headers, ("If-Range: " + m_setup.validator).c_str());
    m_speedLimit = m_setup.speedLimit;
    m_appliedLimit = m_setup.speedLimit;
    RequestOptions request;
    request.url = m_requestUrl.c_str();
    request.headers = m_headers.get();
    request.write = &CSingleGetter::WriteCallback;
    request.writeData = this;
    request.header = &CSingleGetter::HeaderCallback;
    request.headerData = this;
    request.connectTimeoutMs = static_cast<long>(GetEngineSettings().probeTimeoutMs.load());
    // A large buffer saves calls at full speed.
    // libcurl reads up to a hundred buffers before it checks a limit: a
    // limited getter's buffer holds a thousandth of its share, so that no
    // burst exceeds about a tenth of a second of it.
    request.speedLimit = m_setup.speedLimit;
    request.chosenProxy = &m_proxy;
    request.bufferSize =
        m_setup.speedLimit == 0
            ? kReceiveBufferSize
            : static_cast<long>(std::min<int64_t>(16384, std::max<int64_t>(1024, m_setup.speedLimit / 1000)));
    return SetRequestOptions(m_easy.get(), m_setup.transport, request);
}

void CSingleGetter::Fail(GetterFailure failure, const EngineReason& reason)
{
    m_failure = failure;
    m_reason = reason;
}

EngineReason CSingleGetter::GetReason() const
{
    GetterStatus s = GetStatus();
    if (s == GetterStatus::Ready || s == GetterStatus::NeedStop)
        return EngineReason();
    return m_reason;
}

void CSingleGetter::PauseMs(uint32_t ms)
{
    if (m_multi)
        curl_multi_poll(m_multi.get(), nullptr, 0, static_cast<int>(ms), nullptr);
}

void CSingleGetter::UpdateSpeed(uint32_t now, bool force)
{
    uint32_t elapsed = TickElapsed(now, m_speedTick);
    if (elapsed < 500 && !(force && elapsed >= 1000))
        return;
    m_speed = static_cast<double>(m_speedBytes) * 1000.0 / static_cast<double>(elapsed ? elapsed : 1);
    m_speedBytes = 0;
    m_speedTick = now;
}

CSingleGetter::RequestEnd CSingleGetter::RunRequest(CURLcode& result)
{
    uint64_t pos, end;
    GetRange(pos, end);
    if (m_setup.ranged)
        end = std::min(end, m_requestEnd);
    m_rangeText = std::to_string(AsLL(pos)) + "-" + std::to_string(AsLL(end));
    m_request = RangeRequest{pos, end, m_setup.totalSize, m_setup.validator};
    m_head = AnswerHead{};
    m_multipart = false;
    m_answer = GetterAnswer::Pending;
    m_requestBytes = 0;
    curl_easy_setopt(m_easy.get(), CURLOPT_RANGE, m_rangeText.c_str());
    if (curl_multi_add_handle(m_multi.get(), m_easy.get()) != CURLM_OK) {
        result = CURLE_OUT_OF_MEMORY;
        return RequestEnd::Broken;
    }
    CountEngineEvent(EngineCounter::RangeRequests);
    result = CURLE_OK;
    RequestEnd outcome = RequestEnd::Done;
    const uint32_t requestTick = GetTickCount();
    uint32_t floorTick = requestTick;
    uint64_t floorBytes = 0;
    for (;;) {
        int64_t limit = m_speedLimit.load();
        if (limit != m_appliedLimit.load()) {
            // libcurl judges a limit by what arrived since its mark of the
            // last few seconds, bytes that came under the old limit included.
            // A higher limit would let the connection catch up on that time
            // at full speed, a much lower one hold it silent for longer than
            // a stall while those bytes are paid for. Those take the rest of
            // the range on a new request, as after a cut connection, whose
            // account starts at the new limit; a lower one within half (a
            // connection's share when one more joins) pauses less than that
            // mark's period and applies in place. A mirror that answered with
            // the whole file would send it again from its start: there every
            // change applies in place.
            const int64_t before = m_appliedLimit.load();
            const bool higher = before > 0 && limit > before;
            const bool muchLower = limit > 0 && (before == 0 || before > 2 * limit);
            if ((higher || muchLower) && m_requestBytes > 0 && m_answer == GetterAnswer::Partial) {
                outcome = RequestEnd::NewLimit;
                break;
            }
            curl_easy_setopt(m_easy.get(), CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(limit));
            m_appliedLimit = limit;
        }
        int running = 0;
        curl_multi_perform(m_multi.get(), &running);
        int left = 0;
        bool done = false;
        while (CURLMsg* msg = curl_multi_info_read(m_multi.get(), &left)) {
            if (msg->msg == CURLMSG_DONE) {
                result = msg->data.result;
                done = true;
            }
        }
        uint32_t now = GetTickCount();
        UpdateSpeed(now, true);
        if (done || running == 0) {
            if (m_answer == GetterAnswer::Refused)
                outcome = RequestEnd::Refused;
            else if (m_pieceFailed)
                outcome = RequestEnd::BadPiece;
            else if (m_writeError != 0 || m_fileShrank)
                outcome = RequestEnd::WriteFailed;
            else if (result != CURLE_OK)
                outcome = RequestEnd::Broken;
            break;
        }
        if (m_stopRequested) {
            outcome = RequestEnd::Stopped;
            break;
        }
        uint64_t p, e;
        GetRange(p, e);
        if (p > e)
            break;  // the range was shortened below what has arrived
        // A mirror that accepted the request but never answers is given up
        // as soon as a probe would be.
        if (m_answer == GetterAnswer::Pending &&
            TickElapsed(now, requestTick) > GetEngineSettings().probeTimeoutMs.load()) {
            ENGINE_LOG("%p: no answer\n", static_cast<void*>(this));
            CountEngineEvent(EngineCounter::Stalls);
            outcome = RequestEnd::Stalled;
            break;
        }
        uint32_t stallMs = GetEngineSettings().stallMs;
        // A connection that trickles keeps resetting the stall time: over
        // each stall period it must bring a floor's worth of bytes (a lower
        // one under a speed limit), or its range moves elsewhere.
        uint64_t floor = GetEngineSettings().floorSpeed.load();
        if (m_appliedLimit.load() > 0)
            floor = std::min<uint64_t>(floor, static_cast<uint64_t>(m_appliedLimit.load()) / 4);
        uint64_t wanted = floor * stallMs / 1000;
        if (m_requestBytes - floorBytes >= wanted)
            m_reachedFloor = true;
        if (TickElapsed(now, floorTick) >= stallMs) {
            if (m_requestBytes - floorBytes < wanted && TickElapsed(now, m_rangeTick) > stallMs) {
                ENGINE_LOG("%p too slow\n", static_cast<void*>(this));
                CountEngineEvent(EngineCounter::Stalls);
                m_tooSlow = true;
                outcome = RequestEnd::Stalled;
                break;
            }
            floorTick = now;
            floorBytes = m_requestBytes;
        }
        if (TickElapsed(now, m_lastDataTick) > stallMs && TickElapsed(now, m_rangeTick) > stallMs) {
            ENGINE_LOG("%p overtime\n", static_cast<void*>(this));
            CountEngineEvent(EngineCounter::Stalls);
            m_tooSlow = true;
            outcome = RequestEnd::Stalled;
            break;
        }
        curl_multi_poll(m_multi.get(), nullptr, 0, 250, nullptr);
    }
    curl_multi_remove_handle(m_multi.get(), m_easy.get());
    return outcome;
}

int CSingleGetter::Execute()
{
    uint32_t now = GetTickCount();
    m_lastDataTick = now;
    m_rangeTick = now;
    m_speedTick = now;
    m_startTick = now == 0 ? 1 : now;
    CountEngineEvent(EngineCounter::ActiveTransfers, 1);
    HashWrittenHead();
    int breaks = 0;
    bool stopped = false;
    for (;;) {
        uint64_t pos, end;
        if (!SkipToWanted(m_requestEnd))
            break;
        GetRange(pos, end);
        if (pos > end)
            break;
        if (m_stopRequested) {
            stopped = true;
            break;
        }
        if (!m_created) {
            Fail(GetterFailure::Network, EngineReason(Reason::Network, "cannot start a transfer"));
            break;
        }
        CURLcode result = CURLE_OK;
        RequestEnd outcome = RunRequest(result);
        GetRange(pos, end);
        if (pos > end)
            break;
        if (outcome == RequestEnd::Stopped || m_stopRequested) {
            stopped = true;
            break;
        }
        if (outcome == RequestEnd::Refused || outcome == RequestEnd::BadPiece)
            break;  // JudgeAnswer or CheckPieces named the failure
        if (outcome == RequestEnd::WriteFailed) {
            if (m_fileShrank)
                Fail(GetterFailure::FileChanged, Reason::DataFileChanged);
            else if (IsNoSpaceError(m_writeError))
                Fail(GetterFailure::NoSpace, Reason::NoSpace);
            else
                Fail(GetterFailure::CannotWrite,
                     EngineReason(Reason::CannotWrite, FileErrorText(m_writeError)));
            break;
        }
        if (outcome == RequestEnd::NewLimit) {
            CountEngineEvent(EngineCounter::Reconnects);
            continue;
        }
        if (outcome == RequestEnd::Stalled) {
            Fail(GetterFailure::Network, EngineReason(Reason::TimedOut, ShownUrl(m_setup.url)));
            break;
        }
        // The answer was ours and ended early (a cut connection, or a
        // shorter range than asked for): continue the range at once while
        // bytes keep coming, with a short pause after breaks without any.
        bool answered = m_answer == GetterAnswer::Partial || m_answer == GetterAnswer::Whole;
        if (!answered) {
            EngineReason why = ProxyFailureReason(m_easy.get(), m_proxy, result, m_head.status);
            if (why.Empty())
                why = TransferErrorReason(result == CURLE_OK ? CURLE_GOT_NOTHING : result)
                          .With(ShownUrl(m_setup.url));
            Fail(GetterFailure::Network, why);
            break;
        }
        // A mirror without ranges that broke off the whole file can only
        // send it again from byte 0: bytes that keep coming prove nothing
        // then. Each such restart waits longer; a few of them end the range.
        if (m_answer == GetterAnswer::Whole) {
            ++m_wholeBreaks;
            if (m_wholeBreaks >= kWholeBreakLimit) {
                Fail(GetterFailure::CannotResume, EngineReason(Reason::CannotResume, ShownUrl(m_setup.url)));
                break;
            }
            PauseMs(RetryBackoffMs(GetEngineSettings().retryBackoffMs, m_wholeBreaks));
            CountEngineEvent(EngineCounter::Reconnects);
            continue;
        }
        // The part this request asked for is whole: the next one goes out on
        // the same connection.
        if (m_setup.ranged && pos > m_requestEnd) {
            breaks = 0;
            continue;
        }
        breaks = m_requestBytes > 0 ? 0 : breaks + 1;
        if (breaks >= kBreakLimit) {
            Fail(GetterFailure::Network, TransferErrorReason(result == CURLE_OK ? CURLE_PARTIAL_FILE : result)
                                             .With(ShownUrl(m_setup.url)));
            break;
        }
        if (breaks > 0)
            PauseMs(kFirstBreakPauseMs << (breaks - 1));
        CountEngineEvent(EngineCounter::Reconnects);
    }
    CountEngineEvent(EngineCounter::ActiveTransfers, -1);
    m_speed = 0;
    {
        std::lock_guard<std::mutex> guard(m_statusLock);
        uint64_t pos, end;
        GetRange(pos, end);
        if (pos > end) {
            m_status = GetterStatus::Finished;
        } else if (stopped || m_status == GetterStatus::NeedStop || m_stopRequested) {
            m_status = GetterStatus::Stopped;
        } else {
            ENGINE_LOG("%p need 2 retry: %s\n", static_cast<void*>(this), m_reason.Text().c_str());
            m_status = GetterStatus::NeedRetry;
        }
    }
    return 1;
}

void CSingleGetter::HashWrittenHead()
{
    if (!m_setup.pieces)
        return;
    std::lock_guard<std::mutex> guard(m_rangeLock);
    CPieceCheck& pieces = *m_setup.pieces;
    const uint64_t pos = m_pos.load();
    if (pos > m_end.load() || pos % pieces.Length() == 0)
        return;
    const uint64_t head = pieces.AlignDown(pos);
    std::vector<char> buffer(static_cast<size_t>(std::min<uint64_t>(pos - head, 1 << 20)));
    for (uint64_t at = head; at < pos;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), pos - at));
        const long long got = ReadFileAt(m_setup.dataFile, buffer.data(), want, at);
        if (got <= 0) {
            ENGINE_LOG("%p: the head of piece %u cannot be read back: fetched whole\n",
                       static_cast<void*>(this), pieces.PieceOf(pos));
            m_digest->Final();
            m_pos = head;
            return;
        }
        m_digest->Update(buffer.data(), static_cast<size_t>(got));
        at += static_cast<uint64_t>(got);
    }
    m_headFromDisk = true;
}

bool CSingleGetter::SkipToWanted(uint64_t& requestEnd)
{
    std::lock_guard<std::mutex> guard(m_rangeLock);
    uint64_t pos = m_pos.load();
    uint64_t end = m_end.load();
    if (pos > end)
        return false;
    if (!m_setup.ranged) {
        requestEnd = end;
        return true;
    }
    uint64_t first = 0, last = 0;
    if (!NextRangeByte(m_setup.parts, pos, first, last) || first > end) {
        m_pos = end + 1;
        return false;
    }
    m_pos = first;
    requestEnd = std::min(last, end);
    return true;
}

void CSingleGetter::RunOnWorker()
{
    Execute();
    m_task.WakeStatusLoop();
    // Last touch of this object by its thread.
    m_threadDone.store(true);
}

void CSingleGetter::SetStatus(GetterStatus status)
{
    std::lock_guard<std::mutex> guard(m_statusLock);
    m_status = status;
}

bool CSingleGetter::IsActive() const
{
    GetterStatus s = GetStatus();
    return s == GetterStatus::Ready || s == GetterStatus::NeedStop || s == GetterStatus::NeedRetry;
}

void CSingleGetter::RequestStop()
{
    {
        std::lock_guard<std::mutex> guard(m_statusLock);
        m_stopRequested = true;
        if (m_status == GetterStatus::Ready)
            m_status = m_started ? GetterStatus::NeedStop : GetterStatus::Stopped;  // no thread to end
        else if (m_status == GetterStatus::NeedRetry)
            m_status = GetterStatus::Stopped;
    }
    if (m_multi)
        curl_multi_wakeup(m_multi.get());
}

void CSingleGetter::SetSpeedLimit(int64_t bytesPerSecond)
{
    // The transfer's own thread applies it; its wait ends so that it does so at once.
    if (m_speedLimit.exchange(bytesPerSecond) != bytesPerSecond && m_multi)
        curl_multi_wakeup(m_multi.get());
}

size_t CSingleGetter::HeaderCallback(char* line, size_t size, size_t count, void* getter)
{
    auto* self = static_cast<CSingleGetter*>(getter);
    size_t n = size * count;
    self->m_head.AddLine(line, n);
    if (n >= 5 && memcmp(line, "HTTP/", 5) == 0)
        self->m_multipart = false;  // a new answer (after a redirect or a 100 Continue)
    else if (IsMultipartField(line, n))
        self->m_multipart = true;
    // A complete head of a final answer is judged before any of its body.
    if (self->m_head.complete && self->m_head.status >= 200 && self->m_answer == GetterAnswer::Pending &&
        !self->JudgeAnswer())
        return 0;  // ends the transfer
    return n;
}

bool CSingleGetter::JudgeAnswer()
{
    m_answerCode = m_head.status;
    m_retryAfterMs = m_head.retryAfterMs;
    AnswerVerdict verdict = JudgeRangeAnswer(m_request, m_head);
    // A multipart body holds part heads and boundaries between the bytes,
    // whatever its head claims: never written as the file's bytes.
    if (m_multipart && verdict != AnswerVerdict::ErrorStatus)
        verdict = AnswerVerdict::Bad;
    // A whole file would bring every byte between the ranges too.
    if (m_setup.ranged && verdict == AnswerVerdict::Whole)
        verdict = AnswerVerdict::NoRanges;
    if (verdict == AnswerVerdict::NoRanges && m_firstByte == 0 && !m_setup.ranged) {
        // A range that began at byte 0 is fetched whole again from there;
        // the pieces it verified are written again, so they count only once
        // they match again.
        std::lock_guard<std::mutex> guard(m_rangeLock);
        if (m_setup.pieces && m_pos.load() > 0) {
            CPieceCheck& pieces = *m_setup.pieces;
            pieces.Unverify(0, pieces.PieceOf(m_pos.load() - 1));
            m_digest->Final();
            m_headFromDisk = false;
        }
        m_pos = 0;
        verdict = AnswerVerdict::Whole;
    }
    switch (verdict) {
    case AnswerVerdict::Partial:
        m_answer = GetterAnswer::Partial;
        return true;
    case AnswerVerdict::Whole:
        m_answer = GetterAnswer::Whole;
        return true;
    case AnswerVerdict::NoRanges:
        Fail(GetterFailure::NoRanges,
             EngineReason(Reason::BadAnswer, "no ranges from " + ShownUrl(m_setup.url)));
        break;
    case AnswerVerdict::Changed:
        Fail(GetterFailure::Changed, EngineReason(Reason::FileChanged, ShownUrl(m_setup.url)));
        break;
    case AnswerVerdict::ErrorStatus: {
        EngineReason why = ProxyFailureReason(m_easy.get(), m_proxy, CURLE_OK, m_head.status);
        Fail(GetterFailure::HttpStatus,
             why.Empty() ? HttpStatusReason(m_head.status).With(ShownUrl(m_setup.url)) : why);
        break;
    }
    case AnswerVerdict::Bad:
        Fail(GetterFailure::BadAnswer, BadAnswerReason().With(ShownUrl(m_setup.url)));
        break;
    }
    m_answer = GetterAnswer::Refused;
    ENGINE_LOG("%p: answer %ld for %s refused (%s), nothing written\n", static_cast<void*>(this),
               m_head.status, m_rangeText.c_str(), m_reason.Text().c_str());
    return false;
}

EngineReason CSingleGetter::BadAnswerReason() const
{
    if (m_head.IsEncoded())
        return EngineReason(Reason::BadAnswer, "coded body");
    if (m_multipart)
        return EngineReason(Reason::BadAnswer,
                            "a multipart answer (HTTP " + std::to_string(m_head.status) + ")");
    if (m_head.status == 206 && m_head.rangeStart >= 0)
        return Reason::WrongRange;
    if (m_head.status == 200 && m_head.contentLength < 0)
        return Reason::NoSize;
    return EngineReason(Reason::BadAnswer, "HTTP " + std::to_string(m_head.status));
}

size_t CSingleGetter::WriteCallback(char* data, size_t size, size_t count, void* getter)
{
    auto* self = static_cast<CSingleGetter*>(getter);
    size_t n = size * count;
    if (self->m_answer == GetterAnswer::Pending && !self->JudgeAnswer())
        return 0;
    if (self->m_answer == GetterAnswer::Refused)
        return 0;
    return self->OnData(data, n);
}

size_t CSingleGetter::OnData(const char* data, size_t n)
{
    size_t take = 0;
    uint64_t writtenAt = 0;
    {
        std::lock_guard<std::mutex> guard(m_rangeLock);
        uint64_t pos = m_pos.load();
        writtenAt = pos;
        uint64_t end = m_end.load();
        if (m_setup.ranged)
            end = std::min(end, m_requestEnd);
        if (pos > end)
            return 0;  // the range is complete: the rest is not ours
        take = static_cast<size_t>(std::min<uint64_t>(n, end - pos + 1));
        // The data file is made at its full size and never shrinks while the
        // engine owns it: shorter, another program truncated it, and the
        // bytes written before are gone. A write now would grow it back and
        // hide that, leaving zeros where those bytes were.
        int64_t onDisk = 0;
        if (m_setup.totalSize > 0 && RegularFileSize(m_setup.dataFile, onDisk) &&
            onDisk < m_setup.totalSize) {
            m_fileShrank = true;
            ENGINE_LOG("the data file shrank to %lld bytes of %lld\n", AsLL(onDisk), AsLL(m_setup.totalSize));
            return 0;
        }
        size_t written = WriteFileAt(m_setup.dataFile, data, take, pos);
        if (written < take)
            m_writeError = LastFileError();
        if (m_setup.pieces && written == take && !CheckPieces(data, take, pos))
            return 0;  // ends the transfer
        m_pos = pos + written;
        CountEngineEvent(EngineCounter::DataWrites);
        if (written < take) {
            ENGINE_LOG("write to the data file failed at %lld: %s\n", AsLL(pos + written),
                       FileErrorText(m_writeError).c_str());
            return 0;
        }
    }
    uint32_t dataTick = GetTickCount();
    if (m_totalBytes.load() == 0)
        m_firstDataTick = dataTick;
    m_lastDataTick = dataTick;
    m_totalBytes += take;
    m_requestBytes += take;
    m_speedBytes += take;
    m_delivered = true;
    m_task.NoteArrived(take);
    if (m_setup.ledger) {
        m_completed.clear();
        m_setup.ledger->NoteWritten(writtenAt, take, m_setup.mirror, m_completed);
        if (!m_completed.empty()) {
            m_task.CheckWrittenRanges(m_completed);
            // A check reads while the connection waits: that is no stall.
            m_lastDataTick = GetTickCount();
        }
    }
    UpdateSpeed(GetTickCount(), false);
    return take == n ? n : 0;  // bytes past the range's end end the transfer
}

bool CSingleGetter::CheckPieces(const char* data, size_t n, uint64_t at)
{
    CPieceCheck& pieces = *m_setup.pieces;
    while (n > 0) {
        uint32_t piece = pieces.PieceOf(at);
        uint64_t pieceEnd = pieces.PieceEnd(piece);
        size_t part = static_cast<size_t>(std::min<uint64_t>(n, pieceEnd - at + 1));
        m_digest->Update(data, part);
        data += part;
        at += part;
        n -= part;
        if (at != pieceEnd + 1)
            continue;
        const bool headFromDisk = m_headFromDisk;
        m_headFromDisk = false;
        if (pieces.Matches(piece, m_digest->Final())) {
            pieces.MarkVerified(piece);
            continue;
        }
        if (headFromDisk) {
            // The head came from the data file, not from this mirror: the
            // piece is asked for whole on a new request before anyone is
            // blamed (the transfer ends here, and Execute continues it).
            m_pos = pieces.PieceStart(piece);
            ENGINE_LOG("%p: piece %u with its head from the data file does not match: fetched whole\n",
                       static_cast<void*>(this), piece);
            return false;
        }
        // None of the piece's bytes is trusted: the range starts over at
        // the piece, on another mirror.
        m_pos = pieces.PieceStart(piece);
        m_badPiece = piece;
        m_pieceFailed = true;
        CountEngineEvent(EngineCounter::BadPieces);
        Fail(GetterFailure::BadPiece,
             EngineReason(Reason::BadPiece, "piece " + std::to_string(piece) + ": " + ShownUrl(m_setup.url)));
        ENGINE_LOG("%p: piece %u from %s does not match its hash\n", static_cast<void*>(this), piece,
                   ShownUrl(m_setup.url).c_str());
        return false;
    }
    return true;
}

double CSingleGetter::GetDeliveredRate() const
{
    constexpr uint64_t kRateSample = 64 * 1024;
    uint64_t bytes = m_totalBytes.load();
    if (bytes < kRateSample)
        return 0;
    uint32_t elapsed = TickElapsed(m_lastDataTick.load(), m_firstDataTick.load());
    return static_cast<double>(bytes) * 1000.0 / static_cast<double>(elapsed < 10 ? 10 : elapsed);
}

uint64_t CSingleGetter::GetLeftSize()
{
    if (m_abandoned)
        return 0;
    uint64_t pos, end;
    GetRange(pos, end);
    if (m_setup.ranged)
        return BytesWithin(m_setup.parts, pos, end);
    return end < pos ? 0 : end - pos + 1;
}

void CSingleGetter::GetRange(uint64_t& position, uint64_t& end)
{
    std::lock_guard<std::mutex> guard(m_rangeLock);
    position = m_pos.load();
    end = m_end.load();
}

void CSingleGetter::SetRangeEnd(uint64_t newEnd)
{
    std::lock_guard<std::mutex> guard(m_rangeLock);
    if (newEnd == m_end.load())
        return;
    m_end = newEnd;
    if (m_pos.load() > newEnd + 1)
        m_pos = newEnd + 1;
    m_rangeTick = GetTickCount();
    CountEngineEvent(EngineCounter::RangeChanges);
}

bool CSingleGetter::SplitAt(uint64_t newStart)
{
    std::lock_guard<std::mutex> guard(m_rangeLock);
    if (newStart <= m_pos.load() || newStart > m_end.load())
        return false;
    m_end = newStart - 1;
    m_rangeTick = GetTickCount();
    CountEngineEvent(EngineCounter::RangeChanges);
    return true;
}
