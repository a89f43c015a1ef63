#include "BrowserDirWnd.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Drives.h"
#include "FileSystem.h"
#include "FolderDialog.h"
#include "InstallFolder.h"
#include "InstallRecord.h"
#include "PackageTrust.h"
#include "PackageInfoQuery.h"
#include "Paths.h"
#include "PlayerText.h"
#include "Profile.h"
#include "Shell.h"
#include "Stages.h"
#include "SupportLog.h"
#include "SupportUtils.h"
#include "UnzipWorker.h"

namespace fs = std::filesystem;

const char* PackageInfoWaitingText()
{
    return PlayerText(TextId::PackageInfoWaiting);
}
const char* PackageInfoFailedText()
{
    return PlayerText(TextId::PackageInfoFailed);
}
const char* PackageTrustWaitingText()
{
    return PlayerText(TextId::PackageTrustWaiting);
}
const char* PackageInfoCertificateText()
{
    return PlayerText(TextId::PackageInfoCertificate);
}

struct PackageQueryState {
    std::mutex lock;
    bool done = false;
    bool received = false;
    bool certificateRefused = false;
    std::string reply;
};

struct PackageTrustState {
    std::mutex lock;
    bool done = false;
    TrustCheck result;
    StageInput download;  // what the download stage starts with once the check allows it
    int position = 0;     // the variant checked
    // The folder holds an installation's record: its question waits until
    // the record is compared with the verified manifest.
    bool recordHere = false;
    FolderVerdict deferred = FolderVerdict::Ready;
};

namespace {

const char kSection[] = "UserData";

// The option control and its label that offer the variant at that position.
std::string OptionName(int position)
{
    return "VersionCk" + std::to_string(position + 1);
}

std::string OptionLabelName(int position)
{
    return "CkDesc" + std::to_string(position + 1);
}

// The position an option control offers, or -1 for a control of another name.
int OptionPosition(const CDuiString& name)
{
    for (int position = 0; position < kMaxVariants; ++position)
        if (name == OptionName(position).c_str())
            return position;
    return -1;
}

// The query's thread: one query at a time in the process, since the reply
// lands in one buffer; the window learns of the answer by a message.
void RunPackageQuery(std::shared_ptr<PackageQueryState> query, HWND target)
{
    {
        static std::mutex* oneAtATime = new std::mutex;  // never destroyed: a query may outlive main
        std::lock_guard<std::mutex> serial(*oneAtATime);
        HttpGetFailure failure = HttpGetFailure::NoFailure;
        const char* reply = QueryPackageInfo(&failure);
        std::lock_guard<std::mutex> guard(query->lock);
        query->received = reply != nullptr;
        query->certificateRefused = failure == HttpGetFailure::Certificate;
        if (reply)
            query->reply = reply;
        query->done = true;
    }
    PostMessageA(target, WM_PACKAGE_INFO, 0, 0);
}

// The manifest check's thread: fetching may take as long as the check allows,
// so the window stays painted and answers meanwhile.
void RunTrustCheck(std::shared_ptr<PackageTrustState> trust, PackageVariant variant, HWND target)
{
    TrustCheck result = CheckPackageTrust(variant);
    {
        std::lock_guard<std::mutex> guard(trust->lock);
        trust->result = std::move(result);
        trust->done = true;
    }
    PostMessageA(target, WM_PACKAGE_TRUST, 0, 0);
}

void LogTrust(const PackageVariant& variant, const TrustCheck& check)
{
    SupportLog("package %s%s: %s: %s", variant.version.c_str(), variant.name.c_str(),
               TrustVerdictName(check.verdict), ScrubAddresses(check.detail).c_str());
}

}  // namespace

void CBrowserDirWnd::SetFreeSpaceSource(FreeSpaceSource source)
{
    ::SetFreeSpaceSource(source);
}

CBrowserDirWnd::CBrowserDirWnd() = default;

CBrowserDirWnd::~CBrowserDirWnd() = default;

