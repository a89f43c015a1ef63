// libFuzzer target for the checks of an HTTP answer's head: the status line
// and the fields AnswerHead reads (Content-Range, Content-Length, ETag,
// Last-Modified, Content-Encoding, Transfer-Encoding, Retry-After in both
// forms), and the verdict JudgeRangeAnswer gives on them. Built and run by scripts/fuzz.sh.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "AnswerCheck.h"
#include "FuzzCheck.h"

namespace {

bool Trimmed(const std::string& s)
{
    return s.empty() || (s.front() != ' ' && s.front() != '\t' && s.back() != ' ' && s.back() != '\t' &&
                         s.back() != '\r' && s.back() != '\n');
}

// Whatever the head says, a verdict that lets bytes be written holds only
// for an answer whose numbers fit the request and the file.
void CheckVerdict(const RangeRequest& request, const AnswerHead& head)
{
    AnswerVerdict verdict = JudgeRangeAnswer(request, head);
    switch (verdict) {
    case AnswerVerdict::Partial:
        FUZZ_CHECK(head.status == 206 && !head.IsEncoded());
        FUZZ_CHECK(head.rangeStart >= 0 && static_cast<uint64_t>(head.rangeStart) == request.start);
        FUZZ_CHECK(head.rangeStart <= head.rangeEnd && head.rangeEnd < request.totalSize);
        FUZZ_CHECK(head.rangeTotal == -1 || head.rangeTotal == request.totalSize);
        FUZZ_CHECK(head.contentLength == -1 || head.contentLength == head.rangeEnd - head.rangeStart + 1);
        break;
    case AnswerVerdict::Whole:
    case AnswerVerdict::NoRanges:
        FUZZ_CHECK(head.status == 200 && !head.IsEncoded() && head.contentLength == request.totalSize);
        FUZZ_CHECK((verdict == AnswerVerdict::Whole) == (request.start == 0));
        break;
    case AnswerVerdict::ErrorStatus:
        FUZZ_CHECK(head.status < 200 || head.status > 299);
        break;
    case AnswerVerdict::Changed:
    case AnswerVerdict::Bad:
        FUZZ_CHECK(head.status >= 200 && head.status <= 299);
        break;
    }
    if (verdict == AnswerVerdict::Partial || verdict == AnswerVerdict::Whole ||
        verdict == AnswerVerdict::NoRanges)
        FUZZ_CHECK(request.validator.empty() || head.Validator().empty() ||
                   head.Validator() == request.validator);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    // libcurl hands the head over one line at a time, each with its line end.
    AnswerHead head;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        end = end == std::string::npos ? text.size() : end + 1;
        head.AddLine(text.data() + begin, end - begin);
        begin = end;
    }

    // The numbers of the head: either absent (-1) or not negative, and a
    // range has both its ends.
    FUZZ_CHECK(head.contentLength >= -1 && head.rangeTotal >= -1 && head.retryAfterMs >= -1);
    FUZZ_CHECK((head.rangeStart == -1) == (head.rangeEnd == -1));
    FUZZ_CHECK(head.rangeStart >= -1 && head.rangeEnd >= -1);
    // A transfer coding overrides any Content-Length once the head is whole.
    FUZZ_CHECK(!(head.complete && head.transferCoded) || head.contentLength == -1);
    FUZZ_CHECK(Trimmed(head.etag) && Trimmed(head.lastModified) && Trimmed(head.contentEncoding));
    for (char c : head.contentEncoding)
        FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
    std::string validator = head.Validator();
    FUZZ_CHECK(validator == head.etag || validator == head.lastModified);
    FUZZ_CHECK(validator.compare(0, 2, "W/") != 0 || validator == head.lastModified);

    std::vector<RangeRequest> requests = {
        {0, 99, 1000, ""},
        {100, 199, 1000, "\"v1\""},
        {0, 0, 1, ""},
    };
    // The request the answer's own numbers would fit.
    if (head.rangeStart >= 0)
        requests.push_back({static_cast<uint64_t>(head.rangeStart), static_cast<uint64_t>(head.rangeEnd),
                            head.rangeTotal >= 0 ? head.rangeTotal : head.rangeEnd, validator});
    if (head.contentLength >= 0)
        requests.push_back({0, 0, head.contentLength, head.etag});
    for (const RangeRequest& request : requests)
        CheckVerdict(request, head);
    return 0;
}
