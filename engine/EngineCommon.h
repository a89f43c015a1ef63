// Types and helpers shared by every unit of the download engine and by the
// application at the engine's boundary.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstddef>
#include <string>
#include <utility>

// Why a task did not complete, or what a Downloading report says beside its
// figures. One row per reason: its code, the phrase its text starts with,
// and what joins the phrase to the detail that follows it (when there is
// one). Front ends keep a table keyed by these codes; ForEachReason lets
// their tests find a code without a row there.
#define ORVANE_ENGINE_REASONS(X)                                                                          \
    X(HttpStatus, "HTTP ", "") /* "HTTP 404": the mirrors answered this error status */                   \
    X(ConnectionRefused, "connection refused", ": ")                                                      \
    X(HostNotFound, "host not found", ": ")                                                               \
    X(TimedOut, "timed out", ": ")        /* a mirror accepted but never answered, or stalled */          \
    X(Network, "network error", ": ")     /* any other transfer error: the library's words */             \
    X(BadAnswer, "unusable answer", ": ") /* wrong range, length, encoding, multipart, no size */         \
    X(FileChanged, "file changed on server", ": ")                                                        \
    X(NoSpace, "no space left", ": ")                                                                     \
    X(CannotWrite, "cannot write file", ": ") /* read-only, other I/O: the system's words */              \
    /* A write refused for want of permission: "cannot write file: permission denied: <path>". */         \
    X(Permission, "cannot write file: permission denied", ": ")                                           \
    X(DataFileChanged, "the data file was changed by another program", ": ")    /* <path> */              \
    X(TargetBusy, "another download into this file is running", ": ")           /* <path> */              \
    X(MirrorsDiffer, "mirrors serve different files", ": ")                     /* <mirror> */            \
    X(CannotResume, "the server breaks the connection and cannot resume", ": ") /* <mirror> */            \
    X(TooManyRedirects, "too many redirects", ": ")                             /* <mirror> */            \
    X(BadRedirect, "redirect to an unsupported address", ": ")                  /* <mirror> */            \
    X(InsecureRedirect, "redirect from https to plain http refused", ": ")      /* <mirror> */            \
    X(NoSize, "the server sent no size", ": ")                                  /* <mirror> */            \
    X(WrongRange, "answer for another range", ": ")                             /* <mirror> */            \
    X(ProxyUnreachable, "the proxy cannot be reached", ": ")                    /* <proxy> */             \
    X(ProxyRefused, "the proxy refused the request", ": ")                      /* <proxy> */             \
    X(ProxyAuth, "the proxy asks for credentials", ": ")                        /* <proxy> */             \
    X(Certificate, "the server's certificate is not trusted", ": ")             /* <mirror> */            \
    X(SecureConnection, "the secure connection failed", ": ")                   /* <details>: <mirror> */ \
    X(TooSlow, "the mirror is too slow", ": ")                                  /* <mirror> */            \
    X(HeaderTooLarge, "the server's answer header is too large", ": ")          /* <mirror> */            \
    /* Piece checks against a signed list of piece hashes. */                                             \
    X(BadPiece, "a piece does not match its hash", ": ")          /* piece N: <mirror> */                 \
    X(BadPieceMirror, "the mirror sends damaged pieces", ": ")    /* <mirror> */                          \
    X(PieceUnservable, "no mirror sends a correct piece", ": ")   /* piece N */                           \
    X(BadPieceList, "the piece hashes do not fit the file", ": ") /* <details> */                         \
    /* Downloads of a set of byte ranges (DownloadRequest::ranges). */                                    \
    X(BadRangeList, "the requested ranges do not fit the file", ": ") /* <details> */                     \
    X(BadRange, "a range does not pass its check", ": ")              /* <first>-<last>: <mirror> */      \
    X(RangeUnservable, "no mirror sends a correct range", ": ")       /* <first>-<last> */                \
    /* Not an ending: a Downloading report while the engine waits because a */                            \
    /* server asked it to (Retry-After); the detail is "N s". */                                          \
    X(AskedWait, "the server asks to wait", " ")

// NoReason: completed, or a stop the caller asked for. (Not "None": the X11
// headers that the GTK front end includes make that name a macro.)
enum class Reason : uint8_t {
    NoReason,
#define ORVANE_REASON_CODE(code, phrase, joiner) code,
    ORVANE_ENGINE_REASONS(ORVANE_REASON_CODE)
#undef ORVANE_REASON_CODE
};

