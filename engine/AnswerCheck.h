// Judging an HTTP answer before any of its body is used: the head's fields
// gathered line by line, the verdict on a range answer, and the short reason
// texts of failed transfers. Plain functions over plain data.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <string>

#include "EngineCommon.h"

// The fields of one answer's head that matter to the engine.
struct AnswerHead {
    long status = 0;
    int64_t rangeStart = -1;  // Content-Range: bytes <start>-<end>/<total>
    int64_t rangeEnd = -1;
    int64_t rangeTotal = -1;      // -1 also for "*"
    int64_t contentLength = -1;   // -1 also when a transfer coding overrides it
    bool transferCoded = false;   // Transfer-Encoding other than identity (chunked, ...)
    std::string contentEncoding;  // lower case; empty when absent
    std::string etag;
    std::string lastModified;
    int64_t retryAfterMs = -1;  // Retry-After, in seconds or as a date, turned into a wait; -1 when none
    bool complete = false;      // the empty line after the fields has arrived

    // Takes one header line as libcurl hands it over (with its line end). A
    // status line starts a new answer (after a redirect or a 100 Continue).
    void AddLine(const char* line, size_t length);
    // The answer's validator for If-Range: a strong ETag, else Last-Modified,
    // else empty (a weak ETag cannot be used for ranges).
    std::string Validator() const;
    // True when the body is coded (gzip, br, ...) rather than the file's bytes.
    bool IsEncoded() const { return !contentEncoding.empty() && contentEncoding != "identity"; }
};

enum class AnswerVerdict {
    Partial,      // 206 with the requested start, inside the file: write it
    Whole,        // 200 with the whole file for a range from byte 0: write it
    NoRanges,     // 200 with the whole (unchanged) file for a later range: the mirror ignores ranges
    Changed,      // the server holds another file now (total, length or validator differ)
    ErrorStatus,  // an error status (3xx, 4xx, 5xx)
    Bad,          // anything else: wrong start, coded body, no length for a 200, ...
};

struct RangeRequest {
    uint64_t start = 0;
    uint64_t end = 0;       // inclusive
    int64_t totalSize = 0;  // the size the probes found
    std::string validator;  // sent as If-Range; empty when none
};

AnswerVerdict JudgeRangeAnswer(const RangeRequest& request, const AnswerHead& head);

// True for statuses that will not change on a retry: 4xx except 408 and 429.
bool IsPermanentStatus(long status);

// "HTTP 404"
EngineReason HttpStatusReason(long status);
// The reason of a transfer that ended with `code`, without the mirror.
EngineReason TransferErrorReason(CURLcode code);
// True when the header line (as libcurl hands it over) says that the body is
// multipart (Content-Type: multipart/...), which no answer to the engine's
// requests of one range may be.
bool IsMultipartField(const char* line, size_t length);
// When a request through `proxy` ended in `code` or with HTTP `status`
// because of the proxy (not reached, refused the tunnel, wants
// credentials), the reason naming the proxy; else no reason.
EngineReason ProxyFailureReason(CURL* easy, const std::string& proxy, CURLcode code, long status);
