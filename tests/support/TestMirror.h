// A loopback HTTP mirror for tests: serves generated content of any size,
// byte ranges, HEAD answers and files from disk on 127.0.0.1 with a free port,
// and injects faults per path. One detached thread per connection (the
// destructor waits for all of them); every answer closes its connection
// unless keep-alive is on (SetKeepAlive), which keeps it open after whole
// answers of content without a fault.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackSocket.h"

// What a path does instead of (or on top of) serving its content. Faults that
// shape a body apply to GET only; `status`, `redirectTo`, `headNoLength` and
// `delayMs` and `holdUntil` apply to HEAD as well. `times` limits the GET faults; HEAD faults
// hold for every HEAD.
struct MirrorFault {
    int status = 0;                // e.g. 404 or 500: answer an error page instead of the content
    int headStatus = 0;            // answer only HEAD requests with this status (e.g. 405)
    int getStatus = 0;             // answer only GET requests with this status (403, 416, 429, 503, ...)
    int getStatusAfterGets = 0;    // ... only after this many GETs of the path (the probe's first answered)
    bool errorLength = true;       // the error answer carries a Content-Length
    int64_t errorHeadLength = -1;  // Content-Length of the error's HEAD answer; -1: the page's own
    bool ignoreRange = false;      // answer a range request with 200 and the whole content
    int64_t rangeShift = 0;        // answer 206 for a range starting this many bytes later
    int64_t rangeEndShift = 0;     // answer 206 for a range ending this many bytes earlier
    int64_t rangeTotal = -1;       // Content-Range total to claim instead of the real size
    bool gzip = false;             // send range answers gzip-compressed with Content-Encoding: gzip
    bool gzipNoLength = false;     // ... without a Content-Length (the body ends with the connection)
    int gzipAfterGets = 0;         // ... only after this many GETs of the path (the first answered plain)
    bool headNoLength = false;     // HEAD answer without Content-Length
    int64_t headerPadding = 0;     // every answer's head carries one more field of this many bytes
    int multipartAfterGets = -1;   // range answers after this many GETs are multipart/byteranges (-1: none)
    int stallMs = 0;               // pause this long ...
    int64_t stallAfter = 0;        // ... once this many body bytes are sent
    int64_t cutAfter = -1;         // close the connection after this many body bytes
    int64_t rateLimit = 0;         // bytes per second per connection; 0 = unlimited
    std::string redirectTo;        // answer 302 to this address (a path means this mirror)
    int redirectTimes = -1;        // redirect only the first this many requests (HEAD or GET); -1 = all
    int delayMs = 0;               // wait this long before answering anything
    int getDelayMs = 0;            // wait this long before answering a GET (HEAD answers at once)
    // A gate: answer nothing until this returns true (asked every few
    // milliseconds, from the connection's thread), so that a test orders
    // mirrors by what happened, not by how long it took.
    std::function<bool()> holdUntil;
    // A gate inside the body: once an answer sent `bodyHoldAfter` body bytes
    // (-1: never), it sends no more until `bodyHoldUntil` returns true.
    int64_t bodyHoldAfter = -1;
    std::function<bool()> bodyHoldUntil;
    // The content goes out chunked (Transfer-Encoding: chunked) with a
    // Content-Length of the whole file beside it, also on range answers, as
    // a proxy that passes the origin's length on sends it; the chunking
    // overrides the length.
    bool chunkedWithLength = false;
    int64_t headLength = -1;  // Content-Length a successful HEAD claims instead of the real one
    std::string retryAfter;   // Retry-After of error answers ("" : none)
    int64_t expireAfterBytes =
        -1;  // once the path sent this many body bytes, GETs answer 403 (an expired signature)
    // Bytes [corruptFrom, corruptTo] of the file (offsets in the file, inclusive)
    // go out inverted in GET bodies, as a damaged copy on a mirror would serve them.
    int64_t corruptFrom = -1;
    int64_t corruptTo = -1;
    int times = -1;  // apply only to the first `times` GETs of the path; -1 = all
    // The file on the server is replaced by `switchSize` bytes made with
    // `switchSeed` once this many body bytes were sent or this many GETs were
    // answered (-1: never). Answers already under way keep the old content, as
    // a file replaced by rename does; the fault fires once.
    int64_t switchAfterBytes = -1;
    int switchAfterGets = -1;
    int64_t switchSize = 0;
    uint32_t switchSeed = 0;
};

