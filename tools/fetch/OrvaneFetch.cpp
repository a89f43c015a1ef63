// orvane-fetch: the download engine on the command line.
//
//   orvane-fetch [--limit BYTES_PER_SECOND] [--size BYTES [--range FIRST-LAST]...] [--no-resolve] [--log]
//                [--sha256 HEX] -o TARGET URL...
//   orvane-fetch [--limit ...] [--no-resolve] [--log] --metalink FILE [--pub KEY] [-o TARGET]
//
// With --metalink the manifest FILE (Metalink 4, as orvane-publish writes it)
// gives the mirrors (by priority), the size and the piece hashes the engine
// checks as it writes; with --pub its signature FILE.minisig must hold for
// that key before anything is downloaded; the finished file must then have
// the manifest's SHA-256 too. --sha256 checks the finished file.
// Each --range fetches only those bytes (inclusive, in file order); TARGET
// then has the file's size with zeros between the ranges.
// Prints one line per progress report. Exit status 0 only after the engine
// reported the file complete (and its SHA-256 matched --sha256 and the
// manifest's); otherwise 1,
// with the reason as the last line on standard error ("orvane-fetch:
// <reason>"), or 2 for a target that names a directory. Ctrl-C (or SIGTERM) stops the download, waits for the engine
// to wind down and leaves the resume record, so the same command continues
// later (exit status 130). On Windows Ctrl-C, Ctrl-Break and closing the
// console do the same; names and texts are UTF-8 there too.
#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <signal.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DownloadEngine.h"
#include "EngineStats.h"
#include "Manifest.h"
#include "MinisignVerify.h"
#include "Sha256.h"

namespace {

std::atomic<bool> g_interrupted{false};  // set by a signal handler or the console's thread
std::atomic<bool> g_completed{false};
std::atomic<bool> g_printLog{false};
std::atomic<bool> g_outputClosed{false};  // standard output went away (a closed pipe): progress is not shown
std::mutex g_reasonLock;
std::string g_reason;  // text of the last Stopped or Failed report

#ifdef _WIN32
BOOL WINAPI OnConsoleEvent(DWORD)
{
    g_interrupted = true;
    return TRUE;  // handled: the main loop winds the download down
}

// The command line as UTF-8, whatever the system's code page: the narrow argv
// would turn characters outside that code page into question marks.
std::vector<std::string> Arguments(int argc, char** argv)
{
    std::vector<std::string> args;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return std::vector<std::string>(argv, argv + argc);
    for (int i = 0; i < count; ++i) {
        int bytes = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(bytes > 0 ? static_cast<size_t>(bytes) : 1, '\0');
        if (bytes > 0)
            WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, &arg[0], bytes, nullptr, nullptr);
        arg.pop_back();  // the terminating NUL
        args.push_back(arg);
    }
    LocalFree(wide);
    return args;
}

void StopOnInterrupt()
{
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    // Progress lines and reasons are UTF-8.
    SetConsoleOutputCP(CP_UTF8);
}
#else
void OnSignal(int)
{
    g_interrupted = true;
}

