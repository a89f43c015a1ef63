/*
 * Runs a small HTTP server on loopback that serves entries from a table and spoils its answers as
 * the fault attached to an entry asks. An accept thread hands each connection to a detached
 * thread, which calls Serve until it returns false. Serve reads a request, counts it and copies
 * the entry under m_lock, then answers from that copy and goes back to the table to add up the
 * bytes sent. The same mutex guards the list of open sockets, which the destructor waits to see
 * empty, since the connection threads use the object to their end. Generated content depends on
 * seed and offset alone, so Matches can check a download without a stored copy.
 */
#include "TestMirror.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

namespace {

// Adding a constant, xor-shifting and multiplying by an odd number can each be undone, so two
// different inputs never give the same word. The arithmetic relies on unsigned overflow wrapping,
// and a change here alters the bytes of every Generated entry.
uint64_t Mix(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

std::string Lower(std::string s)
{
    // tolower is undefined for negative values other than EOF, and a plain char may be negative,
    // hence the cast to unsigned char first.
    for (char& c : s)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

const char* Reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 407:
        return "Proxy Authentication Required";
    case 408:
        return "Request Timeout";
    case 416:
        return "Range Not Satisfiable";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Error";
    }
}

// Parses "bytes=a-b", "bytes=a-" and "bytes=-n" against `size`. Returns false
// for a header that is not a single satisfiable-looking range (the content is
// then served whole); sets `unsatisfiable` when the start lies past the end.
bool ParseRange(const std::string& header, int64_t size, int64_t& first, int64_t& last, bool& unsatisfiable)
{
    unsatisfiable = false;
    if (header.compare(0, 6, "bytes=") != 0 || header.find(',') != std::string::npos)
        return false;
    std::string range = header.substr(6);
    size_t dash = range.find('-');
    if (dash == std::string::npos)
        return false;
    std::string a = range.substr(0, dash), b = range.substr(dash + 1);
    char* endp = nullptr;
    if (a.empty()) {
        if (b.empty())
            return false;
        // A suffix range counts from the end: "bytes=-500" of 2000 bytes gives 1500-1999, and one
        // longer than the content starts at 0.
        long long n = strtoll(b.c_str(), &endp, 10);
        if (*endp || n <= 0)
            return false;
        first = std::max<int64_t>(0, size - n);
        last = size - 1;
    } else {
        first = strtoll(a.c_str(), &endp, 10);
        if (*endp || first < 0)
            return false;
        if (b.empty()) {
            last = size - 1;
        } else {
            last = strtoll(b.c_str(), &endp, 10);
            if (*endp || last < first)
                return false;
        }
        // An end past the content is cut back, not refused: "bytes=100-9999" of 2000 bytes gives
        // 100-1999.
        last = std::min(last, size - 1);
    }
    // Empty content has no valid start, so with size 0 any well-formed range ends up here. The
    // values left in first and last are then not to be used.
    if (first >= size) {
        unsatisfiable = true;
        return true;
    }
    return true;
}

// The gzip stream of `data`, as a server that compresses its answers sends it.
std::string Gzip(const std::string& data)
{
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
    // format. The buffer is sized from deflateBound, so one call with Z_FINISH can take in all the
    // input and end the stream.
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace

// The system completes connections to a listening socket by itself, so a client connects and then
// waits for an answer, as nothing here accepts or replies.
SilentListener::SilentListener()
{
    m_socket = BindOnLoopback(m_port, true);
}

SilentListener::~SilentListener()
{
    CloseSocket(m_socket);
}

std::string SilentListener::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

// The socket is bound before the thread starts, because AcceptLoop uses it at once. When the
// constructor returns the port is known, and early connections wait in the system's queue.
TestMirror::TestMirror()
{
    m_listenSocket = BindOnLoopback(m_port, true);
    m_acceptThread = std::thread(&TestMirror::AcceptLoop, this);
}

// The order matters: joining the accept thread first means no socket can be added to the list
// afterwards. Shutting the sockets down then wakes threads blocked in a send or receive, and each
// one closes its own socket and takes it off the list.
TestMirror::~TestMirror()
{
    m_stop = true;
    m_wake.notify_all();
    m_acceptThread.join();
    std::unique_lock<std::mutex> guard(m_lock);
    for (SocketHandle s : m_openSockets)
        ShutdownSocket(s);
    // m_stop was set without the mutex, so a thread in Pause may have tested it just before and
    // gone to sleep after the first notify. This one is sent under the lock and reaches such a
    // thread.
    m_wake.notify_all();
    // The wait releases m_lock, which the connection threads need in order to remove their
    // sockets. Returning earlier would leave detached threads using a destroyed object.
    m_allClosed.wait(guard, [this] { return m_openSockets.empty(); });
    guard.unlock();
    CloseSocket(m_listenSocket);
}

std::string TestMirror::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

void TestMirror::AddFile(const std::string& path, int64_t size, uint32_t seed)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // A replaced entry gets a new version, so its validators change even when size and seed are
    // the same. An entry first made by SetFault or SetValidators counts as replaced too. Fault,
    // validators and statistics stay as they were.
    bool replaced = m_entries.count(path) != 0;
    Entry& e = m_entries[path];
    e.version += replaced ? 1 : 0;
    e.kind = Entry::Generated;
    e.size = size;
    e.seed = seed;
}

// Stores the path alone: Serve and Matches measure the file each time they need its size, so the
// file may be written after this call.
void TestMirror::AddDiskFile(const std::string& path, const std::string& diskPath)
{
    std::lock_guard<std::mutex> guard(m_lock);
    bool replaced = m_entries.count(path) != 0;
    Entry& e = m_entries[path];
    e.version += replaced ? 1 : 0;
    e.kind = Entry::Disk;
    e.diskPath = diskPath;
}

void TestMirror::AddData(const std::string& path, std::string data)
{
    std::lock_guard<std::mutex> guard(m_lock);
    bool replaced = m_entries.count(path) != 0;
    Entry& e = m_entries[path];
    e.version += replaced ? 1 : 0;
    e.kind = Entry::Data;
    // The size is taken before the move, which leaves `data` with unspecified content.
    e.size = static_cast<int64_t>(data.size());
    e.data = std::move(data);
}

// Earlier counts are kept, and limits such as `times` are compared with those totals: with times =
// 2 and two GETs already answered, the new fault reaches no further GET. A path not yet known gets
// an entry here.
void TestMirror::SetFault(const std::string& path, const MirrorFault& fault)
{
    std::lock_guard<std::mutex> guard(m_lock);
    Entry& e = m_entries[path];
    e.fault = fault;
    e.hasFault = true;
}

void TestMirror::ClearFault(const std::string& path)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Dropping the flag is enough, as Serve and SwitchIfDue test it before they use the fault. An
    // answer already under way goes on with its own copy.
    m_entries[path].hasFault = false;
}

