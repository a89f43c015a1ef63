#include "AnswerCheck.h"

#include <strings.h>

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>

#include "EngineCommon.h"

namespace {

// The value of "name: value" when the line carries that field, trimmed.
bool FieldValue(const std::string& line, const char* name, std::string& value)
{
    size_t n = strlen(name);
    // The size test comes first so that line[n] exists. The colon must follow the name directly,
    // which also keeps "etag" from matching a longer field name.
    if (line.size() <= n || strncasecmp(line.c_str(), name, n) != 0 || line[n] != ':')
        return false;
    size_t begin = n + 1;
    size_t end = line.size();
    while (begin < end && isspace(static_cast<unsigned char>(line[begin])))
        ++begin;
    // This also drops the line end that libcurl leaves on the line.
    while (end > begin && isspace(static_cast<unsigned char>(line[end - 1])))
        --end;
    value = line.substr(begin, end - begin);
    return true;
}

bool ParseNumber(const std::string& text, int64_t& out)
{
    // Digits only: a sign, a space or an empty text is refused and `out` stays untouched. Eighteen
    // digits stay below the int64_t maximum of about 9.2e18, so strtoll cannot overflow.
    if (text.empty() || text.size() > 18)
        return false;
    for (char c : text)
        if (!isdigit(static_cast<unsigned char>(c)))
            return false;
    out = static_cast<int64_t>(strtoll(text.c_str(), nullptr, 10));
    return true;
}

// A wait of `seconds` (>= 0) in milliseconds. A wait too long to count in
// milliseconds is the longest one: whoever waits caps it anyway.
int64_t WaitMs(int64_t seconds)
{
    constexpr int64_t kLongest = std::numeric_limits<int64_t>::max();
    return seconds > kLongest / 1000 ? kLongest : seconds * 1000;
}

}  // namespace

void AnswerHead::AddLine(const char* line, size_t length)
{
    std::string text(line, length);
    if (text.compare(0, 5, "HTTP/") == 0) {
        *this = AnswerHead{};
        // "HTTP/1.1 206 Partial Content" or "HTTP/2 206"
        size_t space = text.find(' ');
        if (space != std::string::npos)
            status = strtol(text.c_str() + space + 1, nullptr, 10);
        return;
    }
    if (text == "\r\n" || text == "\n") {
        // A transfer coding overrides a Content-Length (RFC 9112, 6.3): the
        // body is as long as its chunks, which the transfer library decodes.
        if (transferCoded)
            contentLength = -1;
        complete = true;
        return;
    }
    std::string value;
    if (FieldValue(text, "content-length", value)) {
        // (A field after the head, a chunked body's trailer, cannot undo the coding.)
        if (!ParseNumber(value, contentLength) || (complete && transferCoded))
            contentLength = -1;
    } else if (FieldValue(text, "transfer-encoding", value)) {
        for (char& c : value)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        transferCoded = transferCoded || (!value.empty() && value != "identity");
        if (complete && transferCoded)
            contentLength = -1;
    } else if (FieldValue(text, "content-encoding", value)) {
        for (char& c : value)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        contentEncoding = value;
    } else if (FieldValue(text, "etag", value)) {
        etag = value;
    } else if (FieldValue(text, "last-modified", value)) {
        lastModified = value;
    } else if (FieldValue(text, "retry-after", value)) {
        int64_t seconds = -1;
        if (ParseNumber(value, seconds)) {
            retryAfterMs = WaitMs(seconds);
        } else {
            time_t when = curl_getdate(value.c_str(), nullptr);
            time_t now = time(nullptr);
            if (when != -1)
                retryAfterMs =
                    when > now ? WaitMs(static_cast<int64_t>(when) - static_cast<int64_t>(now)) : 0;
        }
    } else if (FieldValue(text, "content-range", value)) {
        rangeStart = rangeEnd = rangeTotal = -1;
        if (strncasecmp(value.c_str(), "bytes ", 6) != 0)
            return;
        std::string range = value.substr(6);
        // "bytes */<total>": the answer to a range outside the file
        if (range.compare(0, 2, "*/") == 0) {
            int64_t total = -1;
            if (ParseNumber(range.substr(2), total))
                rangeTotal = total;
            return;
        }
        size_t dash = range.find('-');
        size_t slash = range.find('/');
        if (dash == std::string::npos || slash == std::string::npos || dash > slash)
            return;
        int64_t a = -1, b = -1, total = -1;
        if (!ParseNumber(range.substr(0, dash), a) ||
            !ParseNumber(range.substr(dash + 1, slash - dash - 1), b))
            return;
        std::string totalText = range.substr(slash + 1);
        if (totalText != "*" && !ParseNumber(totalText, total))
            return;
        rangeStart = a;
        rangeEnd = b;
        rangeTotal = total;
    }
}

