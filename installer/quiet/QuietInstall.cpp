#include "QuietInstall.h"

#include <atomic>
#include <chrono>
#include <cctype>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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
#include "InstallRoad.h"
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
#include "SpeedLimit.h"
#include "UnzipWorker.h"

namespace {

// A text of the table in English: what standard output, standard error and
// the log of the quiet install say (failures add a Chinese player's words
// beside it).
std::string English(TextId id, std::initializer_list<std::string_view> fills = {})
{
    return PlayerTextIn(id, Language::English, fills);
}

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
            *error = English(TextId::QuietOptionNeedsValue, {name});
            return true;
        }
        *value = args[++i];
    } else if (arg[length] == '=') {
        *value = arg.substr(length + 1);
    } else {
        return false;
    }
    if (value->empty() && error->empty())
        *error = English(TextId::QuietOptionNeedsValue, {name});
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
    Language named;
    if (!line.language.empty() && !LanguageFromName(line.language, &named))
        line.error = English(TextId::QuietLanguageRefused, {line.language});
    else if (!line.packageHost.empty() && !IsPackageHost(line.packageHost))
        line.error = English(TextId::QuietPackageHostRefused, {line.packageHost});
    else if (!line.homePage.empty() && !IsWebAddress(line.homePage))
        line.error = English(TextId::QuietHomePageRefused, {line.homePage});
    else if (line.silent && !unknown.empty())
        line.error = English(TextId::QuietUnknownArgument, {unknown.front()});
    else if (!line.silent && line.quietOptions)
        line.error = English(TextId::QuietOptionsNeedSilent);
    else if (line.silent && line.dir.empty())
        line.error = English(TextId::QuietSilentNeedsFolder);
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
                line.error = English(TextId::QuietFolderSwitchEmpty);
        } else if (TakeValue(args, i, "--dir", &line.dir, &line.error) ||
                   TakeValue(args, i, "--variant", &line.variant, &line.error)) {
            line.quietOptions = true;
        } else if (std::string rate; TakeValue(args, i, "--limit-rate", &rate, &line.error)) {
            line.quietOptions = true;
            const std::optional<int64_t> limit = ParseRate(rate);
            if (limit)
                line.speedLimit = *limit;
            else if (line.error.empty())
                line.error = English(TextId::QuietLimitRateRefused, {rate});
        } else if (TakeValue(args, i, "--log", &line.logFile, &line.error) ||
                   TakeValue(args, i, "--package-host", &line.packageHost, &line.error) ||
                   TakeValue(args, i, "--home-page", &line.homePage, &line.error) ||
                   TakeValue(args, i, "--lang", &line.language, &line.error)) {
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

// A step that did not lead on: the reason in English, the words the windows
// show beside it for a Chinese player, and where the log is, on standard
// error. Returns the outcome's exit code. The English line is always there
// and always first, so that a script and support read the same line in
// every language; an English player's second line would only say it again
// in a window's words.
int Fail(Progress& progress, const RoadEnd& ended)
{
    const int code = RoadExitCode(ended.outcome);
    progress.EndLine();
    std::fflush(stdout);
    std::fprintf(stderr, "orvane-installer: %s\n", ended.english.c_str());
    if (PlayerLanguage() == Language::Chinese)
        std::fprintf(stderr, "orvane-installer: %s\n", ended.words.c_str());
    SupportLog("failed, exit code %d: %s / %s", code, ended.english.c_str(), ended.words.c_str());
    const std::string log = SupportLogPath();
    if (!log.empty())
        std::fprintf(stderr, "orvane-installer: log: %s\n", log.c_str());
    std::fflush(stderr);
    return code;
}

// An outcome with its row of the table, the same fills in both languages.
RoadEnd Said(RoadOutcome outcome, TextId id, std::initializer_list<std::string_view> fills = {})
{
    return RoadEnd{outcome, English(id, fills), PlayerText(id, fills)};
}

// An outcome with its English row and the player's words from elsewhere
// (the folder's, the trust check's or the extraction's own).
RoadEnd Told(RoadOutcome outcome, const std::string& english, const std::string& words)
{
    return RoadEnd{outcome, english, words};
}

const RoadEnd kLeadsOn{};

// Why the log cannot be written: the file asked for, the log's folder, or
// no folder at all where the variables that name it are not absolute paths.
std::string LogUnwritableText(const std::string& chosen)
{
    if (!chosen.empty())
        return English(TextId::QuietLogFileUnwritable, {chosen});
    const std::string folder = SupportLogFolder();
    if (!folder.empty())
        return English(TextId::QuietLogFolderUnwritable, {folder});
#ifdef _WIN32
    const char* variable = "USERPROFILE";
#else
    const char* variable = "HOME";
#endif
    const char* value = std::getenv(variable);
    return English(TextId::QuietLogHomeNotAbsolute, {std::string(variable) + "=" + (value ? value : "")});
}

// ---- Ctrl-C ----

std::atomic<bool> g_interrupted{false};

extern "C" void OnInterrupt(int)
{
    g_interrupted = true;
}

// Runs `work` on a thread of its own and waits for it while hearing Ctrl-C:
// true with its answer, or false as soon as the stop is asked for. A wait
// of the road that has no stop of its own (the package query, the signed
// manifest's fetch, the archive's check) then ends at once: the work is
// left to end on its thread and its answer is dropped, as the program ends.
template <typename Answer>
bool WaitHearingStop(std::function<Answer()> work, Answer& answer)
{
    struct Job {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        Answer answer;
    };
    auto job = std::make_shared<Job>();
    std::thread([job, work = std::move(work)] {
        Answer result = work();
        std::lock_guard<std::mutex> guard(job->lock);
        job->answer = std::move(result);
        job->finished = true;
        job->done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> guard(job->lock);
    // A signal handler may not wake a waiter: the flag is looked at between
    // short waits.
    while (!job->done.wait_for(guard, std::chrono::milliseconds(50), [&job] { return job->finished; }))
        if (g_interrupted)
            return false;
    answer = std::move(job->answer);
    return true;
}

// ---- what the road carries from step to step ----

struct QuietRoad {
    explicit QuietRoad(const CommandLine& line) : options(line) {}

    const CommandLine& options;
    std::vector<PackageVariant> variants;
    const PackageVariant* variant = nullptr;
    FolderCheck folder;
    bool mayHoldThisGame = false;  // the folder's own verdict waits for the signed manifest
    TrustCheck trust;
    InstalledGame installed;
    std::string archivePath;
    bool checkedOnDisk = false;  // the archive found on disk was checked and did not match
    bool afterDownload = false;
    std::shared_ptr<UnzipState> extracted;
    bool repaired = false;  // the installed game was repaired or updated in place
    bool update = false;
};

// ---- the package information ----

RoadEnd QueryStep(Progress& progress, QuietRoad& road)
{
    progress.Say(English(TextId::RoadAskingForVariants));
    struct Reply {
        HttpGetFailure failure = HttpGetFailure::NoFailure;
        bool arrived = false;
        std::vector<PackageVariant> variants;
    } reply;
    const bool answered = WaitHearingStop<Reply>(
        [] {
            Reply got;
            const char* body = QueryPackageInfo(&got.failure);
            got.arrived = body != nullptr;
            got.variants = UsableVariantsOf(body);
            return got;
        },
        reply);
    if (!answered)
        return Said(RoadOutcome::Interrupted, TextId::RoadInterrupted);
    const HttpGetFailure queryFailure = reply.failure;
    road.variants = std::move(reply.variants);
    for (const PackageVariant& variant : road.variants)
        SupportLog("variant %s%s: %llu bytes, needs %llu, %s, MD5 %s", variant.version.c_str(),
                   variant.name.c_str(), static_cast<unsigned long long>(variant.size),
                   static_cast<unsigned long long>(variant.needSpace), ScrubAddresses(variant.url).c_str(),
                   variant.md5.c_str());
    if (queryFailure == HttpGetFailure::Certificate)
        return Said(RoadOutcome::QueryFailed, TextId::RoadQueryCertificateRefused);
    if (road.variants.empty())
        return Said(RoadOutcome::QueryFailed,
                    reply.arrived ? TextId::RoadQueryNoUsableVariant : TextId::RoadQueryUnreadable);
    road.variant = ChooseVariant(road.variants, road.options.variant);
    if (!road.variant) {
        std::string offered;
        for (size_t i = 0; i < road.variants.size(); ++i)
            offered += (i ? ", " : "") + std::to_string(i + 1) + " " + road.variants[i].name;
        return Told(RoadOutcome::QueryFailed,
                    English(TextId::RoadNoSuchVariantOffered, {road.options.variant, offered}),
                    PlayerText(TextId::RoadNoSuchVariant, {road.options.variant}));
    }
    const PackageVariant& variant = *road.variant;
    progress.Say(English(TextId::RoadVariantChosen, {variant.version + variant.name, SizeToText(variant.size),
                                                     SizeToText(variant.needSpace)}));
    return kLeadsOn;
}

// ---- the folder ----

// The folder's own verdict: made when missing, refused when it holds files
// and no --overwrite, or when its disk is short of space.
RoadEnd FolderVerdictStep(QuietRoad& road)
{
    const FolderCheck& check = road.folder;
    switch (check.verdict) {
    case FolderVerdict::Ready:
        return kLeadsOn;
    case FolderVerdict::Missing:
        if (!MakeInstallFolder(check.dir))
            return Told(RoadOutcome::FolderRefused, English(TextId::RoadFolderNotCreated, {check.dir}),
                        FolderVerdictText(FolderVerdict::WrongPath));
        return kLeadsOn;
    case FolderVerdict::HoldsOtherFiles:
    case FolderVerdict::HoldsInstalledGame:
        if (road.options.overwrite)
            return kLeadsOn;
        return Told(
            RoadOutcome::FolderRefused,
            English(TextId::RoadFolderNotEmpty, {English(check.verdict == FolderVerdict::HoldsInstalledGame
                                                             ? TextId::RoadFolderHoldsAGame
                                                             : TextId::RoadFolderHoldsOtherFiles),
                                                 check.dir}),
            FolderVerdictText(check.verdict));
    case FolderVerdict::NoSpace:
        return Told(RoadOutcome::NoSpace,
                    English(TextId::RoadNotEnoughSpace,
                            {SizeToText(road.variant->needSpace), SizeToText(check.freeBytes), check.dir}),
                    FolderVerdictText(check.verdict));
    default:
        return Told(RoadOutcome::FolderRefused, English(TextId::RoadFolderUnusable, {road.options.dir}),
                    FolderVerdictText(check.verdict));
    }
}

RoadEnd FolderStep(QuietRoad& road)
{
    // A script names a folder from its own working folder.
    std::string text = road.options.dir;
    if (!text.empty() && text[0] != '~' && !IsFullPath(text)) {
        std::error_code ec;
        const std::string absolute = std::filesystem::absolute(std::filesystem::u8path(text), ec).u8string();
        if (!ec)
            text = absolute;
    }
    road.folder = CheckInstallFolder(text, *road.variant);
    SupportLog("folder %s: verdict %d, %llu bytes free", road.folder.dir.c_str(),
               static_cast<int>(road.folder.verdict), static_cast<unsigned long long>(road.folder.freeBytes));
    // A folder holding this package's installation is checked and repaired,
    // or updated, in place: the player's files stay, so no --overwrite is
    // needed. Its verdict waits for the signed manifest.
    road.mayHoldThisGame = FolderMayHoldThisGame(road.folder);
    return road.mayHoldThisGame ? kLeadsOn : FolderVerdictStep(road);
}

// ---- the signed manifest ----

// Nothing is downloaded or run before the package's signature is checked.
RoadEnd TrustStep(Progress& progress, QuietRoad& road)
{
    const PackageVariant& variant = *road.variant;
    if (variant.values.count("Manifest") && !variant.values.at("Manifest").empty())
        progress.Say(English(TextId::RoadCheckingManifest));
    if (!WaitHearingStop<TrustCheck>([variant] { return CheckPackageTrust(variant); }, road.trust)) {
        SupportLog("the check of the signed manifest was stopped");
        return Said(RoadOutcome::Interrupted, TextId::RoadInterrupted);
    }
    SupportLog("package %s%s: %s: %s", variant.version.c_str(), variant.name.c_str(),
               TrustVerdictName(road.trust.verdict), ScrubAddresses(road.trust.detail).c_str());
    // A manifest that did not arrive says nothing against the package: the
    // network failed, as a download can, and the same command may be run again.
    if (road.trust.verdict == TrustVerdict::Refused)
        return Told(
            road.trust.unreachable ? RoadOutcome::DownloadFailed : RoadOutcome::TrustRefused,
            English(road.trust.unreachable ? TextId::RoadManifestNotFetched : TextId::RoadPackageRefused,
                    {ScrubAddresses(road.trust.detail)}),
            road.trust.reason);
    if (road.mayHoldThisGame && road.trust.manifest) {
        road.installed = FindInstalledGame(road.folder.dir, *road.trust.manifest);
        SupportLog("installed in %s: %s: %s", road.folder.dir.c_str(),
                   InstalledVersionName(road.installed.verdict), road.installed.detail.c_str());
        const RoadOutcome found = InstalledGameOutcome(road.installed);
        if (found == RoadOutcome::NewerInstalled)
            return Told(found,
                        English(TextId::RoadNewerVersionNamed, {road.installed.record->manifest.version,
                                                                road.trust.manifest->manifest.version}),
                        PlayerText(TextId::NewerVersionInstalled));
        if (found != RoadOutcome::Done)
            return Told(found, std::string(), std::string());
    }
    // Nothing of this package there: the folder's own verdict decides.
    return road.mayHoldThisGame ? FolderVerdictStep(road) : kLeadsOn;
}

// ---- the download ----

void ShowDownload(Progress& progress, const DownloadProgress& shown)
{
    if (shown.totalSize > 0)
        progress.Show(English(TextId::RoadShowDownloading).c_str(),
                      static_cast<uint64_t>(shown.totalSize) - shown.leftSize,
                      static_cast<uint64_t>(shown.totalSize), shown.speed);
}

// An archive already on disk is checked first and used when it matches;
// only a regular file of its own at the archive's place is an archive:
// anything else there (a FIFO, whose open would wait for a writer for ever,
// a device, a folder, a link) is neither read nor downloaded into.
RoadEnd DownloadStep(Progress& progress, QuietRoad& road)
{
    road.archivePath = road.folder.dir + road.folder.archiveBaseName + ".zip";
    const std::string& archivePath = road.archivePath;
    if (FileExists(archivePath) && !IsRegularFileItself(archivePath))
        return Told(RoadOutcome::FolderRefused, English(TextId::RoadArchivePlaceNamed, {archivePath}),
                    PlayerText(TextId::RoadArchivePlaceNotAFile));
    if (FileExists(archivePath) && !road.checkedOnDisk)
        return Told(RoadOutcome::ArchiveOnDisk, std::string(), std::string());

    const PackageVariant& variant = *road.variant;
    const VerifiedManifest* manifest = road.trust.manifest.get();
    DownloadRequest request = PackageDownloadRequest(
        variant.url, variant.size > 0 && variant.size <= INT64_MAX ? static_cast<int64_t>(variant.size) : -1,
        manifest);
    request.targetPath = archivePath;
    request.speedLimit = road.options.speedLimit;
    if (request.urls.empty())
        return Said(RoadOutcome::DownloadFailed, TextId::RoadNoMirror);
    const std::string more = request.urls.size() > 1
                                 ? English(TextId::RoadMoreMirrors, {std::to_string(request.urls.size() - 1)})
                                 : std::string();
    progress.Say(
        English(TextId::RoadDownloading,
                {ScrubAddresses(request.urls.front()),
                 more + (manifest ? English(TextId::RoadEveryPieceChecked) : std::string()), archivePath}));
    if (request.speedLimit > 0)
        progress.Say(English(TextId::RoadSpeedLimit, {FormatRate(request.speedLimit)}));
    const EngineDownloadEnd end = RunEngineDownload(
        request, [&progress](const DownloadProgress& shown) { ShowDownload(progress, shown); },
        [] { return g_interrupted.load(); });
    if (end.outcome == Completed) {
        progress.Say(English(TextId::RoadDownloaded, {archivePath}));
        road.afterDownload = true;
        return kLeadsOn;
    }
    return DownloadEnded(end, g_interrupted,
                         PlayerText(end.outcome == Failed && end.totalSize == -1 ? TextId::RoadSizeUnknown
                                                                                 : TextId::RoadDownloadHead));
}

// ---- verification, extraction and the end ----

// With a manifest after its download, every piece already matched: nothing
// is read again.
RoadEnd CheckStep(Progress& progress, QuietRoad& road)
{
    const std::string& archivePath = road.archivePath;
    const std::shared_ptr<const VerifiedManifest>& manifest = road.trust.manifest;
    auto state = std::make_shared<CheckState>();
    state->archivePath = archivePath;
    state->expectedDigest = road.variant->md5;
    state->manifest = manifest;
    state->piecesVerified = manifest && road.afterDownload;
    if (!state->piecesVerified)
        progress.Say(
            English(manifest ? TextId::RoadVerifyingAgainstManifest : TextId::RoadVerifying, {archivePath}));
    bool match = false;
    const std::shared_ptr<const CheckState> checked = state;
    const bool answered = WaitHearingStop<bool>(
        [checked] {
            auto own = std::make_shared<CheckState>(*checked);
            bool matched = false;
            own->post = [&matched](uintptr_t result) { matched = result != 0; };
            CheckWorker(own);
            return matched;
        },
        match);
    if (!answered)
        return Said(RoadOutcome::Interrupted, TextId::RoadInterrupted);
    if (manifest)
        SupportLog("pieces of %s %s", archivePath.c_str(),
                   state->piecesVerified ? "matched as they were downloaded"
                   : match               ? "match the signed manifest"
                                         : "do not match the signed manifest");
    else
        SupportLog("MD5 of %s %s %s", archivePath.c_str(), match ? "matches" : "does not match",
                   road.variant->md5.c_str());
    if (match)
        return kLeadsOn;
    if (!road.afterDownload) {
        road.checkedOnDisk = true;
        return Told(RoadOutcome::ArchiveStale, std::string(), std::string());
    }
    // A new run downloads it again rather than checking the same bytes.
    std::remove(archivePath.c_str());
    return Told(RoadOutcome::ArchiveMismatch, English(TextId::RoadArchiveMismatchNamed, {road.variant->md5}),
                PlayerText(TextId::RoadArchiveMismatch));
}

RoadEnd ExtractStep(Progress& progress, QuietRoad& road)
{
    if (g_interrupted)
        return Said(RoadOutcome::Interrupted, TextId::RoadInterrupted);
    const std::string& dir = road.folder.dir;
    progress.Say(English(TextId::RoadExtracting, {dir}));
    auto state = std::make_shared<UnzipState>();
    state->archivePath = road.archivePath;
    state->targetDir = dir;
    state->manifest = road.trust.manifest;
    UnzipState* raw = state.get();
    int error = -1;
    const std::string shown = English(TextId::RoadShowExtracting);
    state->notifyPost = [&progress, &error, &shown, raw](uintptr_t wParam, intptr_t lParam) {
        if (wParam == kUnzipErrorWParam) {
            error = static_cast<int>(lParam);
            return;
        }
        progress.Show(shown.c_str(), raw->doneBytes, raw->totalBytes, 0);
        if (g_interrupted)
            raw->keepRunning = false;
    };
    state->notifyIsWindow = [] { return true; };
    UnzipThread(state);
    if (error >= 0) {
        const std::string reason = state->GetFailureReason();
        std::string english = English(TextId::RoadExtractionFailed, {std::to_string(error)});
        if (!reason.empty())
            english = English(TextId::RoadFailedFor, {english, reason});
        RoadOutcome outcome = RoadOutcome::ExtractionFailed;
        if (error == UnzipNotEnoughSpace)
            outcome = RoadOutcome::NoSpace;
        else if (UnzipErrorKindOf(error) == UnzipErrorKind::Damaged)
            outcome = RoadOutcome::ArchiveDamaged;
        else if (UnzipErrorKindOf(error) == UnzipErrorKind::Name)
            outcome = RoadOutcome::EntryNameRefused;
        // The windows' words, and what to do about them on a command line:
        // extracting again is running the same command again.
        std::string words = UnzipErrorText(error, state->GetFailedEntry());
        if (UnzipErrorKindOf(error) == UnzipErrorKind::Space)
            words = PlayerText(TextId::RoadExtractAgainByCommand, {words});
        else if (UnzipErrorKindOf(error) == UnzipErrorKind::Name)
            words = PlayerText(TextId::RoadOtherFolderByCommand, {words});
        return Told(outcome, english, words);
    }
    if (!state->finished)
        return Said(g_interrupted ? RoadOutcome::Interrupted : RoadOutcome::ExtractionFailed,
                    TextId::RoadExtractionStopped);
    road.extracted = state;
    return kLeadsOn;
}

// The end of every road: FinishInstallation, after an extraction or a repair.
RoadEnd FinishStep(Progress& progress, QuietRoad& road)
{
    const bool start = !road.options.noStart;
    FinishOutcome finish;
    if (road.repaired) {
        finish = FinishRepairedGame(road.folder.dir, road.trust.manifest->manifest, start);
    } else {
        finish = FinishInstallation(*road.extracted, start);
        if (!finish.record.empty())
            SupportLog("no record of the installation: %s", finish.record.c_str());
    }
    if (finish.program.empty())
        return Told(RoadOutcome::NotStarted,
                    English(road.repaired ? TextId::RoadGameHoldsNoStartProgram
                                          : TextId::RoadArchiveHoldsNoStartProgram,
                            {kStartProgramName}),
                    UnzipNoStartProgramText());
    if (!road.repaired)
        progress.Say(English(TextId::RoadInstalled, {finish.program}));
    if (!finish.shortcuts) {
        std::fprintf(stderr, "orvane-installer: warning: %s\n", English(TextId::RoadNoShortcut).c_str());
        if (PlayerLanguage() == Language::Chinese)
            std::fprintf(stderr, "orvane-installer: %s\n",
                         UnzipNoShortcutText(start && finish.started > 32).c_str());
        SupportLog("no shortcut could be made");
    }
    if (start) {
        if (finish.started <= 32)
            return Told(RoadOutcome::NotStarted,
                        English(TextId::RoadNotStarted, {std::to_string(finish.started)}),
                        UnzipLaunchFailedText(finish.started));
        progress.Say(English(TextId::RoadStarted, {finish.program}));
    }
    const char* done = road.repaired ? (road.update ? "updated" : "repaired") : "installed";
    SupportLog("%s, exit code 0", done);
    return kLeadsOn;
}

// ---- repair and update ----

// The folder holds this package: every file is checked against the offered
// manifest and only what is damaged, missing or changed is fetched, by the
// road's repair worker, on a thread this one waits for.
RoadEnd RepairInPlaceStep(Progress& progress, QuietRoad& road)
{
    const bool update = road.installed.verdict == InstalledVersion::Older;
    const Manifest& m = road.trust.manifest->manifest;
    const std::string& dir = road.folder.dir;
    road.update = update;
    progress.Say(
        update ? English(TextId::RoadUpdating, {dir, road.installed.record->manifest.version, m.version})
               : English(TextId::RoadCheckingInstalled, {dir, m.version}));
    auto state = std::make_shared<RepairState>();
    state->dir = dir;
    state->packageUrl = road.variant->url;
    state->offered = road.trust.manifest;
    state->installed = road.installed.record;
    state->update = update;
    if (g_interrupted)
        state->check.stop = true;
    std::atomic<bool> finished{false};
    std::thread worker([state, &finished] {
        RepairWorker(state);
        finished = true;
    });
    const std::string checking = English(TextId::RoadShowChecking);
    const std::string downloading = English(TextId::RoadShowDownloading);
    bool fetchSaid = false;
    while (!finished) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (g_interrupted)
            state->check.stop = true;
        if (state->step.load() == static_cast<int>(RepairStep::Checking)) {
            progress.Show(checking.c_str(), state->check.doneBytes, state->check.totalBytes, 0);
            continue;
        }
        const std::string target = fetchSaid ? std::string() : state->FetchTarget();
        if (!target.empty()) {
            progress.Say(English(TextId::RoadDownloadingEntries, {target}));
            fetchSaid = true;
        }
        if (fetchSaid)
            progress.Show(downloading.c_str(), state->fetchedBytes, state->fetchBytes, state->fetchSpeed);
    }
    worker.join();
    const RepairState::Result result = state->TakeResult();
    if (result.written) {
        if (update)
            progress.Say(English(TextId::RoadUpdated, {m.version, std::to_string(result.replaced),
                                                       std::to_string(result.removed)}));
        else if (result.intact)
            progress.Say(English(TextId::RoadAllFilesIntact));
        else
            progress.Say(English(TextId::RoadRepaired, {std::to_string(result.replaced)}));
        if (result.keptPlayerFiles)
            progress.Say(English(TextId::RoadPlayersFilesKept, {std::to_string(result.keptPlayerFiles)}));
    }
    // What could not be looked at or put in place is not intact: the game is
    // not started and the exit code says the job is not whole.
    if (!result.done)
        return Told(result.outcome, result.english, result.words);
    road.repaired = true;
    return kLeadsOn;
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
            parsed.error = English(TextId::QuietFolderSwitchEmpty);
    }
    CheckWhole(parsed, unknown);
    return parsed;
}

std::string QuietUsage()
{
#ifdef _WIN32
    const char* windowsSwitches =
        "       orvane-installer.exe /S [--variant N] [--overwrite] [--no-start] /D=DIR\n";
#else
    const char* windowsSwitches = "";
#endif
    return English(TextId::QuietUsageText, {windowsSwitches, SupportLogFolder(), GetPackageInfoHost()}) +
           English(TextId::QuietLimitRateUsage);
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

    QuietRoad road(options);
    RoadStep step = RoadStep::Query;
    // The windows' road, one step after another: a step that does not lead on
    // by itself (the windows would ask the player) ends the run with its code.
    while (step != RoadStep::End) {
        RoadEnd ended;
        switch (step) {
        case RoadStep::Query:
            ended = QueryStep(progress, road);
            break;
        case RoadStep::Folder:
            ended = FolderStep(road);
            break;
        case RoadStep::Trust:
            ended = TrustStep(progress, road);
            break;
        case RoadStep::Download:
            ended = DownloadStep(progress, road);
            break;
        case RoadStep::Check:
            ended = CheckStep(progress, road);
            break;
        case RoadStep::Extract:
            ended = ExtractStep(progress, road);
            break;
        case RoadStep::Repair:
            ended = RepairInPlaceStep(progress, road);
            break;
        case RoadStep::Finish:
            ended = FinishStep(progress, road);
            break;
        case RoadStep::End:
            break;
        }
        // Stopped in a step's last moments: the next one does not begin.
        if (g_interrupted && RoadExitCode(ended.outcome) == kQuietInstalled && step != RoadStep::Finish)
            ended = Said(RoadOutcome::Interrupted, TextId::RoadInterrupted);
        if (RoadExitCode(ended.outcome) != kQuietInstalled)
            return Fail(progress, ended);
        step = NextRoadStep(step, ended.outcome);
    }
    return kQuietInstalled;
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
    // The language is chosen before any window or thread, once.
    Language language = SystemLanguage();
    LanguageFromName(line.language, &language);
    ChoosePlayerLanguage(language);
    if (!line.packageHost.empty())
        SetPackageInfoHost(line.packageHost);
    if (!line.homePage.empty())
        SetHomePageUrl(line.homePage);
    const std::string log = OpenSupportLog(line.logFile);
    if (log.empty())
        std::fprintf(stderr, "orvane-installer: warning: %s\n", LogUnwritableText(line.logFile).c_str());
    SupportLog("orvane-installer started %s, in %s", line.silent ? "without windows" : "with windows",
               language == Language::Chinese ? "Chinese" : "English");
    if (!line.silent)
        return -1;
    const int code = RunQuietInstall(line);
    CloseSupportLog();
    return code;
}
