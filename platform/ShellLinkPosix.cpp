#include "ShellLink.h"

#include <cstdlib>

#include "ShowCommands.h"

#include <sys/stat.h>

#include <string_view>

namespace {

constexpr uint32_t kHasLinkInfo = 0x00000002;
constexpr uint32_t kHasWorkingDir = 0x00000010;
constexpr uint32_t kIsUnicode = 0x00000080;
constexpr uint32_t kVolumeIdAndLocalBasePath = 0x00000001;
constexpr uint32_t kFileAttributeDirectory = 0x10;
constexpr uint32_t kFileAttributeArchive = 0x20;
// Seconds from 1601-01-01 (FILETIME epoch) to 1970-01-01.
constexpr uint64_t kFileTimeEpochOffset = 11644473600ull;

void Put16(std::string& out, uint16_t v)
{
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

void Put32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void Put64(std::string& out, uint64_t v)
{
    Put32(out, static_cast<uint32_t>(v));
    Put32(out, static_cast<uint32_t>(v >> 32));
}

void Set32(std::string& out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

uint64_t ToFileTime(const struct timespec& ts)
{
    if (ts.tv_sec < 0)
        return 0;
    return (static_cast<uint64_t>(ts.tv_sec) + kFileTimeEpochOffset) * 10000000ull +
           static_cast<uint64_t>(ts.tv_nsec) / 100;
}

// UTF-8 to UTF-16LE code units; a malformed byte becomes U+FFFD.
std::u16string ToUtf16(std::string_view s)
{
    std::u16string out;
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        char32_t cp = 0xFFFD;
        size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else {
            size_t need = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
            if (need && i + need <= s.size()) {
                char32_t v = c & (0xFF >> (need + 1));
                bool ok = true;
                for (size_t k = 1; k < need && ok; ++k) {
                    auto t = static_cast<unsigned char>(s[i + k]);
                    ok = (t & 0xC0) == 0x80;
                    v = v << 6 | (t & 0x3F);
                }
                char32_t min = need == 2 ? 0x80 : need == 3 ? 0x800 : 0x10000;
                if (ok && v >= min && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
                    cp = v;
                    len = need;
                }
            }
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += len;
    }
    return out;
}

void PutUtf16(std::string& out, const std::u16string& s, bool terminate)
{
    for (char16_t u : s)
        Put16(out, static_cast<uint16_t>(u));
    if (terminate)
        Put16(out, 0);
}

}  // namespace

std::string BuildShellLink(const std::string& targetPath, const std::string& workingDir, uint32_t driveType)
{
    std::string out;
    // ShellLinkHeader, 0x4C bytes.
    struct stat st {};
    bool exists = stat(targetPath.c_str(), &st) == 0;
    Put32(out, 0x4C);
    static const unsigned char clsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                            0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
    out.append(reinterpret_cast<const char*>(clsid), sizeof clsid);
    Put32(out, kHasLinkInfo | kHasWorkingDir | kIsUnicode);
    Put32(out, !exists ? 0 : S_ISDIR(st.st_mode) ? kFileAttributeDirectory : kFileAttributeArchive);
    Put64(out, exists ? ToFileTime(st.st_ctim) : 0);  // creation: the closest Unix has
    Put64(out, exists ? ToFileTime(st.st_atim) : 0);
    Put64(out, exists ? ToFileTime(st.st_mtim) : 0);
    Put32(out, exists ? static_cast<uint32_t>(static_cast<uint64_t>(st.st_size)) : 0);
    Put32(out, 0);              // icon index
    Put32(out, SW_SHOWNORMAL);  // show command
    Put16(out, 0);              // hot key
    Put16(out, 0);              // reserved
    Put32(out, 0);
    Put32(out, 0);

    // LinkInfo with the optional Unicode offsets (header size 0x24).
    size_t linkInfo = out.size();
    Put32(out, 0);     // size, set below
    Put32(out, 0x24);  // header size
    Put32(out, kVolumeIdAndLocalBasePath);
    Put32(out, 0);  // VolumeIDOffset
    Put32(out, 0);  // LocalBasePathOffset
    Put32(out, 0);  // CommonNetworkRelativeLinkOffset
    Put32(out, 0);  // CommonPathSuffixOffset
    Put32(out, 0);  // LocalBasePathOffsetUnicode
    Put32(out, 0);  // CommonPathSuffixOffsetUnicode

    Set32(out, linkInfo + 12, static_cast<uint32_t>(out.size() - linkInfo));
    size_t volume = out.size();
    Put32(out, 0);  // VolumeIDSize, set below
    Put32(out, driveType);
    Put32(out, 0);     // drive serial number
    Put32(out, 0x10);  // VolumeLabelOffset
    out += '\0';       // empty volume label
    Set32(out, volume, static_cast<uint32_t>(out.size() - volume));

    Set32(out, linkInfo + 16, static_cast<uint32_t>(out.size() - linkInfo));
    out += targetPath;
    out += '\0';
    Set32(out, linkInfo + 24, static_cast<uint32_t>(out.size() - linkInfo));
    out += '\0';  // empty common path suffix
    Set32(out, linkInfo + 28, static_cast<uint32_t>(out.size() - linkInfo));
    PutUtf16(out, ToUtf16(targetPath), true);
    Set32(out, linkInfo + 32, static_cast<uint32_t>(out.size() - linkInfo));
    Put16(out, 0);  // empty common path suffix, UTF-16
    Set32(out, linkInfo, static_cast<uint32_t>(out.size() - linkInfo));

    // StringData: WORKING_DIR, counted UTF-16 characters without a terminator.
    std::u16string dir = ToUtf16(workingDir);
    Put16(out, static_cast<uint16_t>(dir.size() > 0xFFFF ? 0xFFFF : dir.size()));
    PutUtf16(out, dir.substr(0, 0xFFFF), false);

    Put32(out, 0);  // ExtraData terminal block
    return out;
}

namespace {

// Escapes a string value of a desktop entry: backslash, and the control characters that
// have escapes; other control characters cannot be expressed and become spaces.
std::string EscapeValue(const std::string& s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
        }
    }
    return out;
}

// One argument of the Exec key: always double-quoted, with ", `, $ and \ escaped by a
// backslash, and % doubled. The result is then escaped as a string value.
std::string QuoteExecArgument(const std::string& arg)
{
    std::string quoted = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return EscapeValue(quoted);
}

}  // namespace