// With a weak ETag such as W/"5" the date is used instead. An empty result makes JudgeRangeAnswer
// skip the comparison.
std::string AnswerHead::Validator() const
{
    if (!etag.empty() && etag.compare(0, 2, "W/") != 0)
        return etag;
    return lastModified;
}

AnswerVerdict JudgeRangeAnswer(const RangeRequest& request, const AnswerHead& head)
{
    if (head.status < 200 || head.status > 299)
        return AnswerVerdict::ErrorStatus;
    if (head.IsEncoded())
        return AnswerVerdict::Bad;
    std::string validator = head.Validator();
    // Only two known validators can disagree; a missing one on either side proves nothing.
    if (!request.validator.empty() && !validator.empty() && validator != request.validator)
        return AnswerVerdict::Changed;
    int64_t total = request.totalSize;
    if (head.status == 206) {
        if (head.rangeStart < 0)
            return AnswerVerdict::Bad;
        if (head.rangeTotal >= 0 && head.rangeTotal != total)
            return AnswerVerdict::Changed;
        // The cast is sound because a negative start has already returned. The end is held against
        // the file's size, not against request.end, so the answer may cover a different length
        // than was asked for.
        if (static_cast<uint64_t>(head.rangeStart) != request.start || head.rangeEnd < head.rangeStart ||
            head.rangeEnd >= total)
            return AnswerVerdict::Bad;
        // Both ends are inclusive: 100-199 must come with a length of 100.
        if (head.contentLength >= 0 && head.contentLength != head.rangeEnd - head.rangeStart + 1)
            return AnswerVerdict::Bad;
        return AnswerVerdict::Partial;
    }
    if (head.status == 200) {
        if (head.contentLength < 0)
            return AnswerVerdict::Bad;  // cannot tell the file from something else
        if (head.contentLength != total)
            return AnswerVerdict::Changed;
        // A 200 body begins at byte 0, so for a later start its bytes would land at the wrong
        // offset.
        return request.start == 0 ? AnswerVerdict::Whole : AnswerVerdict::NoRanges;
    }
    return AnswerVerdict::Bad;  // 201, 204, ...: not a file
}

bool IsPermanentStatus(long status)
{
    // 408 (request timeout) and 429 (too many requests) describe the moment rather than the
    // address. So 404 gives true, 429 and 503 give false.
    return status >= 400 && status <= 499 && status != 408 && status != 429;
}

EngineReason HttpStatusReason(long status)
{
    return EngineReason(Reason::HttpStatus, std::to_string(status));
}

EngineReason ProxyFailureReason(CURL* easy, const std::string& proxy, CURLcode code, long status)
{
    if (proxy.empty())
        return EngineReason();
    std::string shown = ShownUrl(proxy);
    long tunnelStatus = 0;  // the proxy's answer to CONNECT, for https addresses
    curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &tunnelStatus);
    if (status == 407 || tunnelStatus == 407)
        return EngineReason(Reason::ProxyAuth, shown);
    if (tunnelStatus >= 300)
        return EngineReason(Reason::ProxyRefused, shown + " (HTTP " + std::to_string(tunnelStatus) + ")");
    if (code == CURLE_COULDNT_RESOLVE_PROXY || (code == CURLE_COULDNT_CONNECT && tunnelStatus == 0))
        return EngineReason(Reason::ProxyUnreachable, shown);
    return EngineReason();
}

EngineReason TransferErrorReason(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_CONNECT:
        return Reason::ConnectionRefused;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return Reason::HostNotFound;
    case CURLE_OPERATION_TIMEDOUT:
        return Reason::TimedOut;
    case CURLE_TOO_MANY_REDIRECTS:
        return Reason::TooManyRedirects;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return Reason::BadRedirect;
    // How the library refuses a header field or head beyond its limits
    // (out of memory up to 8.5, too large since): a server's doing, which
    // the words "out of memory" would blame on this machine.
    case CURLE_OUT_OF_MEMORY:
#if LIBCURL_VERSION_NUM >= 0x080600
    case CURLE_TOO_LARGE:
#endif
        return Reason::HeaderTooLarge;
    // The handshake itself failed: the other end speaks no TLS (https sent
    // to a plain http port) or none this client accepts.
    case CURLE_SSL_CONNECT_ERROR:
        return Reason::SecureConnection;
    // The certificate does not chain to a trusted CA, names another host, was
    // revoked, or the trusted certificates cannot be read.
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return Reason::Certificate;
    default:
        return EngineReason(Reason::Network, curl_easy_strerror(code));
    }
}

bool IsMultipartField(const char* line, size_t length)
{
    static const char kField[] = "content-type:";
    const size_t n = sizeof kField - 1;
    if (length <= n || strncasecmp(line, kField, n) != 0)
        return false;
    size_t at = n;
    while (at < length && (line[at] == ' ' || line[at] == '\t'))
        ++at;
    static const char kMultipart[] = "multipart/";
    const size_t m = sizeof kMultipart - 1;
    return length - at >= m && strncasecmp(line + at, kMultipart, m) == 0;
}