void TestMirror::SetValidators(const std::string& path, const ServedValidators& validators)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_entries[path].validators = validators;
}

std::string TestMirror::ETag(const std::string& path)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_entries.find(path);
    return it == m_entries.end() ? std::string() : ETagOf(it->second);
}

std::string TestMirror::LastModified(const std::string& path)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_entries.find(path);
    return it == m_entries.end() ? std::string() : LastModifiedOf(it->second);
}

// Takes no lock, so ETag can call it while holding m_lock and Serve can use it on its copy.
// Version 3 with 1000 bytes gives "v3-1000", the quotes being part of the value.
std::string TestMirror::ETagOf(const Entry& entry)
{
    if (!entry.validators.etag)
        return "";
    return "\"v" + std::to_string(entry.version) + "-" + std::to_string(entry.size) + "\"";
}

std::string TestMirror::LastModifiedOf(const Entry& entry)
{
    if (!entry.validators.lastModified)
        return "";
    // Versions lie an hour apart, since the header counts whole seconds and closer times could
    // look alike: version 2 is 7200 seconds after the base.
    time_t when = 1700000000 + static_cast<time_t>(entry.version) * 3600;
    tm parts{};
#ifdef _WIN32
    gmtime_s(&parts, &when);
#else
    gmtime_r(&when, &parts);
#endif
    char text[64];
    strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return text;
}

