#include "QuietInstall.h"

#include <atomic>
#include <chrono>
#include <cctype>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "CheckWorker.h"
#include "DeploymentSettings.h"
#include "DownloadEngine.h"
#include "DownloadText.h"
#include "EngineWait.h"
#include "FileSystem.h"
#include "HttpGet.h"
#include "InstallFolder.h"
#include "InstallRecord.h"
#include "InstalledFiles.h"
#include "Manifest.h"
#include "PackageDownload.h"
#include "PackageInfo.h"
#include "PackageInfoQuery.h"
#include "PackageTrust.h"
#include "Paths.h"
#include "Repair.h"
#include "RepairWorker.h"
#include "RepairPlan.h"
#include "SupportLog.h"
#include "SupportUtils.h"
#include "UnzipFiles.h"
#include "PlayerText.h"
#include "UnzipWorker.h"

namespace {

// ---- the command line ----

// "--name VALUE" or "--name=VALUE": true when args[i] is the option (i then
// points at its last argument); a missing or empty value is an error.
bool TakeValue(const std::vector<std::string>& args, size_t& i, const char* name, std::string* value,
               std::string* error)
{
    const std::string& arg = args[i];
    const size_t length = std::strlen(name);
    if (arg.compare(0, length, name) != 0)
        return false;
    if (arg.size() == length) {
        if (i + 1 >= args.size()) {
            *error = std::string(name) + " needs a value";
            return true;
        }
        *value = args[++i];
    } else if (arg[length] == '=') {
        *value = arg.substr(length + 1);
    } else {
        return false;
    }
    if (value->empty() && error->empty())
        *error = std::string(name) + " needs a value";
    return true;
}

// A package host as the built-in setting spells it: host[:port], or the same
// after "https://"; nothing that would change the request's path or target.
bool IsPackageHost(const std::string& value)
{
    std::string host = value.compare(0, 8, "https://") == 0 ? value.substr(8) : value;
    if (host.empty() || host.size() > 255)
        return false;
    for (char c : host)
        if (!std::isalnum(static_cast<unsigned char>(c)) && !std::strchr(".-:[]", c))
            return false;
    return true;
}

// A home page is a web address: the shell opens anything else as a file or a program.
bool IsWebAddress(const std::string& value)
{
    for (const char* scheme : {"http://", "https://"})
        if (value.size() > std::strlen(scheme) && value.compare(0, std::strlen(scheme), scheme) == 0)
            return value.find_first_of(" \t\r\n\"") == std::string::npos;
    return false;
}

// The checks that need the whole command line.
void CheckWhole(CommandLine& line, const std::vector<std::string>& unknown)
{
    if (!line.error.empty() || line.help)
        return;
    if (!line.packageHost.empty() && !IsPackageHost(line.packageHost))
        line.error = "--package-host takes HOST[:PORT] or https://HOST[:PORT], not " + line.packageHost;
    else if (!line.homePage.empty() && !IsWebAddress(line.homePage))
        line.error = "--home-page takes an http:// or https:// address, not " + line.homePage;
    else if (line.silent && !unknown.empty())
        line.error = "unknown argument: " + unknown.front();
    else if (!line.silent && line.quietOptions)
        line.error = "--dir, --variant, --no-start and --overwrite go with --silent";
    else if (line.silent && line.dir.empty())
        line.error = "--silent needs the install folder: --dir DIR";
}

CommandLine Parse(const std::vector<std::string>& args, bool windowsSwitches,
                  std::vector<std::string>* unknown)
{
    CommandLine line;
    for (size_t i = 0; i < args.size() && line.error.empty(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--silent" || (windowsSwitches && arg == "/S")) {
            line.silent = true;
        } else if (arg == "--help" || arg == "-h" || (windowsSwitches && arg == "/?")) {
            line.help = true;
        } else if (arg == "--no-start") {
            line.noStart = line.quietOptions = true;
        } else if (arg == "--overwrite") {
            line.overwrite = line.quietOptions = true;
        } else if (windowsSwitches && arg.compare(0, 3, "/D=") == 0) {
            line.dir = arg.substr(3);
            line.quietOptions = true;
            if (line.dir.empty())
                line.error = "/D= needs a folder";
        } else if (TakeValue(args, i, "--dir", &line.dir, &line.error) ||
                   TakeValue(args, i, "--variant", &line.variant, &line.error)) {
            line.quietOptions = true;
        } else if (TakeValue(args, i, "--log", &line.logFile, &line.error) ||
                   TakeValue(args, i, "--package-host", &line.packageHost, &line.error) ||
                   TakeValue(args, i, "--home-page", &line.homePage, &line.error)) {
        } else {
            unknown->push_back(arg);
        }
    }
    return line;
}

// ---- output ----

int g_terminal = -1;

bool OutputIsTerminal()
{
    if (g_terminal >= 0)
        return g_terminal != 0;
#ifdef _WIN32
    return _isatty(_fileno(stdout)) != 0;
#else
    return isatty(STDOUT_FILENO) != 0;
#endif
}

// Progress on standard output: on a terminal one line rewritten in place a
// few times a second; elsewhere (a pipe, a file) plain lines, one per step
// and one per tenth of a download or an extraction.
class Progress
{
public:
    explicit Progress(bool terminal) : m_terminal(terminal) {}