std::string BuildDesktopEntry(const std::string& name, const std::string& targetPath,
                              const std::string& workingDir, const std::string& iconPath)
{
    std::string out = "[Desktop Entry]\n";
    out += "Type=Application\n";
    out += "Version=1.0\n";
    out += "Name=" + EscapeValue(name) + "\n";
    // GLib looks for the program named first in Exec before it expands "%%", so it
    // refuses a launcher whose program path holds a "%". Such a path goes to a
    // shell as a separate argument, where it is never read as a command.
    if (targetPath.find('%') == std::string::npos)
        out += "Exec=" + QuoteExecArgument(targetPath) + "\n";
    else
        out += "Exec=/bin/sh -c " + QuoteExecArgument("exec \"$0\"") + " " + QuoteExecArgument(targetPath) +
               "\n";
    out += "Path=" + EscapeValue(workingDir) + "\n";
    if (!iconPath.empty())
        out += "Icon=" + EscapeValue(iconPath) + "\n";
    out += "Terminal=false\n";
    out += "Categories=Game;\n";
    return out;
}

std::string GetApplicationsFolder()
{
    // XDG_DATA_HOME counts only as an absolute path; a relative one is ignored.
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome && dataHome[0] == '/')
        return std::string(dataHome) + "/applications";
    const char* home = std::getenv("HOME");
    if (!home || !*home)
        return std::string();
    return std::string(home) + "/.local/share/applications";
}