void CBrowserDirWnd::InitWindow()
{
    const std::string defaultDir = GetDefaultInstallFolder();
    char dir[PATH_MAX] = {};
    GetPrivateProfileStringA(kSection, "Dir", defaultDir.c_str(), dir, sizeof dir,
                             GetSettingsFilePath().c_str());
    if (!dir[0])
        snprintf(dir, sizeof dir, "%s", defaultDir.c_str());
    SetControlText("DirEdit", dir);
    // The layout's prompt is Chinese; the table has it in every language.
    SetControlText("Desc", PlayerText(TextId::ChooseFolderPrompt));
    // For screen readers: the prompt names the folder's box, each variant's
    // description its option.
    CPaintManagerUI& pm = m_PaintManager;
    if (CControlUI* edit = pm.FindControl("DirEdit"))
        edit->SetLabelledBy(pm.FindControl("Desc"));
    for (int position = 0; position < kMaxVariants; ++position)
        if (CControlUI* option = pm.FindControl(OptionName(position)))
            option->SetLabelledBy(pm.FindControl(OptionLabelName(position)));
    UpdateLeftSpace(dir);
    StartPackageQuery();
}

void CBrowserDirWnd::StartPackageQuery()
{
    if (m_query)
        return;
    for (int position = 0; position < kMaxVariants; ++position) {
        SetControlVisible(OptionName(position).c_str(), false);
        SetControlVisible(OptionLabelName(position).c_str(), false);
    }
    SetControlText("Info", PackageInfoWaitingText());
    SetControlText("NeedSpace", "");
    m_query = std::make_shared<PackageQueryState>();
    std::thread(RunPackageQuery, m_query, GetHWND()).detach();
}

LRESULT CBrowserDirWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    CControlUI* edit = m_PaintManager.FindControl("DirEdit");
    const bool editHadFocus = edit && m_PaintManager.GetFocus() == edit;
    const LRESULT result = CBaseWnd::HandleMessage(uMsg, wParam, lParam);
    // The box keeps its selection when the keyboard leaves it (Tab); a box
    // without the focus shows none, as the system's own boxes do. Setting
    // its own text again drops the selection and sends no notification.
    if (editHadFocus && m_PaintManager.GetFocus() != edit) {
        const CDuiString text = edit->GetText();
        edit->SetText(text.c_str());
    }
    return result;
}

LRESULT CBrowserDirWnd::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled)
{
    (void)wParam;
    (void)lParam;
    if (uMsg == WM_PACKAGE_INFO) {
        bHandled = TRUE;
        OnPackageInfo();
        return 0;
    }
    if (uMsg == WM_PACKAGE_TRUST) {
        bHandled = TRUE;
        OnPackageTrust();
        return 0;
    }
    bHandled = FALSE;
    return 0;
}

void CBrowserDirWnd::OnPackageInfo()
{
    if (!m_query)
        return;
    bool received = false;
    bool certificateRefused = false;
    std::string reply;
    {
        std::lock_guard<std::mutex> guard(m_query->lock);
        if (!m_query->done)
            return;
        received = m_query->received;
        certificateRefused = m_query->certificateRefused;
        reply = std::move(m_query->reply);
    }
    m_query.reset();
    // A variant that cannot be downloaded or checked is never offered; with
    // none left the reply counts as unreadable.
    variants = UsableVariantsOf(received ? reply.c_str() : nullptr);
    SupportLog("package information %s: %d usable variant(s)",
               received             ? "received"
               : certificateRefused ? "refused (certificate not trusted)"
                                    : "not received",
               static_cast<int>(variants.size()));
    OfferVariants();
    if (certificateRefused)
        SetControlText("Info", PackageInfoCertificateText());
}

