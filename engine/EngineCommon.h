// Types and helpers shared by every unit of the download engine and by the
// application at the engine's boundary.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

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
    double speed = 0;       // bytes per second over the task's active connections
    uint64_t leftSize = 0;  // bytes still to download
    int64_t totalSize = 0;  // size of the file (of its requested ranges), -1 while no mirror reported one
    double percent = 0;     // fraction done, 0.0 to 1.0
    int32_t status = 0;     // a TaskStatus value
    std::string text;       // why the task did not complete (see the reasons below); empty otherwise
};

// Reasons a task puts into DownloadProgress::text with a Stopped or Failed
// report. Each text starts with one of these phrases; a few add details after
// it (the status number after "HTTP ", the system's words after ": ").
// A stop the caller asked for carries no reason (empty text). Front ends
// match the phrase at the start and show their own wording for it.
constexpr char kReasonHttpStatus[] = "HTTP ";  // "HTTP 404": the mirrors answered this error status
constexpr char kReasonConnectionRefused[] = "connection refused";
constexpr char kReasonHostNotFound[] = "host not found";
constexpr char kReasonTimedOut[] = "timed out";         // a mirror accepted but never answered, or stalled
constexpr char kReasonNetwork[] = "network error";      // any other transfer error; ": <details>"
constexpr char kReasonBadAnswer[] = "unusable answer";  // wrong range, length, encoding, multipart, no size
constexpr char kReasonFileChanged[] = "file changed on server";
constexpr char kReasonNoSpace[] = "no space left";
constexpr char kReasonCannotWrite[] = "cannot write file";  // permission, read-only, other I/O; ": <details>"
constexpr char kReasonDataFileChanged[] = "the data file was changed by another program";     // ": <path>"
constexpr char kReasonTargetBusy[] = "another download into this file is running";            // ": <path>"
constexpr char kReasonMirrorsDiffer[] = "mirrors serve different files";                      // ": <mirror>"
constexpr char kReasonCannotResume[] = "the server breaks the connection and cannot resume";  // ": <mirror>"
constexpr char kReasonTooManyRedirects[] = "too many redirects";                              // ": <mirror>"
constexpr char kReasonBadRedirect[] = "redirect to an unsupported address";                   // ": <mirror>"
constexpr char kReasonInsecureRedirect[] = "redirect from https to plain http refused";       // ": <mirror>"
constexpr char kReasonNoSize[] = "the server sent no size";                                   // ": <mirror>"
constexpr char kReasonWrongRange[] = "answer for another range";                              // ": <mirror>"
constexpr char kReasonProxyUnreachable[] = "the proxy cannot be reached";                     // ": <proxy>"
constexpr char kReasonProxyRefused[] = "the proxy refused the request";                       // ": <proxy>"
constexpr char kReasonProxyAuth[] = "the proxy asks for credentials";                         // ": <proxy>"
constexpr char kReasonPermission[] = "permission denied";                                     // ": <path>"
constexpr char kReasonCertificate[] = "the server's certificate is not trusted";              // ": <mirror>"
constexpr char kReasonSecureConnection[] = "the secure connection failed";  // ": <details>: <mirror>"
constexpr char kReasonTooSlow[] = "the mirror is too slow";                 // ": <mirror>"
constexpr char kReasonHeaderTooLarge[] = "the server's answer header is too large";  // ": <mirror>"
// Piece checks against a signed list of piece hashes.
constexpr char kReasonBadPiece[] = "a piece does not match its hash";           // ": piece N: <mirror>"
constexpr char kReasonBadPieceMirror[] = "the mirror sends damaged pieces";     // ": <mirror>"
constexpr char kReasonPieceUnservable[] = "no mirror sends a correct piece";    // ": piece N"
constexpr char kReasonBadPieceList[] = "the piece hashes do not fit the file";  // ": <details>"
// Downloads of a set of byte ranges (DownloadRequest::ranges).
constexpr char kReasonBadRangeList[] = "the requested ranges do not fit the file";  // ": <details>"
constexpr char kReasonBadRange[] = "a range does not pass its check";         // ": <first>-<last>: <mirror>"
constexpr char kReasonRangeUnservable[] = "no mirror sends a correct range";  // ": <first>-<last>"

// The text of a Downloading report while the engine waits because a server
// asked it to (Retry-After): this phrase, then " N s".
constexpr char kReportAskedWait[] = "the server asks to wait";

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
