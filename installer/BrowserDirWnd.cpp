#include "BrowserDirWnd.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "DownloadWnd.h"
#include "EngineCommon.h"
#include "Drives.h"
#include "FolderDialog.h"
#include "Paths.h"
#include "Profile.h"
#include "Shell.h"
#include "SupportUtils.h"

namespace {

const char kSection[] = "UserData";
const char kFreePrefix[] = "剩余空间：";

bool ReadFreeSpace(const char* root, uint64_t* totalFreeBytes)
{
  uint64_t available = 0, total = 0;
  return GetDiskFreeSpaceExA(root, &available, &total, totalFreeBytes);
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

// The C library's 64-bit atoi: leading blanks, a sign, digits; anything else ends it.
int64_t Atoi64(const char* text) { return text ? strtoll(text, nullptr, 10) : 0; }

}  // namespace

void CBrowserDirWnd::SetFreeSpaceSource(FreeSpaceSource source)
{
  g_freeSpaceSource = source ? source : ReadFreeSpace;
}

CBrowserDirWnd::CBrowserDirWnd() = default;

CBrowserDirWnd::~CBrowserDirWnd() { ClearPackageInfo(packageSet); }

void CBrowserDirWnd::InitWindow()
{
  const char* reply = QueryPackageInfo();
  ClearPackageInfo(packageSet);
  ParsePackageInfo(packageSet, reply);
  const size_t count = packageSet.names.size();

  for (int position = 0; position < 2; ++position) {
    char optionName[32], labelName[32];
    snprintf(optionName, sizeof optionName, "VersionCk%d", position + 1);
    snprintf(labelName, sizeof labelName, "CkDesc%d", position + 1);
    const bool offered = static_cast<size_t>(position) < count;
    SetControlVisible(optionName, offered);
    SetControlVisible(labelName, offered);
    if (offered)
      SetControlText(labelName, packageSet.names[position].c_str());
  }

  const std::string settings = GetSettingsFilePath();
  const std::string defaultDir = GetDownloadFolder();
  char dir[PATH_MAX] = {};
  GetPrivateProfileStringA(kSection, "Dir", defaultDir.c_str(), dir, sizeof dir, settings.c_str());
  if (!dir[0])
    snprintf(dir, sizeof dir, "%s", defaultDir.c_str());
  SetControlText("DirEdit", dir);
  UpdateLeftSpace(dir);

  char ver[128] = {};
  GetPrivateProfileStringA(kSection, "Ver", "0", ver, sizeof ver, settings.c_str());
  int chosen = atoi(ver);
  const int offeredCount = count < 2 ? static_cast<int>(count) : 2;
  if (chosen >= offeredCount)
    chosen = offeredCount - 1;
  if (chosen < 0)
    chosen = 0;
  char optionName[32];
  snprintf(optionName, sizeof optionName, "VersionCk%d", chosen + 1);
  if (auto* option = dynamic_cast<COptionUI*>(m_PaintManager.FindControl(optionName)))
    option->Selected(true);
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
      WritePrivateProfileStringA(kSection, "Dir", text.c_str(), GetSettingsFilePath().c_str());
    }
  } else if (msg.sType == "return") {
    if (name == "DirEdit" && !UpdateLeftSpace(msg.pSender->GetText().c_str()))
      AskUser("路径不正确！", false);
  } else if (msg.sType == "selectchanged") {
    selectedVariant = name == "VersionCk1" ? 0 : 1;
    ShowPackageInfo(selectedVariant);
    char value[32];
    snprintf(value, sizeof value, "%d", selectedVariant);
    WritePrivateProfileStringA(kSection, "Ver", value, GetSettingsFilePath().c_str());
  }
}

void CBrowserDirWnd::OnBrowseFolder()
{
  std::string folder =
      SHBrowseForFolderA(reinterpret_cast<GtkWindow*>(UIGetGtkWindow(GetHWND())), "请选择安装目录");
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
  bool known = path && FixedDriveFreeBytes(GetRootPath(path), &freeBytes);
  if (known)
    text += SizeToText(freeBytes);
  SetControlText("LeftSpace", text.c_str());
  return known;
}

void CBrowserDirWnd::ShowPackageInfo(int position)
{
  if (position < 0 || static_cast<size_t>(position) >= packageSet.names.size())
    return;
  const std::string& section = packageSet.names[position];
  auto found = packageSet.records.find(section);
  if (found == packageSet.records.end() || !found->second)
    return;
  const PackageInfo* record = found->second.get();
  const uint64_t size = static_cast<uint64_t>(Atoi64(GetPackageValue(record, "Size")));
  const uint64_t needSpace = static_cast<uint64_t>(Atoi64(GetPackageValue(record, "NeedSpace")));
  char text[256];
  snprintf(text, sizeof text, "%s%s，客户端大小%s", GetPackageValue(record, "Version"), section.c_str(),
           SizeToText(size).c_str());
  SetControlText("Info", text);
  snprintf(text, sizeof text, "所需空间：%s", SizeToText(needSpace).c_str());
  SetControlText("NeedSpace", text);
}

void CBrowserDirWnd::OnStart()
{
  if (selectedVariant < 0 || static_cast<size_t>(selectedVariant) >= packageSet.names.size())
    return;
  const std::string& section = packageSet.names[selectedVariant];
  auto found = packageSet.records.find(section);
  if (found == packageSet.records.end() || !found->second)
    return;
  const PackageInfo* record = found->second.get();

  CControlUI* edit = m_PaintManager.FindControl("DirEdit");
  if (!edit)
    return;
  std::string dir = edit->GetText();
  if (dir.empty()) {
    AskUser("请输入下载路径。", false);
    return;
  }
  if (dir.back() != '\\' && dir.back() != '/')
    dir += '/';

  if (!FileExists(dir)) {
    if (!AskUser("下载路径不存在，是否创建新的文件夹?", true))
      return;
    MakeDirs(dir);
    if (!FileExists(dir)) {
      AskUser("当前路径错误，请修改路径。", false);
      return;
    }
  }
  // The archive, its partial download and the game are written here.
  if (euidaccess(dir.c_str(), W_OK | X_OK) != 0) {
    AskUser("当前路径错误，请修改路径。", false);
    return;
  }

  uint64_t freeBytes = 0;
  if (!FixedDriveFreeBytes(GetRootPath(dir.c_str()), &freeBytes))
    return;
  const uint64_t needSpace = static_cast<uint64_t>(Atoi64(GetPackageValue(record, "NeedSpace")));
  if (needSpace > freeBytes) {
    AskUser("磁盘空间不足。", false);
    return;
  }

  char baseName[256];
  snprintf(baseName, sizeof baseName, "%s%s", GetPackageValue(record, "Version"), section.c_str());
  // The name comes from the package service: it names a file in the install
  // directory and nothing else.
  for (char* c = baseName; *c; ++c)
    if (*c == '/' || *c == '\\')
      *c = '_';

  ShowWindow(false, false);
  if (g_pDownloadWnd) {
    g_pDownloadWnd->ShowWindow(true, true);
    g_pDownloadWnd->PrepareDownload(baseName, dir.c_str(), GetPackageValue(record, "Url"),
                                    GetPackageValue(record, "Md5"));
  }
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