void CBrowserDirWnd::OfferVariants()
{
    const size_t count = variants.size();
    for (int position = 0; position < kMaxVariants; ++position) {
        const std::string optionName = OptionName(position);
        const std::string labelName = OptionLabelName(position);
        const bool offered = static_cast<size_t>(position) < count;
        SetControlVisible(optionName.c_str(), offered);
        SetControlVisible(labelName.c_str(), offered);
        if (offered)
            SetControlText(labelName.c_str(), variants[position].name.c_str());
    }
    if (count == 0) {
        // Nothing to choose from: the remembered variant is kept for the next
        // attempt, and Start asks the service again.
        SetControlText("Info", PackageInfoFailedText());
        return;
    }
    SetControlText("Info", "");

    char ver[128] = {};
    GetPrivateProfileStringA(kSection, "Ver", "0", ver, sizeof ver, GetSettingsFilePath().c_str());
    int chosen = atoi(ver);
    const int offeredCount = count < kMaxVariants ? static_cast<int>(count) : kMaxVariants;
    if (chosen >= offeredCount)
        chosen = offeredCount - 1;
    if (chosen < 0)
        chosen = 0;
    const int installed = InstalledVariantPosition();
    SelectVariant(installed >= 0 ? installed : chosen);
}

void CBrowserDirWnd::SelectVariant(int position)
{
    auto* option = dynamic_cast<COptionUI*>(m_PaintManager.FindControl(OptionName(position).c_str()));
    if (!option)
        return;
    // The option may be selected already; selecting it again sends no
    // notification, so its figures are shown here.
    option->Selected(true);
    selectedVariant = position;
    ShowPackageInfo(position);
}

int CBrowserDirWnd::InstalledVariantPosition() const
{
    CControlUI* edit = m_PaintManager.FindControl("DirEdit");
    const std::string text = edit ? std::string(edit->GetText()) : std::string();
    if (text.empty() || HasControlCharacters(text))
        return -1;
    const std::string dir = ExpandUserPath(text);
    if (!IsFullPath(dir) || !HasInstallRecord(dir))
        return -1;
    const std::shared_ptr<const VerifiedManifest> record = ReadInstallRecord(dir);
    if (!record)
        return -1;
    const int offered = std::min(static_cast<int>(variants.size()), kMaxVariants);
    for (int position = 0; position < offered; ++position)
        if (variants[position].name == record->manifest.variant)
            return position;
    return -1;
}

void CBrowserDirWnd::PreselectInstalledVariant()
{
    // Not while the choice is locked (a check runs) or not offered yet.
    if (m_query || m_trust || variants.empty())
        return;
    const int installed = InstalledVariantPosition();
    if (installed >= 0 && installed != selectedVariant)
        SelectVariant(installed);
}

void CBrowserDirWnd::OnNotify(TNotifyUI& msg)
{
    if (!msg.pSender)
        return;
    const CDuiString& name = msg.pSender->GetName();
    if (msg.sType == "click") {
        if (name == "BrowDirBtn")
            OnBrowseFolder();
        else if (name == "StartBtn")
            OnStart();
    } else if (msg.sType == "textchanged") {
        if (name == "DirEdit") {
            const CDuiString text = msg.pSender->GetText();
            UpdateLeftSpace(text.c_str());
            // A line break would break the settings file's line apart.
            if (HasControlCharacters(text))
                return;
            WritePrivateProfileStringA(kSection, "Dir", text.c_str(), GetSettingsFilePath().c_str());
            PreselectInstalledVariant();
        }
    } else if (msg.sType == "return") {
        // Enter in the folder box goes on as Start does; Start's own checks
        // say what is wrong with the path.
        if (name == "DirEdit") {
            UpdateLeftSpace(msg.pSender->GetText().c_str());
            OnStart();
        }
    } else if (msg.sType == "selectchanged") {
        const int position = OptionPosition(name);
        if (position < 0)
            return;
        if (m_trust) {
            // The shown variant's manifest is being checked, and that variant
            // is the one installed: the choice is locked until the answer, and
            // the waiting text stays.
            if (position != m_trust->position)
                SelectVariant(m_trust->position);
            SetControlText("Info", PackageTrustWaitingText());
            return;
        }
        selectedVariant = position;
        ShowPackageInfo(selectedVariant);
        char value[32];
        snprintf(value, sizeof value, "%d", selectedVariant);
        WritePrivateProfileStringA(kSection, "Ver", value, GetSettingsFilePath().c_str());
    }
}

