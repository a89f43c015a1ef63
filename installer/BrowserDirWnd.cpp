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
#include "Paths.h"
#include "Profile.h"
#include "Shell.h"
#include "Stages.h"
#include "SupportUtils.h"
#include "UnzipWorker.h"

namespace fs = std::filesystem;

const char kPackageInfoWaitingText[] = "正在获取版本信息…";
const char kPackageInfoFailedText[] = "无法读取版本信息，请点击“开始下载”重试。";

struct PackageQueryState {
    std::mutex lock;
    bool done = false;
    bool received = false;
    std::string reply;
};

namespace {

const char kSection[] = "UserData";
const char kFreePrefix[] = "剩余空间：";
const char kAskFullPath[] = "请输入完整路径，如 ~/Games/Orvane。";
const char kAskLocalDisk[] = "请选择本机硬盘上的文件夹。";
const char kAskWrongPath[] = "当前路径错误，请修改路径。";
const char kAskControlCharacters[] = "路径中不能有换行等控制字符，请修改路径。";
const char kAskReplaceGame[] =
    "目录中已经装有游戏，继续安装将替换其中的游戏文件，你改过的设置等也会被覆盖。\n是否继续?";
const char kAskNotEmpty[] = "目录中已有其他文件，同名文件将被覆盖。\n是否继续?";

// The blocks reserved for root are of no use to the player: only the bytes
// available to the running user count.
bool ReadFreeSpace(const char* root, uint64_t* freeBytes)
{
    return GetDiskFreeSpaceExA(root, freeBytes, nullptr, nullptr);
}

CBrowserDirWnd::FreeSpaceSource g_freeSpaceSource = ReadFreeSpace;

// The drive's total free bytes; false when the root is not a fixed drive or
// its free space cannot be read.
bool FixedDriveFreeBytes(const std::string& root, uint64_t* freeBytes)
{
    if (root.empty() || GetDriveTypeA(root.c_str()) != DRIVE_FIXED)
        return false;
    return g_freeSpaceSource(root.c_str(), freeBytes);
}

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

bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Whether the directory (it need not exist yet) can receive the archive, its
// partial download and the game: the directory itself, or else the nearest
// folder above it that exists, must be a folder this user may write in.
bool CanHoldInstallation(std::string dir)
{
    auto isRoot = [](const std::string& d) { return d.size() == 1 || (d.size() == 3 && d[1] == ':'); };
    while (!isRoot(dir) && dir.size() > 1 && std::strchr(kPathSeparators, dir.back()))
        dir.pop_back();
    while (!Exists(dir)) {
        size_t slash = dir.find_last_of(kPathSeparators);
        if (slash == std::string::npos)
            return false;
        // A root keeps its separator: "/", "C:\".
        bool root = slash == 0 || (slash == 2 && dir[1] == ':');
        dir.erase(root ? slash + 1 : slash);
    }
    return IsWritableFolder(dir);
}

// An earlier attempt of this installation: the archive of the chosen package
// or its partial download. It is removed once an installation is complete.
bool HoldsEarlierAttempt(const std::string& dir, const std::string& archiveName)
{
    for (const char* suffix : {"", ".at", ".at.cfg2"}) {
        if (Exists(dir + archiveName + suffix))
            return true;
    }
    return false;
}

// A complete earlier installation of the game: its start program where
// archives put it (at the top or a few folders down).
bool HoldsInstalledGame(const std::string& dir)
{
    constexpr int kDepth = 3;
    constexpr int kMaxEntries = 20000;  // a huge folder is not searched to its end
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
    for (int seen = 0; !ec && it != end && seen < kMaxEntries; it.increment(ec), ++seen) {
        if (it->path().filename() == kStartProgramName)
            return true;
        if (it.depth() >= kDepth - 1)
            it.disable_recursion_pending();
    }
    return false;
}

// Line breaks, tabs and the like: pasted along with a path, they would end up
// in folder names and in the settings file.
bool HasControlCharacters(const std::string& text)
{
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F)
            return true;
    return false;
}