#define ORVANE_REASON_ONE(code, phrase, joiner) +1
// The number of codes other than NoReason.
constexpr size_t kReasonCount = 0 ORVANE_ENGINE_REASONS(ORVANE_REASON_ONE);
#undef ORVANE_REASON_ONE

// The phrase a reason's text starts with; "" for NoReason and for a value that
// is no code.
constexpr const char* ReasonPhrase(Reason reason)
{
    switch (reason) {
#define ORVANE_REASON_PHRASE(code, phrase, joiner) \
    case Reason::code:                             \
        return phrase;
        ORVANE_ENGINE_REASONS(ORVANE_REASON_PHRASE)
#undef ORVANE_REASON_PHRASE
    case Reason::NoReason:
        break;
    }
    return "";
}

// Calls `visit(code)` for every code but NoReason, in the list's order.
template <typename Visit>
void ForEachReason(Visit visit)
{
#define ORVANE_REASON_VISIT(code, phrase, joiner) visit(Reason::code);
    ORVANE_ENGINE_REASONS(ORVANE_REASON_VISIT)
#undef ORVANE_REASON_VISIT
}

// The one way a reason's text is made: its phrase, then (when the detail is
// not empty) the row's joiner and the detail. "" for NoReason.
std::string ReasonText(Reason reason, const std::string& detail);

// A reason with its detail, as the engine's units hand it to each other
// before it reaches a report.
struct EngineReason {
    Reason code = Reason::NoReason;
    std::string detail;  // what follows the phrase: the mirror, the path, the status, the system's words

    EngineReason() = default;
    EngineReason(Reason reason, std::string more = std::string()) : code(reason), detail(std::move(more)) {}
    bool Empty() const { return code == Reason::NoReason; }
    std::string Text() const { return ReasonText(code, detail); }
    // The same reason with `more` after the detail, ": " between them
    // ("connection refused" + mirror: "connection refused: <mirror>").
    EngineReason With(const std::string& more) const
    {
        return EngineReason(code, detail.empty() ? more : detail + ": " + more);
    }
};

// The phrases under their earlier names, for front ends that still match a
// report's text by its start. The engine itself uses the codes.
constexpr const char* kReasonHttpStatus = ReasonPhrase(Reason::HttpStatus);
constexpr const char* kReasonConnectionRefused = ReasonPhrase(Reason::ConnectionRefused);
constexpr const char* kReasonHostNotFound = ReasonPhrase(Reason::HostNotFound);
constexpr const char* kReasonTimedOut = ReasonPhrase(Reason::TimedOut);
constexpr const char* kReasonNetwork = ReasonPhrase(Reason::Network);
constexpr const char* kReasonBadAnswer = ReasonPhrase(Reason::BadAnswer);
constexpr const char* kReasonFileChanged = ReasonPhrase(Reason::FileChanged);
constexpr const char* kReasonNoSpace = ReasonPhrase(Reason::NoSpace);
constexpr const char* kReasonCannotWrite = ReasonPhrase(Reason::CannotWrite);
constexpr const char* kReasonDataFileChanged = ReasonPhrase(Reason::DataFileChanged);
constexpr const char* kReasonTargetBusy = ReasonPhrase(Reason::TargetBusy);
constexpr const char* kReasonMirrorsDiffer = ReasonPhrase(Reason::MirrorsDiffer);
constexpr const char* kReasonCannotResume = ReasonPhrase(Reason::CannotResume);
constexpr const char* kReasonTooManyRedirects = ReasonPhrase(Reason::TooManyRedirects);
constexpr const char* kReasonBadRedirect = ReasonPhrase(Reason::BadRedirect);
constexpr const char* kReasonInsecureRedirect = ReasonPhrase(Reason::InsecureRedirect);
constexpr const char* kReasonNoSize = ReasonPhrase(Reason::NoSize);
constexpr const char* kReasonWrongRange = ReasonPhrase(Reason::WrongRange);
constexpr const char* kReasonProxyUnreachable = ReasonPhrase(Reason::ProxyUnreachable);
constexpr const char* kReasonProxyRefused = ReasonPhrase(Reason::ProxyRefused);
constexpr const char* kReasonProxyAuth = ReasonPhrase(Reason::ProxyAuth);
constexpr const char* kReasonCertificate = ReasonPhrase(Reason::Certificate);
constexpr const char* kReasonSecureConnection = ReasonPhrase(Reason::SecureConnection);
constexpr const char* kReasonTooSlow = ReasonPhrase(Reason::TooSlow);
constexpr const char* kReasonHeaderTooLarge = ReasonPhrase(Reason::HeaderTooLarge);
constexpr const char* kReasonBadPiece = ReasonPhrase(Reason::BadPiece);
constexpr const char* kReasonBadPieceMirror = ReasonPhrase(Reason::BadPieceMirror);
constexpr const char* kReasonPieceUnservable = ReasonPhrase(Reason::PieceUnservable);
constexpr const char* kReasonBadPieceList = ReasonPhrase(Reason::BadPieceList);
constexpr const char* kReasonBadRangeList = ReasonPhrase(Reason::BadRangeList);
constexpr const char* kReasonBadRange = ReasonPhrase(Reason::BadRange);
constexpr const char* kReasonRangeUnservable = ReasonPhrase(Reason::RangeUnservable);
// What follows kReasonCannotWrite and ": " when the write was refused for
// want of permission (Reason::Permission).
constexpr char kReasonPermission[] = "permission denied";
constexpr const char* kReportAskedWait = ReasonPhrase(Reason::AskedWait);