void CBrowserDirWnd::OnBrowseFolder()
{
    std::string folder =
        SHBrowseForFolderA(UIGetNativeWindow(GetHWND()), PlayerText(TextId::ChooseFolderTitle));
    if (folder.empty())
        return;
    SetControlText("DirEdit", folder.c_str());
    PreselectInstalledVariant();
    if (!UpdateLeftSpace(folder.c_str()))
        AskUser(PlayerText(TextId::ChosenFolderWrong), false);
}

bool CBrowserDirWnd::UpdateLeftSpace(const char* path)
{
    uint64_t freeBytes = 0;
    bool known = path && FixedDriveFreeBytes(GetRootPath(ExpandUserPath(path).c_str()), &freeBytes);
    const std::string text = PlayerText(TextId::FreeSpace, {known ? SizeToText(freeBytes) : std::string()});
    SetControlText("LeftSpace", text.c_str());
    return known;
}

void CBrowserDirWnd::ShowPackageInfo(int position)
{
    const PackageVariant* variant = Variant(position);
    if (!variant)
        return;
    SetControlText("Info", PlayerText(TextId::PackageSummary,
                                      {variant->version, variant->name, SizeToText(variant->size)})
                               .c_str());
    SetControlText("NeedSpace", PlayerText(TextId::NeedSpace, {SizeToText(variant->needSpace)}).c_str());
}

void CBrowserDirWnd::OnStart()
{
    if (m_query)
        return;  // the variants are not known yet: their waiting text is shown
    if (m_trust) {
        // Start is under way: the text says so again, whatever replaced it.
        SetControlText("Info", PackageTrustWaitingText());
        return;
    }
    if (variants.empty()) {
        StartPackageQuery();
        return;
    }
    const PackageVariant* variant = Variant(selectedVariant);
    if (!variant)
        return;

    CControlUI* edit = m_PaintManager.FindControl("DirEdit");
    if (!edit)
        return;
    const FolderCheck check = CheckInstallFolder(edit->GetText(), *variant);
    SupportLog("install folder %s: verdict %d", check.dir.c_str(), static_cast<int>(check.verdict));
    const bool hasManifest =
        variant->values.count("Manifest") != 0 && !variant->values.at("Manifest").empty();
    // A folder holding an installation of ours may be repaired or updated in
    // place: what to ask is known once the manifest on offer is verified.
    const bool deferred = hasManifest && FolderMayHoldThisGame(check);
    if (!deferred && !ConfirmFolder(check))
        return;
    const std::string& dir = check.dir;

    StageInput download;
    download.packageName = check.archiveBaseName;
    download.installDir = dir;
    download.packageUrl = variant->url;
    download.packageMd5 = variant->md5;
    download.packageSize =
        variant->size > 0 && variant->size <= INT64_MAX ? static_cast<int64_t>(variant->size) : -1;

    // Nothing is downloaded before the package's signature is checked; a
    // variant without a manifest is decided at once, without the network.
    if (!hasManifest) {
        const TrustCheck trust = CheckPackageTrust(*variant);
        LogTrust(*variant, trust);
        if (trust.verdict == TrustVerdict::Refused) {
            AskUser(trust.reason.c_str(), false);
            return;
        }
        GoOnRoad(this, RoadStep::Trust, RoadOutcome::Done, download);
        return;
    }
    m_trust = std::make_shared<PackageTrustState>();
    m_trust->download = std::move(download);
    m_trust->position = selectedVariant;
    m_trust->recordHere = deferred;
    m_trust->deferred = check.verdict;
    SetControlText("Info", PackageTrustWaitingText());
    std::thread(RunTrustCheck, m_trust, *variant, GetHWND()).detach();
}