struct MirrorStats {
    int heads = 0;
    int gets = 0;
    int64_t bodyBytes = 0;                     // body bytes sent by GET answers
    std::vector<std::string> ranges;           // Range header of every GET ("" when none)
    std::string lastTarget;                    // request target of the last request, query included
    std::vector<std::string> targets;          // request target of every request, in order
    std::vector<std::string> getTargets;       // request target of every GET, in order
    std::vector<std::string> ifRanges;         // If-Range header of every GET ("" when none)
    std::vector<std::string> acceptEncodings;  // Accept-Encoding of every GET ("" when none)
    int switches = 0;                          // times the content was replaced by a switch fault

    // The probes confirm a size with a GET of the first byte; these leave
    // those out: the Range headers, and the number, of the GETs for the file's ranges.
    std::vector<std::string> FileRanges() const
    {
        std::vector<std::string> file;
        for (const std::string& range : ranges)
            if (range != "bytes=0-0")
                file.push_back(range);
        return file;
    }
    int FileGets() const { return static_cast<int>(FileRanges().size()); }
};

// Content validators a path sends with every successful answer. They change
// whenever the content is replaced (AddFile again, or a switch fault). A GET
// with If-Range that matches none of them gets 200 and the whole content.
struct ServedValidators {
    bool etag = false;
    bool lastModified = false;
};

class TestMirror
{
public:
    TestMirror();   // starts listening at once
    ~TestMirror();  // stops and joins every connection
    TestMirror(const TestMirror&) = delete;
    TestMirror& operator=(const TestMirror&) = delete;

    uint16_t Port() const { return m_port; }
    // "http://127.0.0.1:<port>" + path
    std::string Url(const std::string& path) const;

    // Content of `size` bytes computed from `seed` (see ByteAt).
    void AddFile(const std::string& path, int64_t size, uint32_t seed = 1);
    // The bytes of a file on disk, read at each request.
    void AddDiskFile(const std::string& path, const std::string& diskPath);
    void AddData(const std::string& path, std::string data);
    void SetFault(const std::string& path, const MirrorFault& fault);
    void SetValidators(const std::string& path, const ServedValidators& validators);
    void ClearFault(const std::string& path);
    // Whole answers of content leave their connection open for the next request.
    void SetKeepAlive(bool on) { m_keepAlive = on; }
    // Connections accepted so far, on every path.
    int Connections() const { return m_connections.load(); }

    MirrorStats Stats(const std::string& path);
    // A gate for MirrorFault::holdUntil: open once `path` was asked for a
    // range of its file (not a probe's first byte) `gets` times.
    std::function<bool()> AfterFileGets(const std::string& path, int gets = 1)
    {
        return [this, path, gets] { return Stats(path).FileGets() >= gets; };
    }
    // The validators the path sends now ("" when it sends none).
    std::string ETag(const std::string& path);
    std::string LastModified(const std::string& path);

    // The generated content: byte `offset` of a file made with `seed`.
    static uint8_t ByteAt(uint32_t seed, int64_t offset);
    static std::string Generate(int64_t size, uint32_t seed = 1);
    // True when the file on disk holds exactly the content served under path.
    bool Matches(const std::string& path, const std::string& diskPath);

private:
    struct Entry {
        enum Kind { Generated, Disk, Data } kind = Generated;
        int64_t size = 0;
        uint32_t seed = 1;
        std::string diskPath;
        std::string data;
        MirrorFault fault;
        bool hasFault = false;
        MirrorStats stats;
        ServedValidators validators;
        int version = 0;  // counts content replacements; the validators derive from it
    };
    static std::string ETagOf(const Entry& entry);
    static std::string LastModifiedOf(const Entry& entry);
    // Replaces the content when the entry's switch fault is due. Caller holds m_lock.
    static void SwitchIfDue(Entry& entry);

    void AcceptLoop();
    // Answers one request; true when the connection stays open for another.
    bool Serve(SocketHandle connection);
    bool ReadContent(const Entry& entry, int64_t offset, char* out, size_t n);
    bool SendAll(SocketHandle s, const char* data, size_t n);
    // Sleeps up to ms; false when the mirror is stopping.
    bool Pause(int ms);

    SocketHandle m_listenSocket = kNoSocket;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_keepAlive{false};
    std::atomic<int> m_connections{0};
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::map<std::string, Entry> m_entries;
    std::vector<SocketHandle> m_openSockets;  // connections being served (their threads are detached)
    std::condition_variable m_allClosed;
    std::thread m_acceptThread;
};

// A port that accepts connections (the kernel completes them) but never reads
// or answers: a mirror that hangs.
class SilentListener
{
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    std::string Url(const std::string& path) const;

private:
    SocketHandle m_socket = kNoSocket;
    uint16_t m_port = 0;
};