// A full path without "." and ".." components and without empty ones ("//"),
// ending with a separator: the folders made and every path handed on are the
// ones the player means, never "a/b/../c". ".." never climbs above the root.
std::string NormalizeFullPath(const std::string& path)
{
    std::string root;
    size_t rest = 0;
#ifdef _WIN32
    if (path.size() >= 2 && std::strchr(kPathSeparators, path[0]) && std::strchr(kPathSeparators, path[1])) {
        // A network share: "\\server\share" is the root.
        size_t server = path.find_first_of(kPathSeparators, 2);
        size_t share = server == std::string::npos ? server : path.find_first_of(kPathSeparators, server + 1);
        root = "\\\\" + path.substr(2, server == std::string::npos ? server : server - 2);
        if (server != std::string::npos)
            root += "\\" + path.substr(server + 1, share == std::string::npos ? share : share - server - 1);
        rest = share == std::string::npos ? path.size() : share;
    } else {
        root = path.substr(0, 2) + "\\";
        rest = 2;
    }
#else
    root = "/";
#endif
    std::vector<std::string> parts;
    while (rest < path.size()) {
        size_t end = path.find_first_of(kPathSeparators, rest);
        if (end == std::string::npos)
            end = path.size();
        std::string part = path.substr(rest, end - rest);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        rest = end + 1;
    }
    std::string result = root;
    if (!result.empty() && !std::strchr(kPathSeparators, result.back()))
        result += kPathSeparator;
    for (const std::string& part : parts)
        result += part + kPathSeparator;
    return result;
}

bool IsEmptyFolder(const std::string& dir)
{
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    return !ec && it == fs::directory_iterator();
}

// The query's thread: one query at a time in the process, since the reply
// lands in one buffer; the window learns of the answer by a message.
void RunPackageQuery(std::shared_ptr<PackageQueryState> query, HWND target)
{
    {
        static std::mutex* oneAtATime = new std::mutex;  // never destroyed: a query may outlive main
        std::lock_guard<std::mutex> serial(*oneAtATime);
        const char* reply = QueryPackageInfo();
        std::lock_guard<std::mutex> guard(query->lock);
        query->received = reply != nullptr;
        if (reply)
            query->reply = reply;
        query->done = true;
    }
    PostMessageA(target, WM_PACKAGE_INFO, 0, 0);
}

}  // namespace

void CBrowserDirWnd::SetFreeSpaceSource(FreeSpaceSource source)
{
    g_freeSpaceSource = source ? source : ReadFreeSpace;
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
    SetControlText("Info", kPackageInfoWaitingText);
    SetControlText("NeedSpace", "");
    m_query = std::make_shared<PackageQueryState>();
    std::thread(RunPackageQuery, m_query, GetHWND()).detach();
}

LRESULT CBrowserDirWnd::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled)
{
    (void)wParam;
    (void)lParam;
    if (uMsg != WM_PACKAGE_INFO) {
        bHandled = FALSE;
        return 0;
    }
    bHandled = TRUE;
    OnPackageInfo();
    return 0;
}

void CBrowserDirWnd::OnPackageInfo()
{
    if (!m_query)
        return;
    bool received = false;
    std::string reply;
    {
        std::lock_guard<std::mutex> guard(m_query->lock);
        if (!m_query->done)
            return;
        received = m_query->received;
        reply = std::move(m_query->reply);
    }
    m_query.reset();
    PackageInfoSet set;
    ParsePackageInfo(set, received ? reply.c_str() : nullptr);
    variants = ReadPackageVariants(set);
    // A variant that cannot be downloaded or checked is never offered; with
    // none left the reply counts as unreadable.
    variants.erase(std::remove_if(variants.begin(), variants.end(),
                                  [](const PackageVariant& v) { return !IsUsableVariant(v); }),
                   variants.end());
    OfferVariants();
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
        SetControlText("Info", kPackageInfoFailedText);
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
    if (auto* option = dynamic_cast<COptionUI*>(m_PaintManager.FindControl(OptionName(chosen).c_str()))) {
        // The option may still be selected from an earlier answer; selecting it
        // again sends no notification, so its figures are shown here.
        option->Selected(true);
        selectedVariant = chosen;
        ShowPackageInfo(chosen);
    }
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
        selectedVariant = position;
        ShowPackageInfo(selectedVariant);
        char value[32];
        snprintf(value, sizeof value, "%d", selectedVariant);
        WritePrivateProfileStringA(kSection, "Ver", value, GetSettingsFilePath().c_str());
    }
}