// Swaps the content for a generated one once enough bytes or GETs have been counted; the caller
// must hold m_lock. Serve counts a GET before calling this, so with switchAfterGets = 2 the second
// GET already gets the new content.
void TestMirror::SwitchIfDue(Entry& entry)
{
    MirrorFault& f = entry.fault;
    if (!entry.hasFault)
        return;
    bool due = (f.switchAfterBytes >= 0 && entry.stats.bodyBytes >= f.switchAfterBytes) ||
               (f.switchAfterGets >= 0 && entry.stats.gets >= f.switchAfterGets);
    if (!due)
        return;
    // Both triggers are disarmed, so that the switch happens once and later calls don't raise the
    // version again.
    f.switchAfterBytes = -1;
    f.switchAfterGets = -1;
    entry.kind = Entry::Generated;
    entry.size = f.switchSize;
    entry.seed = f.switchSeed;
    entry.version++;
    entry.stats.switches++;
}

MirrorStats TestMirror::Stats(const std::string& path)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_entries.find(path);
    return it == m_entries.end() ? MirrorStats{} : it->second.stats;
}

// Any byte can be computed by itself, so ranges need nothing before them. Offset 19 is byte 3 of
// word 2: the word is shifted right by 24 bits and its low byte taken. The seed starts at bit 40,
// clear of the word number for content below 2^43 bytes.
uint8_t TestMirror::ByteAt(uint32_t seed, int64_t offset)
{
    uint64_t word = Mix((static_cast<uint64_t>(seed) << 40) ^ static_cast<uint64_t>(offset / 8));
    return static_cast<uint8_t>(word >> (8 * (offset % 8)));
}

std::string TestMirror::Generate(int64_t size, uint32_t seed)
{
    std::string out(static_cast<size_t>(size), '\0');
    for (int64_t i = 0; i < size; ++i)
        out[static_cast<size_t>(i)] = static_cast<char>(ByteAt(seed, i));
    return out;
}

// Compares with the entry as it is now, so after a switch the new content is expected. The entry
// is copied under the lock and the files are read without it, so a long comparison doesn't hold up
// the connections.
bool TestMirror::Matches(const std::string& path, const std::string& diskPath)
{
    Entry entry;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_entries.find(path);
        if (it == m_entries.end())
            return false;
        entry = it->second;
    }
    FILE* f = fopen(diskPath.c_str(), "rb");
    if (!f)
        return false;
    if (entry.kind == Entry::Disk) {
        FILE* g = fopen(entry.diskPath.c_str(), "rb");
        if (!g) {
            fclose(f);
            return false;
        }
        fseeko(g, 0, SEEK_END);
        entry.size = ftello(g);
        fclose(g);
    }
    fseeko(f, 0, SEEK_END);
    // Different sizes settle the answer before any content is read, and two empty files match
    // without entering the loop.
    bool same = ftello(f) == entry.size;
    fseeko(f, 0, SEEK_SET);
    std::vector<char> a(1 << 16), b(1 << 16);
    for (int64_t offset = 0; same && offset < entry.size;) {
        size_t n =
            static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(a.size()), entry.size - offset));
        same = fread(a.data(), 1, n, f) == n && ReadContent(entry, offset, b.data(), n) &&
               memcmp(a.data(), b.data(), n) == 0;
        offset += static_cast<int64_t>(n);
    }
    fclose(f);
    return same;
}

// The caller must keep offset + n within the entry's size, as the in-memory copy isn't checked.
bool TestMirror::ReadContent(const Entry& entry, int64_t offset, char* out, size_t n)
{
    switch (entry.kind) {
    case Entry::Generated:
        for (size_t i = 0; i < n; ++i)
            out[i] = static_cast<char>(ByteAt(entry.seed, offset + static_cast<int64_t>(i)));
        return true;
    case Entry::Data:
        memcpy(out, entry.data.data() + offset, n);
        return true;
    case Entry::Disk: {
        // Each call opens the file for itself, so connections share no read position. A file that
        // has become shorter gives a short read and false, and Serve then drops the connection.
        std::ifstream file(entry.diskPath, std::ios::binary);
        file.seekg(offset);
        file.read(out, static_cast<std::streamsize>(n));
        return file && file.gcount() == static_cast<std::streamsize>(n);
    }
    }
    return false;
}

// Returns true when the whole time has passed and false when the mirror is stopping, on which
// callers give up their answer. It locks m_lock itself, so it must be called without it.
bool TestMirror::Pause(int ms)
{
    std::unique_lock<std::mutex> guard(m_lock);
    return !m_wake.wait_for(guard, std::chrono::milliseconds(ms), [this] { return m_stop.load(); });
}