    void Say(const std::string& text)
    {
        EndLine();
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
        SupportLog("%s", text.c_str());
        m_tenth = 0;
    }

    void Show(const char* what, uint64_t done, uint64_t total, double speed)
    {
        if (total == 0)
            return;
        if (done > total)
            done = total;
        const double percent = static_cast<double>(done * 1000 / total) / 10.0;
        if (!m_terminal) {
            const int tenth = static_cast<int>(done * 10 / total);
            if (tenth <= m_tenth)
                return;
            m_tenth = tenth;
            std::printf("%s: %d%%\n", what, tenth * 10);
            std::fflush(stdout);
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (m_open && done < total && now - m_shown < std::chrono::milliseconds(200))
            return;
        m_shown = now;
        std::string speedText = speed > 0 ? "  " + FormatSpeed(static_cast<uint32_t>(speed)) : std::string();
        std::printf("\r%s %5.1f%%  %s / %s%s\033[K", what, percent, SizeToText(done).c_str(),
                    SizeToText(total).c_str(), speedText.c_str());
        std::fflush(stdout);
        m_open = true;
    }

    void EndLine()
    {
        if (m_open)
            std::printf("\n");
        m_open = false;
    }

private:
    bool m_terminal;
    bool m_open = false;  // a line rewritten in place is on the screen
    int m_tenth = 0;      // tenths already reported in plain lines
    std::chrono::steady_clock::time_point m_shown;
};

// Whether path names a regular file itself, looked at without blocking.
bool IsRegularFileItself(const std::string& path)
{
    uint64_t size = 0;
    const unzip_files::OutputFile file = unzip_files::OpenRegularFile(path, &size);
    if (file == unzip_files::kNoOutputFile)
        return false;
    unzip_files::CloseFile(file);
    return true;
}

// A failure: the reason in English and in the words the windows show, and
// where the log is, on standard error.
int Fail(Progress& progress, int code, const std::string& english, const std::string& chinese)
{
    progress.EndLine();
    std::fflush(stdout);
    std::fprintf(stderr, "orvane-installer: %s\norvane-installer: %s\n", english.c_str(), chinese.c_str());
    SupportLog("failed, exit code %d: %s / %s", code, english.c_str(), chinese.c_str());
    const std::string log = SupportLogPath();
    if (!log.empty())
        std::fprintf(stderr, "orvane-installer: log: %s\n", log.c_str());
    std::fflush(stderr);
    return code;
}

// ---- Ctrl-C ----

std::atomic<bool> g_interrupted{false};

extern "C" void OnInterrupt(int)
{
    g_interrupted = true;
}

// ---- the download ----

// Why a download did not complete, in both languages, with its exit code.
int DownloadFailed(Progress& progress, const EngineDownloadEnd& end)
{
    if (g_interrupted)
        return Fail(progress, kQuietInterrupted, "interrupted; run the same command again to continue",
                    "下载已暂停，再次运行同一命令即可继续下载");
    if (end.outcome == 0)
        return Fail(progress, kQuietDownloadFailed, "another download into this file is running",
                    "下载失败（另一个下载正在写入此文件）");
    std::string words = end.outcome == Failed && end.totalSize == -1 ? "获取补丁包大小失败" : "下载失败";
    const std::string reasonWords = DownloadReasonText(end.reason);
    if (!reasonWords.empty())
        words += "（" + reasonWords + "）";
    const bool noSpace = end.reason.compare(0, std::strlen(kReasonNoSpace), kReasonNoSpace) == 0;
    return Fail(progress, noSpace ? kQuietNoSpace : kQuietDownloadFailed,
                "download failed: " + (end.reason.empty() ? std::string("stopped") : end.reason), words);
}

void ShowDownload(Progress& progress, const DownloadProgress& shown)
{
    if (shown.totalSize > 0)
        progress.Show("downloading", static_cast<uint64_t>(shown.totalSize) - shown.leftSize,
                      static_cast<uint64_t>(shown.totalSize), shown.speed);
}

// Runs the download of `request` (its target set here) and waits for its
// end, showing its progress.
int RunDownload(Progress& progress, DownloadRequest request, const std::string& archivePath,
                const char* checked)
{
    request.targetPath = archivePath;
    if (request.urls.empty())
        return Fail(progress, kQuietDownloadFailed, "no mirror to download from", "下载失败");
    progress.Say("downloading " + ScrubAddresses(request.urls.front()) +
                 (request.urls.size() > 1
                      ? " (and " + std::to_string(request.urls.size() - 1) + " more mirror(s))"
                      : std::string()) +
                 checked + " to " + archivePath);
    const EngineDownloadEnd end = RunEngineDownload(
        request, [&progress](const DownloadProgress& shown) { ShowDownload(progress, shown); },
        [] { return g_interrupted.load(); });
    if (end.outcome == Completed) {
        progress.Say("downloaded " + archivePath);
        return kQuietInstalled;
    }
    return DownloadFailed(progress, end);
}

int Download(Progress& progress, const PackageVariant& variant, const std::string& archivePath,
             const VerifiedManifest* manifest)
{
    DownloadRequest request = PackageDownloadRequest(
        variant.url, variant.size > 0 && variant.size <= INT64_MAX ? static_cast<int64_t>(variant.size) : -1,
        manifest);
    return RunDownload(progress, request, archivePath, manifest ? ", every piece checked," : "");
}

// ---- verification and extraction ----

// With a manifest after its download, every piece already matched: nothing
// is read again.
bool Verify(Progress& progress, const std::string& archivePath, const std::string& md5,
            const std::shared_ptr<const VerifiedManifest>& manifest, bool afterDownload)
{
    auto state = std::make_shared<CheckState>();
    state->archivePath = archivePath;
    state->expectedDigest = md5;
    state->manifest = manifest;
    state->piecesVerified = manifest && afterDownload;
    if (!state->piecesVerified)
        progress.Say("verifying " + archivePath + (manifest ? " against the signed manifest" : ""));
    bool match = false;
    state->post = [&match](uintptr_t result) { match = result != 0; };
    CheckWorker(state);
    if (manifest)
        SupportLog("pieces of %s %s", archivePath.c_str(),
                   state->piecesVerified ? "matched as they were downloaded"
                   : match               ? "match the signed manifest"
                                         : "do not match the signed manifest");
    else
        SupportLog("MD5 of %s %s %s", archivePath.c_str(), match ? "matches" : "does not match", md5.c_str());
    return match;
}

int Extract(Progress& progress, const std::string& archivePath, const std::string& dir, bool start,
            const std::shared_ptr<const VerifiedManifest>& manifest)
{
    progress.Say("extracting into " + dir);
    auto state = std::make_shared<UnzipState>();
    state->archivePath = archivePath;
    state->targetDir = dir;
    state->manifest = manifest;
    UnzipState* raw = state.get();
    int error = -1;
    state->notifyPost = [&progress, &error, raw](uintptr_t wParam, intptr_t lParam) {
        if (wParam == kUnzipErrorWParam) {
            error = static_cast<int>(lParam);
            return;
        }
        progress.Show("extracting", raw->doneBytes, raw->totalBytes, 0);
        if (g_interrupted)
            raw->keepRunning = false;
    };
    state->notifyIsWindow = [] { return true; };
    UnzipThread(state);
    if (error >= 0) {
        const std::string words = UnzipErrorText(error, state->GetFailedEntry());
        const std::string reason = state->GetFailureReason();
        return Fail(
            progress, error == UnzipNotEnoughSpace ? kQuietNoSpace : kQuietExtractionFailed,
            "extraction failed (error " + std::to_string(error) + ")" + (reason.empty() ? "" : ": " + reason),
            words);
    }
    if (!state->finished)
        return Fail(progress, g_interrupted ? kQuietInterrupted : kQuietExtractionFailed,
                    "extraction stopped", "解压已停止");
    const FinishOutcome finish = FinishInstallation(*state, start);
    if (!finish.record.empty())
        SupportLog("no record of the installation: %s", finish.record.c_str());
    if (finish.program.empty())
        return Fail(progress, kQuietNotStarted, std::string("the archive holds no ") + kStartProgramName,
                    UnzipNoStartProgramText());
    progress.Say("installed " + finish.program);
    if (!finish.shortcuts) {
        std::fprintf(stderr, "orvane-installer: warning: no shortcut could be made\norvane-installer: %s\n",
                     UnzipNoShortcutText().c_str());
        SupportLog("no shortcut could be made");
    }
    if (start) {
        if (finish.started <= 32)
            return Fail(progress, kQuietNotStarted,
                        "the game could not be started (" + std::to_string(finish.started) + ")",
                        UnzipLaunchFailedText(finish.started));
        progress.Say("started " + finish.program);
    }
    return kQuietInstalled;
}

// ---- repair and update ----

// The ranges of the offered archive into `target`, each range checked as
// the repair asks; *failed (with `end`) tells a download that did not complete.
bool FetchRanges(Progress& progress, const PackageVariant& variant, const VerifiedManifest& manifest,
                 const ByteRanges& ranges, const std::string& target, const RangeCheck& check,
                 std::string& reason, bool* failed, EngineDownloadEnd& end)
{
    progress.Say("downloading the damaged or changed entries, every entry checked, to " + target);
    *failed = !FetchArchiveRanges(
        variant.url, manifest, ranges, target, check,
        [&progress](const DownloadProgress& shown) { ShowDownload(progress, shown); },
        [] { return g_interrupted.load(); }, reason, end);
    return !*failed;
}

// Starts the installed game as after an installation: its start program in
// its folder, and the shortcuts again.
int StartInstalledGame(Progress& progress, const std::string& dir, const Manifest& manifest, bool start)
{
    const std::string program = InstalledStartProgram(dir, manifest);
    if (program.empty())
        return Fail(progress, kQuietNotStarted, std::string("the game holds no ") + kStartProgramName,
                    UnzipNoStartProgramText());
    std::string directory, fileName;
    SplitPath(program.c_str(), directory, fileName);
    if (!CreateDesktopShortcut(directory.c_str(), fileName.c_str()))
        SupportLog("no shortcut could be made");
    if (!start)
        return kQuietInstalled;
    const intptr_t started = OpenProgram(program, fileName, directory);
    if (started <= 32)
        return Fail(progress, kQuietNotStarted,
                    "the game could not be started (" + std::to_string(started) + ")",
                    UnzipLaunchFailedText(started));
    progress.Say("started " + program);
    return kQuietInstalled;
}

// The folder holds this package: check every file against the offered
// manifest, fetch only what is damaged, missing or changed, and start the game.
int RepairInstalled(Progress& progress, const PackageVariant& variant, const std::string& dir,
                    const VerifiedManifest& offered, const InstalledGame& installed, bool start)
{
    const bool update = installed.verdict == InstalledVersion::Older;
    const Manifest& m = offered.manifest;
    progress.Say(std::string(update ? "updating " : "checking ") + dir +
                 (update ? " from version " + installed.record->manifest.version + " to " + m.version
                         : " against the signed manifest of version " + m.version));
    WorkProgress work;
    InstalledFilesCheck check;
    std::atomic<bool> checked{false};
    std::thread checker([&] {
        check = CheckInstalledFiles(dir, m, work);
        checked = true;
    });
    while (!checked) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        progress.Show("checking", work.doneBytes, work.totalBytes, 0);
        if (g_interrupted)
            work.stop = true;
    }
    checker.join();
    if (!check.complete)
        return Fail(progress, kQuietInterrupted, "interrupted", "已中断");
    unsigned long long counts[5] = {};
    int listed = 0;
    for (size_t i = 0; i < check.states.size(); ++i) {
        ++counts[static_cast<int>(check.states[i])];
        if (check.states[i] != EntryState::Intact && listed++ < 100)
            SupportLog("  %s: %s", m.entries[i].name.c_str(), EntryStateName(check.states[i]));
    }
    auto number = [](uint64_t n) { return static_cast<unsigned long long>(n); };
    SupportLog(
        "checked %llu entries, %llu bytes read: %llu intact, %llu missing, %llu of another size, %llu "
        "with other bytes, %llu unreachable",
        number(check.states.size()), number(check.checkedBytes), counts[0], counts[1], counts[2], counts[3],
        counts[4]);