void CBrowserDirWnd::OnPackageTrust()
{
    if (!m_trust)
        return;
    std::shared_ptr<PackageTrustState> trust;
    {
        std::lock_guard<std::mutex> guard(m_trust->lock);
        if (!m_trust->done)
            return;
    }
    trust = std::move(m_trust);
    ShowPackageInfo(trust->position);
    if (const PackageVariant* variant = Variant(trust->position))
        LogTrust(*variant, trust->result);
    if (trust->result.verdict == TrustVerdict::Refused) {
        // The choice stays as it is; the player may try again or choose another.
        AskUser(trust->result.reason.c_str(), false);
        return;
    }
    trust->download.manifest = trust->result.manifest;
    if (trust->recordHere) {
        if (trust->download.manifest && OfferRepair(trust->download))
            return;
        FolderCheck check;
        check.verdict = trust->deferred;
        check.dir = trust->download.installDir;
        if (!ConfirmFolder(check))
            return;
    }
    GoOnRoad(this, RoadStep::Trust, RoadOutcome::Done, trust->download);
}

bool CBrowserDirWnd::ConfirmFolder(const FolderCheck& check)
{
    const char* words = FolderVerdictText(check.verdict);
    switch (check.verdict) {
    case FolderVerdict::Ready:
        return true;
    case FolderVerdict::Missing:
        if (!AskUser(words, true))
            return false;
        if (!MakeInstallFolder(check.dir)) {
            AskUser(FolderVerdictText(FolderVerdict::WrongPath), false);
            return false;
        }
        return true;
    case FolderVerdict::HoldsOtherFiles:
    case FolderVerdict::HoldsInstalledGame: {
        // A game whose record names it (another variant, say) is named in
        // the question: the player sees what would be replaced.
        const std::shared_ptr<const VerifiedManifest> record = ReadInstallRecord(check.dir);
        if (!record)
            return AskUser(words, true);
        const Manifest& installed = record->manifest;
        return AskUser(
            PlayerText(TextId::FolderHoldsNamedGame, {installed.version + installed.variant}).c_str(), true);
    }
    default:
        AskUser(words, false);
        return false;
    }
}

bool CBrowserDirWnd::OfferRepair(const StageInput& download)
{
    const std::string& dir = download.installDir;
    const InstalledGame installed = FindInstalledGame(dir, *download.manifest);
    SupportLog("installed in %s: %s: %s", dir.c_str(), InstalledVersionName(installed.verdict),
               installed.detail.c_str());
    const std::string offered = download.manifest->manifest.version;
    std::string text;
    switch (installed.verdict) {
    case InstalledVersion::Same:
        text = PlayerText(TextId::RepairQuestion, {offered});
        break;
    case InstalledVersion::Older:
        text = PlayerText(TextId::UpdateQuestion, {installed.record->manifest.version, offered});
        break;
    case InstalledVersion::Newer:
        // No downgrade: the choice stays as it is.
        AskUser(WindowSentence(
                    PlayerText(TextId::RoadNewerVersionNamed, {installed.record->manifest.version, offered}))
                    .c_str(),
                false);
        return true;
    default:
        return false;  // nothing of this package: the folder's own question
    }
    if (!AskUser(text.c_str(), true))
        return true;
    StageInput repair = download;
    repair.installed = installed.record;
    repair.update = installed.verdict == InstalledVersion::Older;
    GoOnRoad(this, RoadStep::Trust, RoadOutcome::InstalledHere, repair);
    return true;
}

const PackageVariant* CBrowserDirWnd::Variant(int position) const
{
    if (position < 0 || static_cast<size_t>(position) >= variants.size())
        return nullptr;
    return &variants[position];
}

std::string CBrowserDirWnd::GetRootPath(const char* path)
{
    if (!path)
        return std::string();
    return InstallRootPath(path);
}