bool TestMirror::SendAll(SocketHandle s, const char* data, size_t n)
{
    // One send may take just part of the data, so the rest is offered again until all is taken or
    // the peer is gone.
    while (n > 0) {
        long long sent = SendSome(s, data, n);
        if (sent <= 0)
            return false;
        data += sent;
        n -= static_cast<size_t>(sent);
    }
    return true;
}

void TestMirror::AcceptLoop()
{
    while (!m_stop) {
        // The wait is bounded so that the loop sees m_stop within about 50 ms instead of blocking
        // in accept.
        if (!WaitReadable(m_listenSocket, 50))
            continue;
        SocketHandle s = AcceptConnection(m_listenSocket);
        if (s == kNoSocket)
            continue;
        std::lock_guard<std::mutex> guard(m_lock);
        // The socket is listed before its thread starts, because that thread looks it up at its
        // end and erases what it finds.
        m_openSockets.push_back(s);
        m_connections++;
        if (m_keepAlive)
            SendWithoutDelay(s);
        std::thread([this, s] {
            while (Serve(s) && !m_stop) {}
            std::lock_guard<std::mutex> g(m_lock);
            // Closing and erasing happen under one lock. Otherwise the system could give the same
            // handle to a new connection while the old one is still listed, and the destructor
            // could shut down a closed socket.
            CloseSocket(s);
            m_openSockets.erase(std::find(m_openSockets.begin(), m_openSockets.end(), s));
            // Notifying with the lock held keeps the destructor from returning, and so from
            // destroying m_allClosed, before this call is done.
            m_allClosed.notify_all();
        }).detach();
    }
}