void CBrowserDirWnd::OnBrowseFolder()
{
    std::string folder = SHBrowseForFolderA(UIGetNativeWindow(GetHWND()), "请选择安装目录");
    if (folder.empty())
        return;
    SetControlText("DirEdit", folder.c_str());
    if (!UpdateLeftSpace(folder.c_str()))
        AskUser("路径不正确！", false);
}

bool CBrowserDirWnd::UpdateLeftSpace(const char* path)
{
    std::string text = kFreePrefix;
    uint64_t freeBytes = 0;
    bool known = path && FixedDriveFreeBytes(GetRootPath(ExpandUserPath(path).c_str()), &freeBytes);
    if (known)
        text += SizeToText(freeBytes);
    SetControlText("LeftSpace", text.c_str());
    return known;
}

void CBrowserDirWnd::ShowPackageInfo(int position)
{
    const PackageVariant* variant = Variant(position);
    if (!variant)
        return;
    char text[256];
    snprintf(text, sizeof text, "%s%s，客户端大小%s", variant->version.c_str(), variant->name.c_str(),
             SizeToText(variant->size).c_str());
    SetControlText("Info", text);
    snprintf(text, sizeof text, "所需空间：%s", SizeToText(variant->needSpace).c_str());
    SetControlText("NeedSpace", text);
}

void CBrowserDirWnd::OnStart()
{
    if (m_query)
        return;  // the variants are not known yet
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
    const std::string text = edit->GetText();
    if (text.empty()) {
        AskUser("请输入下载路径。", false);
        return;
    }
    if (HasControlCharacters(text)) {
        AskUser(kAskControlCharacters, false);
        return;
    }
    // Every check runs before anything is created: a path that is refused
    // leaves no folder behind.
    std::string dir = ExpandUserPath(text);
    if (!IsFullPath(dir)) {
        // Relative to what? The working folder of a program started from the
        // desktop is nothing the player chose.
        AskUser(kAskFullPath, false);
        return;
    }
    dir = NormalizeFullPath(dir);

    uint64_t freeBytes = 0;
    if (!FixedDriveFreeBytes(GetRootPath(dir.c_str()), &freeBytes)) {
        AskUser(kAskLocalDisk, false);
        return;
    }
    if (variant->needSpace > freeBytes) {
        AskUser("磁盘空间不足。", false);
        return;
    }
    // The archive, its partial download and the game are written here.
    if (!CanHoldInstallation(dir)) {
        AskUser(kAskWrongPath, false);
        return;
    }

    char baseName[256];
    snprintf(baseName, sizeof baseName, "%s", variant->ArchiveBaseName().c_str());
    // The name comes from the package service: it names a file in the install
    // directory and nothing else.
    for (char* c = baseName; *c; ++c)
        if (*c == '/' || *c == '\\')
            *c = '_';

    if (!FileExists(dir)) {
        if (!AskUser("下载路径不存在，是否创建新的文件夹?", true))
            return;
        MakeDirs(dir);
        if (!FileExists(dir)) {
            AskUser(kAskWrongPath, false);
            return;
        }
    } else if (!IsEmptyFolder(dir) && !HoldsEarlierAttempt(dir, std::string(baseName) + ".zip")) {
        // The game unpacks over whatever is there: the player's own files of the
        // same names, and what the player changed in an installed game (its
        // settings, say), would be lost without a word.
        if (!AskUser(HoldsInstalledGame(dir) ? kAskReplaceGame : kAskNotEmpty, true))
            return;
    }

    StageInput download;
    download.packageName = baseName;
    download.installDir = dir;
    download.packageUrl = variant->url;
    download.packageMd5 = variant->md5;
    download.packageSize =
        variant->size > 0 && variant->size <= INT64_MAX ? static_cast<int64_t>(variant->size) : -1;
    GoToStage(this, Stage::Download, download);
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
    std::string root = path;
    if (!PathStripToRootA(root))
        return std::string();
    return root;
}