    const RepairPlan plan = PlanRepair(dir, m, check, &installed.record->manifest);
    SupportLog(
        "plan: fetch %llu file(s) in %llu range(s) of %llu bytes, create %llu folder(s), remove %llu "
        "file(s); %llu player's file(s) kept, %llu unreachable",
        number(plan.fetch.size()), number(plan.ranges.size()), number(plan.rangeBytes),
        number(plan.folders.size()), number(plan.remove.size()), number(plan.keptPlayerFiles),
        number(plan.unreachable));
    uint64_t needed = plan.rangeBytes;
    for (size_t i : plan.fetch)
        needed += m.entries[i].size;
    uint64_t freeBytes = 0;
    if (needed > 0 && FixedDriveFreeBytes(InstallRootPath(dir), &freeBytes) && needed > freeBytes)
        return Fail(progress, kQuietNoSpace,
                    "not enough space: " + SizeToText(needed) + " needed, " + SizeToText(freeBytes) +
                        " free on the disk of " + dir,
                    FolderVerdictText(FolderVerdict::NoSpace));

    bool fetchFailed = false;
    EngineDownloadEnd fetchEnd;
    const RangeFetcher fetch = [&](const ByteRanges& ranges, const std::string& target,
                                   const RangeCheck& rangeCheck, std::string& reason) {
        return FetchRanges(progress, variant, offered, ranges, target, rangeCheck, reason, &fetchFailed,
                           fetchEnd);
    };
    if (g_interrupted)
        work.stop = true;
    const RepairOutcome outcome = RunRepair(dir, offered, plan, fetch, work);
    if (!outcome.done) {
        // This disk's failure is told as such, even when the download failed too.
        if (outcome.localFailure)
            return Fail(progress, kQuietExtractionFailed,
                        (update ? "the update failed: " : "the repair failed: ") + outcome.reason,
                        RepairLocalFailureText(update, outcome.failedEntry));
        if (fetchFailed)
            return fetchEnd.outcome == 0 && fetchEnd.reason.empty()
                       ? Fail(progress, kQuietDownloadFailed, "no mirror to download from", "下载失败")
                       : DownloadFailed(progress, fetchEnd);
        if (g_interrupted)
            return Fail(progress, kQuietInterrupted, "interrupted; run the same command again to continue",
                        "已中断，再次运行同一命令即可继续");
        return Fail(progress, kQuietExtractionFailed,
                    (update ? "the update failed: " : "the repair failed: ") + outcome.reason,
                    update ? "更新失败" : "修复失败");
    }
    if (update)
        progress.Say("updated to version " + m.version + ": " + std::to_string(outcome.replaced) +
                     " file(s) replaced, " + std::to_string(outcome.removed) + " removed");
    else if (outcome.replaced == 0 && plan.folders.empty() && outcome.leftAlone == 0)
        progress.Say("all files intact");
    else
        progress.Say("repaired " + std::to_string(outcome.replaced) + " file(s)");
    if (plan.keptPlayerFiles)
        progress.Say(std::to_string(plan.keptPlayerFiles) + " file(s) of the player's kept as they are");
    // What could not be looked at or put in place is not intact: the game is
    // not started and the exit code says the job is not whole.
    if (outcome.leftAlone > 0)
        return Fail(progress, kQuietExtractionFailed,
                    std::to_string(outcome.leftAlone) +
                        " entr(ies) could not be checked or put in place (a path leading out of the "
                        "folder, a folder that cannot be made), the first: \"" +
                        outcome.firstLeftAlone + "\"",
                    RepairLeftAloneText(update, outcome.leftAlone, outcome.firstLeftAlone));
    const int started = StartInstalledGame(progress, dir, m, start);
    if (started == kQuietInstalled)
        SupportLog("%s, exit code 0", update ? "updated" : "repaired");
    return started;
}

// The variant --variant names: a position from 1 or a section name.
const PackageVariant* ChooseVariant(const std::vector<PackageVariant>& variants, const std::string& wanted)
{
    if (variants.empty())
        return nullptr;
    if (wanted.empty())
        return &variants.front();
    for (const PackageVariant& variant : variants)
        if (variant.name == wanted)
            return &variant;
    if (wanted.find_first_not_of("0123456789") == std::string::npos && wanted.size() < 4) {
        const size_t position = std::stoul(wanted);
        if (position >= 1 && position <= variants.size())
            return &variants[position - 1];
    }
    return nullptr;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args, bool windowsSwitches)
{
    std::vector<std::string> unknown;
    CommandLine line = Parse(args, windowsSwitches, &unknown);
    CheckWhole(line, unknown);
    return line;
}

std::vector<std::string> SplitWindowsCommandLine(const std::string& line, bool startsWithProgramName)
{
    std::vector<std::string> args;
    const size_t n = line.size();
    size_t i = 0;
    if (startsWithProgramName) {
        // The program's name ends at the first space or tab outside quotes;
        // quotes only group (a file name holds none) and backslashes are
        // themselves. A line that starts with a blank has an empty name.
        std::string name;
        bool quoted = false;
        for (; i < n && (quoted || (line[i] != ' ' && line[i] != '\t')); ++i) {
            if (line[i] == '"')
                quoted = !quoted;
            else
                name += line[i];
        }
        args.push_back(name);
    }
    // Only spaces and tabs separate arguments: a line end or any other
    // control character is part of one, as the run-time reads it.
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    bool quoted = false;
    for (;;) {
        while (i < n && isBlank(line[i]))
            ++i;
        if (i == n)
            break;
        std::string current;
        // An argument ends at a blank outside quotes; an unclosed quote runs
        // to the end of the line.
        while (i < n && (quoted || !isBlank(line[i]))) {
            const char c = line[i];
            if (c == '\\') {
                size_t end = i;
                while (end < n && line[end] == '\\')
                    ++end;
                const size_t count = end - i;
                if (end < n && line[end] == '"') {
                    current.append(count / 2, '\\');
                    if (count % 2) {
                        current += '"';
                        ++end;
                    }
                } else {
                    current.append(count, '\\');
                }
                i = end;
            } else if (c == '"') {
                if (quoted && i + 1 < n && line[i + 1] == '"') {
                    // "" inside quotes is a literal quote, and the quoted part goes on.
                    current += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                current += c;
                ++i;
            }
        }
        args.push_back(current);
    }
    return args;
}

CommandLine ParseWindowsCommandLine(const std::string& line)
{
    // "/D=" starts an argument outside quotes: a quote with an even number of
    // backslashes before it opens or closes a quoted part.
    size_t folderAt = std::string::npos;
    bool quoted = false;
    size_t backslashes = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"' && backslashes % 2 == 0)
            quoted = !quoted;
        backslashes = c == '\\' ? backslashes + 1 : 0;
        if (!quoted && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t') &&
            line.compare(i, 3, "/D=") == 0) {
            folderAt = i;
            break;
        }
    }
    std::vector<std::string> args = SplitWindowsCommandLine(line.substr(0, folderAt));
    std::vector<std::string> unknown;
    CommandLine parsed = Parse(args, true, &unknown);
    if (folderAt != std::string::npos) {
        std::string dir = line.substr(folderAt + 3);
        while (!dir.empty() && std::strchr(" \t\r\n", dir.back()))
            dir.pop_back();
        // Quotes are not needed around it; one pair is taken off when given.
        if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"')
            dir = dir.substr(1, dir.size() - 2);
        parsed.dir = dir;
        parsed.quietOptions = true;
        if (dir.empty() && parsed.error.empty())
            parsed.error = "/D= needs a folder";
    }
    CheckWhole(parsed, unknown);
    return parsed;
}

std::string QuietUsage()
{
    return "usage: orvane-installer [--log FILE] [--package-host HOST[:PORT]] [--home-page URL]\n"
           "       orvane-installer --silent --dir DIR [--variant N] [--overwrite] [--no-start] [--log "
           "FILE]\n"
           "                        [--package-host HOST[:PORT]] [--home-page URL]\n"
#ifdef _WIN32
           "       orvane-installer.exe /S [--variant N] [--overwrite] [--no-start] /D=DIR\n"
#endif
           "Without --silent the installer opens its windows. With it, it installs the game into DIR\n"
           "without windows: N is the variant's position (from 1) or its name (default: the first);\n"
           "a folder holding other files is refused unless --overwrite; a folder holding this\n"
           "game is checked and repaired, or updated, in place; --no-start does not start\n"
           "the game. Exit codes: 0 installed (and started), 3 package information unusable or no\n"
           "such variant, 4 folder refused, 5 not enough space, 6 download failed, 7 verification\n"
           "failed, 8 extraction failed (or a repair that could not check or write every file),\n"
           "9 installed but not started, 10 a newer version is installed (nothing changed),\n"
           "64 wrong command line,\n"
           "130 interrupted, 1 anything else. The log of each run goes to " +
           SupportLogFolder() +
           " unless --log FILE names another file.\n"
           "--package-host and --home-page replace the package service (" +
           GetPackageInfoHost() + ") and the home page built into this installer, for this run.\n";
}

void SetQuietOutputIsTerminal(int terminal)
{
    g_terminal = terminal;
}

int RunQuietInstall(const CommandLine& options)
{
    Progress progress(OutputIsTerminal());
    g_interrupted = false;
    std::signal(SIGINT, OnInterrupt);
#ifndef _WIN32
    std::signal(SIGTERM, OnInterrupt);
#endif
    SupportLog("quiet install into %s, variant %s%s%s", options.dir.c_str(),
               options.variant.empty() ? "(first)" : options.variant.c_str(),
               options.overwrite ? ", overwrite" : "", options.noStart ? ", no start" : "");

    progress.Say("asking the package service which variants exist");
    HttpGetFailure queryFailure = HttpGetFailure::NoFailure;
    const char* reply = QueryPackageInfo(&queryFailure);
    const std::vector<PackageVariant> variants = UsableVariantsOf(reply);
    for (const PackageVariant& variant : variants)
        SupportLog("variant %s%s: %llu bytes, needs %llu, %s, MD5 %s", variant.version.c_str(),
                   variant.name.c_str(), static_cast<unsigned long long>(variant.size),
                   static_cast<unsigned long long>(variant.needSpace), ScrubAddresses(variant.url).c_str(),
                   variant.md5.c_str());
    if (queryFailure == HttpGetFailure::Certificate)
        return Fail(progress, kQuietPackageQueryFailed, "the package service's certificate is not trusted",
                    "版本信息服务器的证书不受信任");
    if (variants.empty())
        return Fail(progress, kQuietPackageQueryFailed,
                    reply ? "the package information holds no usable variant"
                          : "the package information could not be read",
                    "无法读取版本信息");
    const PackageVariant* variant = ChooseVariant(variants, options.variant);
    if (!variant) {
        std::string offered;
        for (size_t i = 0; i < variants.size(); ++i)
            offered += (i ? ", " : "") + std::to_string(i + 1) + " " + variants[i].name;
        return Fail(progress, kQuietPackageQueryFailed,
                    "no variant " + options.variant + " (offered: " + offered + ")",
                    "没有这个版本：" + options.variant);
    }
    progress.Say("variant " + variant->version + variant->name + ", " + SizeToText(variant->size) +
                 ", needs " + SizeToText(variant->needSpace));

    // A script names a folder from its own working folder.
    std::string text = options.dir;
    if (!text.empty() && text[0] != '~' && !IsFullPath(text)) {
        std::error_code ec;
        const std::string absolute = std::filesystem::absolute(std::filesystem::u8path(text), ec).u8string();
        if (!ec)
            text = absolute;
    }
    const FolderCheck check = CheckInstallFolder(text, *variant);
    SupportLog("folder %s: verdict %d, %llu bytes free", check.dir.c_str(), static_cast<int>(check.verdict),
               static_cast<unsigned long long>(check.freeBytes));

    // Nothing is downloaded or run before the package's signature is checked.
    auto checkTrust = [&] {
        if (variant->values.count("Manifest") && !variant->values.at("Manifest").empty())
            progress.Say("checking the signed manifest");
        TrustCheck result = CheckPackageTrust(*variant);
        SupportLog("package %s%s: %s: %s", variant->version.c_str(), variant->name.c_str(),
                   TrustVerdictName(result.verdict), ScrubAddresses(result.detail).c_str());
        return result;
    };
    std::unique_ptr<TrustCheck> trusted;
    // A folder holding this package's installation is checked and repaired,
    // or updated, in place: the player's files stay, so no --overwrite is needed.
    const bool installedHere =
        check.verdict == FolderVerdict::Ready || check.verdict == FolderVerdict::NoSpace ||
        check.verdict == FolderVerdict::HoldsOtherFiles || check.verdict == FolderVerdict::HoldsInstalledGame;
    if (installedHere && HasInstallRecord(check.dir)) {
        trusted.reset(new TrustCheck(checkTrust()));
        if (trusted->verdict == TrustVerdict::Refused)
            return Fail(progress, kQuietVerificationFailed,
                        "package refused: " + ScrubAddresses(trusted->detail), trusted->reason);
        if (trusted->manifest) {
            const InstalledGame installed = FindInstalledGame(check.dir, *trusted->manifest);
            SupportLog("installed in %s: %s: %s", check.dir.c_str(), InstalledVersionName(installed.verdict),
                       installed.detail.c_str());
            switch (installed.verdict) {
            case InstalledVersion::Same:
            case InstalledVersion::Older:
                return RepairInstalled(progress, *variant, check.dir, *trusted->manifest, installed,
                                       !options.noStart);
            case InstalledVersion::Newer:
                return Fail(progress, kQuietNewerInstalled,
                            "a newer version is installed (" + installed.record->manifest.version +
                                ", the package service offers " + trusted->manifest->manifest.version +
                                "); nothing was changed",
                            PlayerText(TextId::NewerVersionInstalled));
            default:
                break;
            }
        }
    }

    switch (check.verdict) {
    case FolderVerdict::Ready:
        break;
    case FolderVerdict::Missing:
        MakeDirs(check.dir);
        if (!FileExists(check.dir))
            return Fail(progress, kQuietFolderRefused, "the folder cannot be created: " + check.dir,
                        FolderVerdictText(FolderVerdict::WrongPath));
        break;
    case FolderVerdict::HoldsOtherFiles:
    case FolderVerdict::HoldsInstalledGame:
        if (options.overwrite)
            break;
        return Fail(progress, kQuietFolderRefused,
                    std::string("the folder is not empty (") +
                        (check.verdict == FolderVerdict::HoldsInstalledGame ? "a game is installed there"
                                                                            : "it holds other files") +
                        "); --overwrite replaces its files: " + check.dir,
                    FolderVerdictText(check.verdict));
    case FolderVerdict::NoSpace:
        return Fail(progress, kQuietNoSpace,
                    "not enough space: " + SizeToText(variant->needSpace) + " needed, " +
                        SizeToText(check.freeBytes) + " free on the disk of " + check.dir,
                    FolderVerdictText(check.verdict));
    default:
        return Fail(progress, kQuietFolderRefused, "this folder cannot be used: " + options.dir,
                    FolderVerdictText(check.verdict));
    }

    if (!trusted)
        trusted.reset(new TrustCheck(checkTrust()));
    const TrustCheck& trust = *trusted;
    if (trust.verdict == TrustVerdict::Refused)
        return Fail(progress, kQuietVerificationFailed, "package refused: " + ScrubAddresses(trust.detail),
                    trust.reason);

    const std::string archivePath = check.dir + check.archiveBaseName + ".zip";
    // Only a regular file of its own at the archive's place is an archive:
    // anything else there (a FIFO, whose open would wait for a writer for
    // ever, a device, a folder, a link) is neither read nor downloaded into.
    if (FileExists(archivePath) && !IsRegularFileItself(archivePath))
        return Fail(progress, kQuietFolderRefused,
                    "the archive's place holds no regular file: " + archivePath,
                    "安装目录中与安装包同名的不是普通文件，请删除后重试");
    // An archive already on disk is checked first and used when it matches.
    bool verified =
        FileExists(archivePath) && Verify(progress, archivePath, variant->md5, trust.manifest, false);
    if (!verified) {
        const int downloaded = Download(progress, *variant, archivePath, trust.manifest.get());
        if (downloaded != kQuietInstalled)
            return downloaded;
        if (!Verify(progress, archivePath, variant->md5, trust.manifest, true)) {
            // A new run downloads it again rather than checking the same bytes.
            std::remove(archivePath.c_str());
            return Fail(progress, kQuietVerificationFailed,
                        "the downloaded archive does not match its MD5 " + variant->md5,
                        "你当前的客户端版本不是最新版本，需要重新下载");
        }
    }
    if (g_interrupted)
        return Fail(progress, kQuietInterrupted, "interrupted", "已中断");
    const int extracted = Extract(progress, archivePath, check.dir, !options.noStart, trust.manifest);
    if (extracted == kQuietInstalled)
        SupportLog("installed, exit code 0");
    return extracted;
}

int StartFromCommandLine(const CommandLine& line)
{
    if (line.help) {
        std::printf("%s", QuietUsage().c_str());
        return 0;
    }
    if (!line.error.empty()) {
        std::fprintf(stderr, "orvane-installer: %s\n%s", line.error.c_str(), QuietUsage().c_str());
        return kQuietUsage;
    }
    if (!line.packageHost.empty())
        SetPackageInfoHost(line.packageHost);
    if (!line.homePage.empty())
        SetHomePageUrl(line.homePage);
    const std::string log = OpenSupportLog(line.logFile);
    if (log.empty())
        std::fprintf(stderr, "orvane-installer: warning: the log %s cannot be written\n",
                     line.logFile.empty() ? ("in " + SupportLogFolder()).c_str() : line.logFile.c_str());
    SupportLog("orvane-installer started %s", line.silent ? "without windows" : "with windows");
    if (!line.silent)
        return -1;
    const int code = RunQuietInstall(line);
    CloseSupportLog();
    return code;
}