// Answers one request, and returns true when the connection may carry another. The client must
// wait for each answer before it asks again, as bytes read beyond the blank line are dropped with
// `head`.
bool TestMirror::Serve(SocketHandle connection)
{
    // Read the request head.
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (head.size() > 65536)
            return false;
        long long n = ReceiveSome(connection, buf, sizeof buf);
        // Zero is the usual end of a kept connection: the client closed it instead of sending
        // another request.
        if (n <= 0)
            return false;
        head.append(buf, static_cast<size_t>(n));
        // A TLS handshake (a client that speaks https to this plain port)
        // is no request: answered 400 at once, as a web server answers it.
        if (static_cast<unsigned char>(head[0]) == 0x16) {
            static const char kBad[] =
                "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            SendAll(connection, kBad, sizeof kBad - 1);
            return false;
        }
    }
    std::istringstream lines(head.substr(0, head.find("\r\n\r\n")));
    std::string requestLine;
    std::getline(lines, requestLine);
    std::string method, target;
    std::istringstream(requestLine) >> method >> target;
    std::string rangeHeader, ifRange, acceptEncoding;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string name = Lower(line.substr(0, colon));
        std::string value = line.substr(colon + 1);
        // For a value of nothing but spaces the search gives npos, and the minimum turns that into
        // erasing the whole value.
        value.erase(0, std::min(value.size(), value.find_first_not_of(' ')));
        if (name == "range")
            rangeHeader = value;
        else if (name == "if-range")
            ifRange = value;
        else if (name == "accept-encoding")
            acceptEncoding = value;
    }
    // A request in a proxy's form names the whole address: the mirror
    // stands in for the proxy and every host behind it.
    std::string path = target;
    if (path.rfind("http://", 0) == 0) {
        // The search starts at 7 to pass the two slashes of the scheme. An address without a path
        // stands for the root.
        size_t slash = path.find('/', 7);
        path = slash == std::string::npos ? "/" : path.substr(slash);
    }
    // The query plays no part in finding the entry, but the statistics keep the target as it was
    // sent.
    path = path.substr(0, path.find('?'));
    // Every method other than HEAD is handled and counted as a GET.
    bool isHead = method == "HEAD";

    Entry entry;
    bool found = false;
    bool faulty = false;
    int64_t sentBefore = 0;
    int requestNumber = 0;
    int getNumber = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_entries.find(path);
        if (it != m_entries.end()) {
            found = true;
            Entry& e = it->second;
            e.stats.lastTarget = target;
            e.stats.targets.push_back(target);
            if (isHead) {
                e.stats.heads++;
            } else {
                e.stats.gets++;
                e.stats.ranges.push_back(rangeHeader);
                e.stats.getTargets.push_back(target);
                e.stats.ifRanges.push_back(ifRange);
                e.stats.acceptEncodings.push_back(acceptEncoding);
                SwitchIfDue(e);
            }
            // The GET is already counted here, so times = 2 covers the first and second GET, and a
            // negative value sets no limit. A HEAD meets the fault for as long as it is set.
            faulty = e.hasFault && (isHead || e.fault.times < 0 || e.stats.gets <= e.fault.times);
            entry = e;
            sentBefore = e.stats.bodyBytes;
            requestNumber = e.stats.heads + e.stats.gets;
            getNumber = e.stats.gets;
            entry.stats = {};
        }
    }
    if (found && entry.kind == Entry::Disk) {
        std::ifstream file(entry.diskPath, std::ios::binary | std::ios::ate);
        if (!file)
            found = false;
        else
            entry.size = static_cast<int64_t>(file.tellg());
    }
    // A request the fault doesn't reach works with a default one, so the steps below can read its
    // fields without testing `faulty` each time.
    MirrorFault fault = faulty ? entry.fault : MirrorFault{};
    // The request was counted before this wait, so a test can see it in Stats while it is held.
    // The condition is called on this connection's thread, every 5 ms or so and without m_lock.
    while (fault.holdUntil && !fault.holdUntil())
        if (!Pause(5))
            return false;
    if (fault.delayMs > 0 && !Pause(fault.delayMs))
        return false;
    if (!isHead && fault.getDelayMs > 0 && !Pause(fault.getDelayMs))
        return false;

    // Only a whole answer of the content may leave its connection open.
    bool keepAlive = false;
    // keepAlive is captured by reference and read at each call. Answers sent before it is set
    // below therefore announce a close, which matches their return of false.
    auto sendHead = [&](int status, const std::string& extra) {
        std::string padding;
        if (fault.headerPadding > 0)
            padding = "X-Padding: " + std::string(static_cast<size_t>(fault.headerPadding), 'p') + "\r\n";
        std::string h = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n" + padding +
                        extra + (keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n");
        return SendAll(connection, h.data(), h.size());
    };

    // Later rules override earlier ones. With status 500, getStatus 503 and getStatusAfterGets 1,
    // the first GET gets 500 and the second 503, while a HEAD gets 500 unless headStatus is set.
    // Expiry comes last and counts the body bytes of all earlier answers for the path.
    int errorStatus = fault.status;
    if (isHead && fault.headStatus != 0)
        errorStatus = fault.headStatus;
    if (!isHead && fault.getStatus != 0 && getNumber > fault.getStatusAfterGets)
        errorStatus = fault.getStatus;
    if (!isHead && fault.expireAfterBytes >= 0 && sentBefore >= fault.expireAfterBytes)
        errorStatus = 403;
    if (!found || errorStatus != 0) {
        int status = found ? errorStatus : 404;
        std::string page = "<html><body><h1>" + std::to_string(status) + " " + Reason(status) +
                           "</h1><p>This page is not the file you asked for.</p></body></html>\n";
        std::string extra = "Content-Type: text/html\r\n";
        if (!fault.retryAfter.empty())
            extra += "Retry-After: " + fault.retryAfter + "\r\n";
        if (status == 407)
            extra += "Proxy-Authenticate: Basic realm=\"mirror\"\r\n";
        // Without a length the client has to take the closing of the connection as the end of the
        // page.
        if (!found || fault.errorLength) {
            int64_t length = static_cast<int64_t>(page.size());
            if (isHead && fault.errorHeadLength >= 0)
                length = fault.errorHeadLength;
            extra += "Content-Length: " + std::to_string(length) + "\r\n";
        }
        if (sendHead(status, extra) && !isHead)
            SendAll(connection, page.data(), page.size());
        return false;
    }
    // HEADs and GETs count together: with redirectTimes = 1 a HEAD uses up the redirect and the
    // GET after it is served. A target starting with a slash is turned into an address on this
    // mirror.
    if (!fault.redirectTo.empty() && (fault.redirectTimes < 0 || requestNumber <= fault.redirectTimes)) {
        std::string to = fault.redirectTo[0] == '/' ? Url(fault.redirectTo) : fault.redirectTo;
        std::string page = "moved\n";
        if (sendHead(302,
                     "Location: " + to + "\r\nContent-Length: " + std::to_string(page.size()) + "\r\n") &&
            !isHead)
            SendAll(connection, page.data(), page.size());
        return false;
    }

    int64_t first = 0, last = entry.size - 1;
    int status = 200;
    std::string extra = "Content-Type: application/octet-stream\r\nAccept-Ranges: bytes\r\n";
    std::string etag = ETagOf(entry), lastModified = LastModifiedOf(entry);
    if (!etag.empty())
        extra += "ETag: " + etag + "\r\n";
    if (!lastModified.empty())
        extra += "Last-Modified: " + lastModified + "\r\n";
    // If-Range: the range holds only while the validator still names this content.
    bool rangeValid = ifRange.empty() || (!etag.empty() && ifRange == etag) ||
                      (!lastModified.empty() && ifRange == lastModified);
    bool unsatisfiable = false;
    bool ranged = false;
    if (!isHead && !rangeHeader.empty() && !fault.ignoreRange && rangeValid &&
        ParseRange(rangeHeader, entry.size, first, last, unsatisfiable)) {
        if (unsatisfiable) {
            sendHead(416,
                     "Content-Range: bytes */" + std::to_string(entry.size) + "\r\nContent-Length: 0\r\n");
            return false;
        }
        status = 206;
        ranged = true;
        // Header and body both follow the shifted range, so they agree with each other but not
        // with the request: 100-199 with rangeShift 10 and rangeEndShift 5 becomes 110-194. The
        // limits keep at least one byte, so a shift of 500 gives 199-199.
        first = std::min(first + fault.rangeShift, last);
        last = std::max(first, last - fault.rangeEndShift);
        int64_t total = fault.rangeTotal >= 0 ? fault.rangeTotal : entry.size;
        extra += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                 std::to_string(total) + "\r\n";
    } else {
        // ParseRange may have written to both before it turned the header down, so they are set
        // back to the whole content.
        first = 0;
        last = entry.size - 1;
    }
    // Empty content has last = -1 and so a length of 0: the head goes out and the loop below sends
    // nothing.
    int64_t length = last - first + 1;
    if (ranged && fault.multipartAfterGets >= 0 && getNumber > fault.multipartAfterGets) {
        // One part of the range, with its own head inside the body, as some
        // servers answer a single range.
        std::string part(static_cast<size_t>(length), '\0');
        if (!ReadContent(entry, first, &part[0], part.size()))
            return false;
        // Content-Range was the last header added to `extra`, so the rest of the string is just
        // that line with its line end. A header added after it would end up inside the part as
        // well.
        const std::string range = extra.substr(extra.find("Content-Range: "));
        std::string body = "--PART\r\nContent-Type: application/octet-stream\r\n" + range + "\r\n" + part +
                           "\r\n--PART--\r\n";
        std::string head = "Content-Type: multipart/byteranges; boundary=PART\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n";
        if (sendHead(206, head) && SendAll(connection, body.data(), body.size())) {
            std::lock_guard<std::mutex> guard(m_lock);
            // The part's own head and the boundaries are counted too, whereas the plain body below
            // counts content bytes alone.
            m_entries[path].stats.bodyBytes += static_cast<int64_t>(body.size());
        }
        return false;
    }
    if (ranged && fault.gzip && getNumber > fault.gzipAfterGets) {
        std::string plain(static_cast<size_t>(length), '\0');
        if (!ReadContent(entry, first, &plain[0], plain.size()))
            return false;
        // The range is compressed as a stream of its own, so Content-Range counts plain bytes
        // while Content-Length and the statistics count compressed ones.
        std::string body = Gzip(plain);
        extra += "Content-Encoding: gzip\r\n";
        // Without a length the body ends where the connection does, as many
        // compressing servers send it.
        if (!fault.gzipNoLength)
            extra += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        if (sendHead(status, extra) && SendAll(connection, body.data(), body.size())) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_entries[path].stats.bodyBytes += static_cast<int64_t>(body.size());
        }
        return false;
    }
    // The first matching case wins, so headLength goes before headNoLength. With chunkedWithLength
    // a GET names the size of the whole content, even for a range.
    if (isHead && fault.headLength >= 0)
        extra += "Content-Length: " + std::to_string(fault.headLength) + "\r\n";
    else if (!isHead && fault.chunkedWithLength)
        extra += "Content-Length: " + std::to_string(entry.size) + "\r\n";
    else if (!(isHead && fault.headNoLength))
        extra += "Content-Length: " + std::to_string(length) + "\r\n";
    const bool chunked = fault.chunkedWithLength && !isHead;
    if (chunked)
        extra += "Transfer-Encoding: chunked\r\n";
    // This must come before sendHead, which writes the Connection header from it. Requests under a
    // fault end their connection, even when the body is sent whole.
    keepAlive = m_keepAlive && !isHead && !faulty;
    if (!sendHead(status, extra) || isHead)
        return false;

    using Clock = std::chrono::steady_clock;
    auto begin = Clock::now();
    int64_t sent = 0;
    bool stalled = false;
    bool heldInBody = false;
    std::vector<char> chunk(64 * 1024);
    // Each limit below shortens the next piece so that it ends exactly where a fault is due. With
    // stallAfter = 100000 the pieces are 65536 and 34464 bytes, and then the stall begins.
    while (sent < length) {
        if (m_stop)
            return false;
        if (!heldInBody && fault.bodyHoldAfter >= 0 && sent >= fault.bodyHoldAfter) {
            heldInBody = true;
            while (fault.bodyHoldUntil && !fault.bodyHoldUntil())
                if (!Pause(5))
                    return false;
        }
        if (!stalled && fault.stallMs > 0 && sent >= fault.stallAfter) {
            stalled = true;
            if (!Pause(fault.stallMs))
                return false;
        }
        int64_t n = std::min<int64_t>(static_cast<int64_t>(chunk.size()), length - sent);
        if (fault.cutAfter >= 0)
            n = std::min(n, fault.cutAfter - sent);
        if (fault.stallMs > 0 && !stalled)
            n = std::min(n, fault.stallAfter - sent);
        if (fault.bodyHoldAfter >= 0 && !heldInBody)
            n = std::min(n, fault.bodyHoldAfter - sent);
        if (fault.rateLimit > 0) {
            // Pieces hold a twentieth of a second's bytes, and at least one, so that rates below
            // 20 still advance. At 200000 bytes a second, 50000 sent bytes are due after 0.25 s;
            // if 0.2 s have passed, the thread waits about 50 ms.
            n = std::min<int64_t>(n, std::max<int64_t>(1, fault.rateLimit / 20));
            double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
            double due = static_cast<double>(sent) / static_cast<double>(fault.rateLimit) - elapsed;
            if (due > 0 && !Pause(static_cast<int>(due * 1000) + 1))
                return false;
        }
        if (n <= 0) {
            if (fault.cutAfter >= 0 && sent >= fault.cutAfter)
                return false;  // cut: close without the rest
            continue;
        }
        if (!ReadContent(entry, first + sent, chunk.data(), static_cast<size_t>(n)))
            return false;
        // The limits are offsets in the content, not in the answer: with a range from 900,
        // corruptFrom 1000 hits byte 100 of the body. Flipping all bits guarantees that the byte
        // differs from the real one.
        for (int64_t at = std::max(fault.corruptFrom, first + sent);
             fault.corruptFrom >= 0 && at <= std::min(fault.corruptTo, first + sent + n - 1); ++at)
            chunk[static_cast<size_t>(at - first - sent)] ^= '\xFF';
        if (chunked) {
            char size[32];
            // A chunk is its size in hexadecimal, a line end, the data and another line end; 65536
            // bytes are announced as 10000. Size 0 would end the body, and n is above 0 here.
            snprintf(size, sizeof size, "%llx\r\n", static_cast<unsigned long long>(n));
            if (!SendAll(connection, size, strlen(size)))
                return false;
        }
        if (!SendAll(connection, chunk.data(), static_cast<size_t>(n)))
            return false;
        if (chunked && !SendAll(connection, "\r\n", 2))
            return false;
        sent += n;
        // Counting after each piece lets a switch fall due in the middle of a body. It changes the
        // table's entry, while this answer goes on with the content it copied at the start.
        std::lock_guard<std::mutex> guard(m_lock);
        Entry& e = m_entries[path];
        e.stats.bodyBytes += n;
        SwitchIfDue(e);
    }
    if (chunked && !SendAll(connection, "0\r\n\r\n", 5))
        return false;
    return keepAlive;
}
