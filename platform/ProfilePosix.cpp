/*
 * Reads and writes INI values by loading the whole file into classified lines and finding the
 * first matching section and key. A read copies the value out; a write edits the list of lines and
 * replaces the file from it. Both hold g_profileLock while they work on the file, so threads of
 * this process do not lose each other's changes; other processes are not held back by it. Lines
 * that are not edited are written from their original text, which preserves comments and spacing.
 */
#include "Profile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "AtomicFile.h"

namespace {

// Serialises read-modify-write cycles of this process.
std::mutex g_profileLock;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string Trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// Folds only A to Z, whatever the locale; other bytes, such as those of UTF-8 letters, must match
// exactly.
bool SameName(const std::string& a, const char* b)
{
    size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        auto x = static_cast<unsigned char>(a[i]);
        auto y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

// One line of the file, with what it means.
struct Line {
    std::string text;  // as in the file, without the line end
    bool isSection = false;
    bool isKey = false;
    std::string name;   // section or key name, trimmed
    std::string value;  // key value, trimmed
};

struct ProfileFile {
    std::vector<Line> lines;
    // One line end serves the whole file on writing: a single CRLF found while loading selects
    // CRLF for every line.
    std::string eol = "\n";
};

// Name and value come from a trimmed copy, so " Lang = en " is the key "Lang" with the value "en",
// while text keeps the blanks. Comments have no kind of their own: "; a=b" counts as a key named
// "; a". A line without "=" is a key with an empty value.
Line Classify(const std::string& text)
{
    Line line;
    line.text = text;
    std::string t = Trim(text);
    if (!t.empty() && t[0] == '[') {
        size_t close = t.find(']');
        line.isSection = true;
        // Without a closing bracket the rest of the line is the name; text after the bracket is
        // ignored.
        line.name = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    } else if (!t.empty()) {
        size_t eq = t.find('=');
        line.isKey = true;
        line.name = Trim(t.substr(0, eq));
        line.value = eq == std::string::npos ? std::string() : Trim(t.substr(eq + 1));
    }
    return line;
}

// Reads the file; a missing file is an empty profile. False when it exists but cannot be read.
bool Load(const char* fileName, ProfileFile& profile)
{
    std::ifstream in(fileName, std::ios::binary);
    if (!in) {
        struct stat st {};
        // Only a file that does not exist counts as empty. Any other failure is reported, so that
        // a write does not replace content it could not read.
        return stat(fileName, &st) != 0 && errno == ENOENT;
    }
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad())
        return false;
    std::string data = s.str();
    if (data.find("\r\n") != std::string::npos)
        profile.eol = "\r\n";
    size_t pos = 0;
    while (pos < data.size()) {
        size_t nl = data.find('\n', pos);
        std::string text = data.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        profile.lines.push_back(Classify(text));
        // A last line without a line end is kept, and a final line end adds no empty line: "a=1"
        // and "b=2" give two lines either way.
        if (nl == std::string::npos)
            break;
        pos = nl + 1;
    }
    return true;
}

// Index range [begin, end) of the lines of the first section named `app`; begin is the header.
bool FindSection(const ProfileFile& profile, const char* app, size_t& begin, size_t& end)
{
    for (size_t i = 0; i < profile.lines.size(); ++i) {
        if (profile.lines[i].isSection && SameName(profile.lines[i].name, app)) {
            begin = i;
            end = i + 1;
            // The section runs to the next header of whatever name; a later section with the same
            // name is not searched.
            while (end < profile.lines.size() && !profile.lines[end].isSection)
                ++end;
            return true;
        }
    }
    return false;
}

uint32_t CopyOut(const std::string& value, char* out, uint32_t size)
{
    if (!out || size == 0)
        return 0;
    // With size 5, "abcdef" is cut to "abcd" plus the terminator, and 4 is returned.
    size_t n = value.size() < size - 1 ? value.size() : size - 1;
    std::memcpy(out, value.data(), n);
    out[n] = '\0';
    return static_cast<uint32_t>(n);
}

}  // namespace