std::vector<std::string> Arguments(int argc, char** argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

void StopOnInterrupt()
{
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A reader that goes away (| head -1) must not end the download
    // silently: writes then fail with EPIPE and are given up instead.
    signal(SIGPIPE, SIG_IGN);
}
#endif

bool IsSeparator(char c)
{
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

std::string Size(double bytes)
{
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    while (bytes >= 1024 && unit < 4) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
    return text;
}

const char* StatusName(int status)
{
    switch (status) {
    case Downloading:
        return "downloading";
    case Stopped:
        return "stopped";
    case Completed:
        return "completed";
    case Failed:
        return "failed";
    case Ended:
        return "ended";
    default:
        return "?";
    }
}

void OnLog(const char* line)
{
    if (g_printLog)
        fputs(line, stderr);
}

void OnProgress(const DownloadProgress* p)
{
    if (p->status == Completed)
        g_completed = true;
    if (p->status == Stopped || p->status == Failed) {
        std::lock_guard<std::mutex> guard(g_reasonLock);
        g_reason = p->text;
    }
    if (p->status == Ended)
        return;
    if (g_outputClosed)
        return;
    int connections = p->status == Downloading ? static_cast<int>(GetEngineStats().activeTransfers) : 0;
    if (p->status == Failed || (p->status == Downloading && !p->text.empty())) {
        // Nothing was fetched: no figures that could read as a finished file.
        // A Downloading report with a text says why nothing arrives now.
        printf("%-11s %s\n", StatusName(p->status), p->text.c_str());
    } else if (p->totalSize < 0) {
        printf("%-11s no mirror offers the file\n", StatusName(p->status));
    } else {
        uint64_t total = static_cast<uint64_t>(p->totalSize);
        uint64_t done = total >= p->leftSize ? total - p->leftSize : 0;
        printf("%-11s %5.1f%%  %s / %s  %s/s  %d connection%s\n", StatusName(p->status), p->percent * 100,
               Size(static_cast<double>(done)).c_str(), Size(static_cast<double>(total)).c_str(),
               Size(p->speed).c_str(), connections, connections == 1 ? "" : "s");
    }
    if (fflush(stdout) != 0 || ferror(stdout)) {
        g_outputClosed = true;
        fprintf(stderr,
                "orvane-fetch: standard output is closed; the download goes on without progress lines\n");
    }
}

// True when the target names a directory (existing, or by its form), which
// cannot become the downloaded file.
bool NamesDirectory(const std::string& target)
{
    if (IsSeparator(target.back()) || target == "." || target == "..")
        return true;
    size_t slash = target.size();
    while (slash > 0 && !IsSeparator(target[slash - 1]))
        --slash;
    std::string last = target.substr(slash);
    if (last == "." || last == "..")
        return true;
    std::error_code error;
    return std::filesystem::is_directory(std::filesystem::u8path(target), error);
}

bool FileExistsHere(const std::string& path)
{
    std::error_code error;
    return std::filesystem::exists(std::filesystem::u8path(path), error);
}

int Usage(const char* program)
{
    fprintf(stderr,
            "usage: %s [--limit BYTES_PER_SECOND] [--size BYTES [--range FIRST-LAST]...] [--no-resolve]\n"
            "              [--log] [--sha256 HEX] -o TARGET URL...\n"
            "       %s [--limit BYTES_PER_SECOND] [--no-resolve] [--log] [--sha256 HEX]\n"
            "              --metalink FILE [--pub KEY] [-o TARGET]\n"
            "  --limit N        receive at most N bytes per second in total (0 = no limit)\n"
            "  --size N         the file has N bytes: mirrors that offer another size are not used\n"
            "  --range A-B      fetch only bytes A to B (inclusive; repeat in file order; needs\n"
            "                   --size): the rest of TARGET stays zero\n"
            "  --no-resolve     use the URLs as given instead of following their redirects first\n"
            "  --log            print the engine's diagnostic lines on standard error\n"
            "  --sha256 HEX     the finished file must have this SHA-256 (64 hex digits)\n"
            "  --metalink FILE  download what the Metalink 4 manifest FILE describes: its mirrors\n"
            "                   by priority, its size, every piece checked against its hash;\n"
            "                   TARGET defaults to the manifest's file name\n"
            "  --pub KEY        FILE.minisig must be FILE's signature by KEY (a minisign .pub\n"
            "                   file, or its base64 line) before anything is downloaded\n",
            program, program);
    return 64;
}

bool ReadWholeFile(const std::string& path, std::string& data)
{
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    if (!in)
        return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    data = ss.str();
    return !in.bad();
}

bool IsSha256Hex(const std::string& s)
{
    return s.size() == 64 && s.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

std::array<unsigned char, 32> DigestOf(const std::string& hex)
{
    std::array<unsigned char, 32> d{};
    for (size_t i = 0; i < d.size(); ++i)
        d[i] = static_cast<unsigned char>(std::stoi(hex.substr(i * 2, 2), nullptr, 16));
    return d;
}

// The manifest's download, after its signature held for the key (when one is
// given); "" when the request is filled, else the reason.
std::string RequestFromManifest(const std::string& path, const std::string& keyArg, DownloadRequest& request,
                                std::string& fileName, std::string& fileSha256)
{
    std::string xml, err;
    if (!ReadWholeFile(path, xml))
        return "cannot read the manifest " + path;
    if (!keyArg.empty()) {
        if (!InitCrypto())
            return "libsodium cannot be initialised";
        PublicKey key;
        std::error_code error;
        const bool isFile = std::filesystem::is_regular_file(std::filesystem::u8path(keyArg), error);
        if (isFile ? !LoadPublicKey(keyArg, key, err) : !ParsePublicKey(keyArg, key, err))
            return isFile ? err : "--pub: " + keyArg + " is neither a key file nor a key (" + err + ")";
        std::string signature, trusted;
        if (!ReadWholeFile(path + ".minisig", signature))
            return "the manifest has no signature: cannot read " + path + ".minisig";
        if (!VerifySignature(xml, signature, key, trusted, err))
            return "the manifest's signature does not hold, nothing was downloaded: " + err;
        printf("manifest signed by key %s: %s\n", KeyIdText(key.keyId).c_str(), trusted.c_str());
    }
    Manifest m;
    if (!ParseManifest(xml, m, err))
        return path + ": " + err;
    if (m.mirrors.empty())
        return path + ": the manifest lists no mirror";
    std::stable_sort(m.mirrors.begin(), m.mirrors.end(),
                     [](const Mirror& a, const Mirror& b) { return a.priority < b.priority; });
    for (const Mirror& mirror : m.mirrors)
        request.urls.push_back(mirror.url);
    request.expectedSize = static_cast<int64_t>(m.size);
    request.pieces.length = m.pieceLength;
    for (const std::string& hex : m.pieces)
        request.pieces.sha256.push_back(DigestOf(hex));
    fileName = m.fileName;
    fileSha256 = m.sha256;
    return "";
}

// "" when the file has the SHA-256 `hex`, else the reason; `source` names
// where the hash came from.
std::string CheckSha256(const std::string& path, const std::string& hex, const std::string& source)
{
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    if (!in)
        return "cannot read " + path + " to check its SHA-256";
    Sha256 sha;
    std::vector<char> buffer(1 << 20);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        sha.Update(buffer.data(), static_cast<size_t>(in.gcount()));
    }
    if (in.bad())
        return "cannot read " + path + " to check its SHA-256";
    std::string want = hex;
    std::transform(want.begin(), want.end(), want.begin(), [](char c) { return char(std::tolower(c)); });
    const std::string have = Sha256::Hex(sha.Final());
    if (have != want)
        return "the downloaded file's SHA-256 is " + have + ", not " + want + " as " + source + " asks; " +
               path + " is left as downloaded";
    return "";
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args = Arguments(argc, argv);
    std::string target;
    std::vector<std::string> urls;
    long long limit = 0;
    long long size = -1;
    bool resolve = true;
    std::string metalink, pubKey, sha256;
    // The manifest's SHA-256 of the whole file. The pieces are checked as
    // they are written, but the file on disk may change after that (another
    // program truncating or rewriting it): this reads what was handed over.
    std::string manifestSha256;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-o" && i + 1 < args.size()) {
            target = args[++i];
        } else if (arg == "--limit" && i + 1 < args.size()) {
            char* end = nullptr;
            limit = strtoll(args[++i].c_str(), &end, 10);
            if (*end || limit < 0 || limit > 0x7FFFFFFF)
                return Usage(argv[0]);
        } else if (arg == "--size" && i + 1 < args.size()) {
            char* end = nullptr;
            size = strtoll(args[++i].c_str(), &end, 10);
            if (*end || args[i].empty() || size < 0)
                return Usage(argv[0]);
        } else if (arg == "--range" && i + 1 < args.size()) {
            unsigned long long first = 0, last = 0;
            char tail = 0;
            const std::string& text = args[++i];
            if (text.empty() || text[0] < '0' || text[0] > '9' ||
                sscanf(text.c_str(), "%llu-%llu%c", &first, &last, &tail) != 2 ||
                text.find_first_not_of("0123456789-") != std::string::npos)
                return Usage(argv[0]);
            ranges.emplace_back(first, last);
        } else if (arg == "--metalink" && i + 1 < args.size()) {
            metalink = args[++i];
        } else if (arg == "--pub" && i + 1 < args.size()) {
            pubKey = args[++i];
        } else if (arg == "--sha256" && i + 1 < args.size()) {
            sha256 = args[++i];
            if (!IsSha256Hex(sha256))
                return Usage(argv[0]);
        } else if (arg == "--no-resolve") {
            resolve = false;
        } else if (arg == "--log") {
            g_printLog = true;
        } else if (arg == "-h" || arg == "--help") {
            Usage(argv[0]);
            return 0;
        } else if (!arg.empty() && arg[0] == '-') {
            return Usage(argv[0]);
        } else {
            urls.push_back(arg);
        }
    }
    // A manifest brings the addresses and the size; a key checks only a manifest.
    if (metalink.empty() ? urls.empty() || !pubKey.empty() : !urls.empty() || size >= 0)
        return Usage(argv[0]);
    if (!ranges.empty() && (size < 0 || !metalink.empty()))
        return Usage(argv[0]);
    DownloadRequest request;
    if (!metalink.empty()) {
        std::string fileName;
        const std::string problem = RequestFromManifest(metalink, pubKey, request, fileName, manifestSha256);
        if (!problem.empty()) {
            fprintf(stderr, "orvane-fetch: %s\n", problem.c_str());
            return 1;
        }
        if (target.empty())
            target = fileName;
        fflush(stdout);
    }
    if (target.empty())
        return Usage(argv[0]);
    if (NamesDirectory(target)) {
        fprintf(stderr,
                "orvane-fetch: %s is a directory; give the path of the file to write, e.g. -o %s%sFILE\n",
                target.c_str(), target.c_str(), IsSeparator(target.back()) ? "" : "/");
        return 2;
    }

    StopOnInterrupt();

    DownloadLogHook = &OnLog;
    if (metalink.empty()) {
        request.urls = urls;
        request.expectedSize = size;
        request.ranges = ranges;
    }
    request.targetPath = target;
    request.callback = &OnProgress;
    request.speedLimit = limit;
    request.resolveRedirects = resolve;
    if (StartDownloadTask(request) != 0) {
        fprintf(stderr, "orvane-fetch: %s: %s\n", kReasonTargetBusy, target.c_str());
        return 1;
    }
    bool stopSent = false;
    while (GetRegisteredTaskCount() != 0) {
        if (g_interrupted && !stopSent) {
            fprintf(stderr, "stopping ...\n");
            StopDownloadTask(target);
            stopSent = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    DownloadLogHook = nullptr;
    if (g_completed) {
        std::string problem = sha256.empty() ? "" : CheckSha256(target, sha256, "--sha256");
        if (problem.empty() && !manifestSha256.empty())
            problem = CheckSha256(target, manifestSha256, "the manifest");
        if (problem.empty())
            return 0;
        fprintf(stderr, "orvane-fetch: %s\n", problem.c_str());
        return 1;
    }
    std::string reason;
    {
        std::lock_guard<std::mutex> guard(g_reasonLock);
        reason = g_reason;
    }
    if (reason.empty())
        reason = "stopped";
    // Only a saved record lets the same command continue.
    if (FileExistsHere(target + ".at.cfg2"))
        reason += "; run the same command again to continue";
    fprintf(stderr, "orvane-fetch: %s\n", reason.c_str());
    return g_interrupted ? 130 : 1;
}