// Status of a progress report; the order of reports is fixed by the task.
enum TaskStatus : int32_t {
    Downloading = 1,  // progress during the download
    Stopped = 2,      // ended without every range finished, or stopped before a mirror answered
    Completed = 3,    // every range finished (and every piece matched its hash); the file is in place
    Failed = 4,       // no mirror answered with a usable size, or the data file cannot be made
    Ended = 5,        // last report of a task that reached its download loop
};

// The record a task hands to its callback. Each task owns one, starts it
// zeroed and overwrites it before every report.
struct DownloadProgress {
    double speed = 0;  // bytes per second over the task's active connections
    // The receive limits the task's connections at work have set on their
    // transfers, summed (bytes per second; 0 = none): the task's limit as it
    // reached the connections, at most that limit.
    int64_t appliedLimit = 0;
    uint64_t leftSize = 0;  // bytes still to download
    int64_t totalSize = 0;  // size of the file (of its requested ranges), -1 while no mirror reported one
    double percent = 0;     // fraction done, 0.0 to 1.0
    int32_t status = 0;     // a TaskStatus value
    // Why a Stopped or Failed task did not complete; NoReason when it completed
    // or the caller asked it to stop. A Downloading report carries
    // Reason::AskedWait while the engine waits as a server asked, else NoReason.
    Reason reason = Reason::NoReason;
    std::string detail;  // what follows the reason's phrase in `text`
    std::string text;    // ReasonText(reason, detail): the same in words; empty without a reason

    // Sets reason, detail and text together.
    void SetReason(const EngineReason& why)
    {
        reason = why.code;
        detail = why.detail;
        text = why.Text();
    }
};

// Receives every report of a task on that task's worker thread. The record is
// valid only during the call.
using DownloadProgressCallback = void (*)(const DownloadProgress* progress);

// Private thread messages of the engine's worker threads.
constexpr unsigned MSG_RUN_GETTER = 0xFFE3;
constexpr unsigned MSG_RUN_TASK = 0xFFE4;

// Receives each finished diagnostic line. Empty by default: the application
// installs none, and then EngineLog formats nothing.
using DownloadLogHookFn = void (*)(const char* line);
extern std::atomic<DownloadLogHookFn> DownloadLogHook;

// Size of EngineLog's buffer; a line is cut to one byte less.
constexpr size_t kEngineLogBufferSize = 10240;

// printf-style diagnostic output through DownloadLogHook; callable from any thread.
void EngineLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// EngineLog with "function(line) " in front of the line.
void EngineLogAt(const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
#define ENGINE_LOG(...) EngineLogAt(__func__, __LINE__, __VA_ARGS__)

// The file a path names, spelled one way: absolute, with "." and ".." and
// links of the existing part resolved. Two spellings of one file give the
// same text.
std::string SameFileKey(const std::string& path);

// An address as reasons and diagnostic lines show it: without user name,
// password and query (signed tokens live there).
std::string ShownUrl(const std::string& url);

// An address as the download's own files store it: without user name and
// password (a redirect may hand them out), query kept. Requests still use
// the address as the mirror has it.
std::string StoredUrl(const std::string& url);