uint32_t GetPrivateProfileStringA(const char* appName, const char* keyName, const char* defaultValue,
                                  char* returnedString, uint32_t size, const char* fileName)
{
    std::string def = defaultValue ? defaultValue : "";
    while (!def.empty() && def.back() == ' ')
        def.pop_back();
    if (!appName || !keyName)
        return CopyOut(std::string(), returnedString, size);
    std::lock_guard<std::mutex> guard(g_profileLock);
    ProfileFile profile;
    size_t begin, end;
    // A file that cannot be read gives the default just as a missing one does; the caller cannot
    // tell them apart.
    if (!fileName || !Load(fileName, profile) || !FindSection(profile, appName, begin, end))
        return CopyOut(def, returnedString, size);
    for (size_t i = begin + 1; i < end; ++i) {
        const Line& line = profile.lines[i];
        if (line.isKey && SameName(line.name, keyName)) {
            std::string value = line.value;
            // Trimming came before this, so blanks inside the quotes survive. The length test
            // keeps a lone quote from being taken as both ends of a pair.
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                value.back() == value.front())
                value = value.substr(1, value.size() - 2);
            return CopyOut(value, returnedString, size);
        }
    }
    return CopyOut(def, returnedString, size);
}

bool WritePrivateProfileStringA(const char* appName, const char* keyName, const char* value,
                                const char* fileName)
{
    if (!appName || !fileName)
        return false;
    std::lock_guard<std::mutex> guard(g_profileLock);
    ProfileFile profile;
    if (!Load(fileName, profile))
        return false;
    std::vector<Line>& lines = profile.lines;
    size_t begin = 0, end = 0;
    bool found = FindSection(profile, appName, begin, end);

    if (!keyName) {
        // Deleting what is not there succeeds without touching the file.
        if (!found)
            return true;
        // The range takes the header and everything up to the next one, comments and blank lines
        // included.
        lines.erase(lines.begin() + static_cast<long>(begin), lines.begin() + static_cast<long>(end));
    } else {
        size_t keyAt = std::string::npos;
        // When the section was not found, begin and end are both 0 and mean nothing, so found has
        // to guard the loop.
        for (size_t i = begin + 1; found && i < end; ++i) {
            if (lines[i].isKey && SameName(lines[i].name, keyName)) {
                keyAt = i;
                break;
            }
        }
        if (!value) {
            if (keyAt == std::string::npos)
                return true;
            lines.erase(lines.begin() + static_cast<long>(keyAt));
        } else {
            // A key that exists keeps its spelling; only its value changes.
            std::string name = keyAt != std::string::npos ? lines[keyAt].name : std::string(keyName);
            Line entry = Classify(name + "=" + value);
            if (keyAt != std::string::npos) {
                lines[keyAt] = entry;
            } else if (found) {
                // After the section's last non-blank line.
                size_t at = end;
                // Blank lines before the next header stay behind the new key. With the header at
                // 0, a key at 1, a blank at 2 and the next header at 3, the entry goes in at 2.
                // Stopping at begin + 1 keeps it below its own header.
                while (at > begin + 1 && Trim(lines[at - 1].text).empty())
                    --at;
                lines.insert(lines.begin() + static_cast<long>(at), entry);
            } else {
                // Both lines go to the end of the file, header first, so the key falls into the
                // new section.
                lines.push_back(Classify(std::string("[") + appName + "]"));
                lines.push_back(entry);
            }
        }
    }

    // Each line gets the line end, the last one too, so a file that lacked a final one gains it.
    std::string data;
    for (const Line& line : lines)
        data += line.text + profile.eol;
    struct stat st {};
    // An existing file's permission bits are passed on to its replacement; a new file gets 0644.
    mode_t mode = stat(fileName, &st) == 0 ? (st.st_mode & 07777) : 0644;
    return WriteFileAtomically(fileName, data, mode);
}
