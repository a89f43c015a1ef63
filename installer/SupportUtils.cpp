#include "SupportUtils.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>

#include "AtomicFile.h"
#include "IconPng.h"
#include "Md5.h"
#include "Paths.h"
#include "Resources.h"
#include "ShellLink.h"

std::string GetSettingsFilePath()
{
    std::string path = GetModuleFileNameA();
    PathRemoveExtensionA(path);
    return path + ".dat";
}

std::string SizeToText(uint64_t bytes)
{
    char text[64];
    // Units are tried from the largest down. 1.5 GiB is 1536 whole MiB and gives "1.500GB"; 1023
    // bytes stay "1023Byte", so the cast to int always fits.
    if (bytes >= (1ull << 30))
        std::snprintf(text, sizeof text, "%.3fGB", static_cast<double>(bytes >> 20) / 1024.0);
    else if (bytes >= (1ull << 20))
        std::snprintf(text, sizeof text, "%.3fMB", static_cast<double>(bytes) / 1024.0 / 1024.0);
    else if (bytes >= 1024)
        std::snprintf(text, sizeof text, "%.3fKB", static_cast<double>(bytes) / 1024.0);
    else
        std::snprintf(text, sizeof text, "%dByte", static_cast<int>(bytes));
    return text;
}

std::string FileMd5Hex(const char* path)
{
    if (!path)
        return std::string();
    FILE* file = std::fopen(path, "rb");
    if (!file)
        return std::string();
    // A larger stdio buffer than the default 4 KiB one means fewer system calls under the
    // 1024-byte reads. (glibc ignores the size unless the buffer is given.)
    static constexpr size_t kStdioBuffer = 64 * 1024;
    // Failing to get this buffer only costs speed, as stdio then keeps its own. It must be set
    // before the first read and outlive fclose, which its function scope ensures.
    std::unique_ptr<char[]> stdioBuffer(new (std::nothrow) char[kStdioBuffer]);
    if (stdioBuffer)
        std::setvbuf(file, stdioBuffer.get(), _IOFBF, kStdioBuffer);
    Md5Context ctx;
    Md5Init(ctx);
    unsigned char block[1024];
    size_t got;
    // Only the bytes actually read are hashed, so a short last block is right. An empty file
    // yields the MD5 of no input, not "".
    while ((got = std::fread(block, 1, sizeof block, file)) > 0)
        Md5Update(ctx, block, got);
    std::fclose(file);
    unsigned char digest[16];
    Md5Final(digest, ctx);
    static const char hex[] = "0123456789abcdef";
    std::string text(32, '0');
    for (int i = 0; i < 16; ++i) {
        // High half first: a byte 0xA3 becomes "a3".
        text[2 * i] = hex[digest[i] >> 4];
        text[2 * i + 1] = hex[digest[i] & 0x0F];
    }
    return text;
}

void SplitPath(const char* path, std::string& directory, std::string& fileName)
{
    if (!path)
        return;
    // Copied first, so path may point into one of the output strings.
    std::string text = path;
    size_t sep = text.find_last_of("/\\");
    if (sep == std::string::npos) {
        directory.clear();
        fileName = text;
    } else {
        // The separator goes to neither part: "/opt/game/a.zip" gives "/opt/game" and "a.zip",
        // "/a.zip" an empty directory, and "game/" an empty file name.
        directory = text.substr(0, sep);
        fileName = text.substr(sep + 1);
    }
}

namespace {

bool IsFolder(const std::string& path)
{
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The game's icon beside its program, from the icon compiled into the
// installer; "" when there is none to show.
std::string InstallGameIcon(const std::string& directory)
{
    std::string path = directory + "/" SHORTCUT_ICON_NAME;
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0)
        return S_ISREG(st.st_mode) ? path : std::string();
    ResourceBlock icon{nullptr, 0};
    if (!FindResourceBlock(IDI_MAIN, RES_TYPE_ICON, &icon))
        return std::string();
    std::string png = IconToPng(icon.data, icon.size);
    if (png.empty() || !WriteFileAtomically(path, png, 0644))
        return std::string();
    return path;
}

}  // namespace

void CreateDesktopShortcut(const char* directory, const char* programName)
{
    if (!directory || !programName)
        return;
    std::string dir = directory;
    std::string entry = BuildDesktopEntry("Orvane", dir + "/" + programName, dir, InstallGameIcon(dir));
    std::string desktop = GetDesktopFolder();
    if (IsFolder(desktop))
        WriteFileAtomically(desktop + "/" SHORTCUT_LAUNCHER_NAME, entry, 0755);
    std::string menu = GetApplicationsFolder();
    std::error_code ignored;
    if (!menu.empty() && (IsFolder(menu) || std::filesystem::create_directories(menu, ignored)))
        WriteFileAtomically(menu + "/" SHORTCUT_LAUNCHER_NAME, entry, 0644);
}
