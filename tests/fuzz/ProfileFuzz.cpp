// libFuzzer target for our profile (INI) reader and writer, the stand-in for
// GetPrivateProfileStringA and WritePrivateProfileStringA (platform/Profile.h;
// Linux only: on Windows they are the system's own). Built and run by
// scripts/fuzz.sh.
//
// The input is a section name, a key name and a value, each ended by a NUL
// byte, then the bytes of the file. The target reads the key (and every key
// the file names) from the file, writes the value, and checks that it reads
// back, that every other key reads as before and every other line of the
// file stays as it stood, then deletes the key and checks the others again.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "FuzzCheck.h"
#include "Profile.h"

namespace {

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

bool SameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if ((x >= 'A' && x <= 'Z' ? x + 32 : x) != (y >= 'A' && y <= 'Z' ? y + 32 : y))
            return false;
    }
    return true;
}

// A name or value the profile functions can store and give back as it is:
// no line end or NUL, no blank at either end (values are trimmed), nothing
// that would end the name.
bool Storable(const std::string& s, const char* forbidden)
{
    return s.find_first_of(forbidden) == std::string::npos && s.find_first_of("\r\n") == std::string::npos &&
           Trim(s) == s;
}

std::string ReadAll(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The file's lines, ended by "\n", without the carriage returns at their ends:
// a line end is written in the file's own style (a lone "\r" at the file's end
// becomes part of one), and a carriage return means nothing to a reader.
std::vector<std::string> Lines(const std::string& data)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < data.size()) {
        size_t nl = data.find('\n', pos);
        std::string text = data.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        while (!text.empty() && text.back() == '\r')
            text.pop_back();
        lines.push_back(text);
        if (nl == std::string::npos)
            break;
        pos = nl + 1;
    }
    return lines;
}

// Reads one value with a buffer of `size` bytes and checks the buffer's contract.
std::string Get(const std::string& app, const std::string& key, const std::string& file, uint32_t size)
{
    std::vector<char> buf(size + 1, 'X');
    const uint32_t n =
        GetPrivateProfileStringA(app.c_str(), key.c_str(), "Default", buf.data(), size, file.c_str());
    FUZZ_CHECK(n + 1 <= size || (size == 0 && n == 0));
    if (size > 0)
        FUZZ_CHECK(buf[n] == '\0');
    FUZZ_CHECK(buf[size] == 'X');
    return std::string(buf.data(), n);
}

// Every (section, key) the file names, as a reader would ask for them.
std::vector<std::pair<std::string, std::string>> NamedKeys(const std::vector<std::string>& lines)
{
    std::vector<std::pair<std::string, std::string>> keys;
    std::string section;
    bool inSection = false;
    for (const std::string& line : lines) {
        const std::string t = Trim(line);
        if (t.empty() || t.find('\0') != std::string::npos)
            continue;
        if (t[0] == '[') {
            section =
                Trim(t.substr(1, t.find(']') == std::string::npos ? std::string::npos : t.find(']') - 1));
            inSection = true;
        } else if (inSection && keys.size() < 64) {
            keys.emplace_back(section, Trim(t.substr(0, t.find('='))));
        }
    }
    return keys;
}

// One file in a folder of this run's own, removed when the run ends.
char g_folder[] = "/tmp/orvane-profile-fuzz-XXXXXX";

const std::string& ProfileFile()
{
    static const std::string file = [] {
        FUZZ_CHECK(mkdtemp(g_folder) != nullptr);
        std::atexit([] {
            unlink((std::string(g_folder) + "/Setup.dat").c_str());
            rmdir(g_folder);
        });
        return std::string(g_folder) + "/Setup.dat";
    }();
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string input(reinterpret_cast<const char*>(data), size);
    std::string fields[3] = {"UserData", "Dir", "value"};
    for (std::string& field : fields) {
        const size_t end = input.find('\0');
        if (end == std::string::npos)
            break;
        field = input.substr(0, end);
        input.erase(0, end + 1);
    }
    const std::string& app = fields[0];
    const std::string& key = fields[1];
    const std::string& value = fields[2];
    const std::string& file = ProfileFile();
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << input;
        FUZZ_CHECK(out.good());
    }

    // Reading: a shorter buffer gives the start of what a long one gives.
    const uint32_t roomy = static_cast<uint32_t>(input.size() + 16);
    const std::string full = Get(app, key, file, roomy);
    for (uint32_t small : {0u, 1u, 2u, 5u}) {
        const std::string cut = Get(app, key, file, small);
        FUZZ_CHECK(cut == full.substr(0, small > 0 ? small - 1 : 0));
    }

    const std::vector<std::string> before = Lines(input);
    std::vector<std::pair<std::string, std::string>> others;
    std::vector<std::string> otherValues;
    for (const auto& named : NamedKeys(before)) {
        if (SameName(named.first, app) && SameName(named.second, key))
            continue;
        others.push_back(named);
        otherValues.push_back(Get(named.first, named.second, file, roomy));
    }

    const bool storable =
        Storable(app, "]") && !key.empty() && key[0] != '[' && Storable(key, "=") && Storable(value, "") &&
        !(value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]);
    if (!storable)
        return 0;
    FUZZ_CHECK(WritePrivateProfileStringA(app.c_str(), key.c_str(), value.c_str(), file.c_str()));

    // The value reads back; every other key reads as before.
    FUZZ_CHECK(Get(app, key, file, static_cast<uint32_t>(value.size() + 1)) == value);
    for (size_t i = 0; i < others.size(); ++i)
        FUZZ_CHECK(Get(others[i].first, others[i].second, file, roomy) == otherValues[i]);

    // Only the key's line changed, or one line (the key) or two (its section
    // and the key) were added.
    const std::vector<std::string> after = Lines(ReadAll(file));
    size_t prefix = 0;
    while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix])
        ++prefix;
    size_t suffix = 0;
    while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
           before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    const size_t removed = before.size() - prefix - suffix, added = after.size() - prefix - suffix;
    FUZZ_CHECK(removed <= 1 && added <= 2 && (removed == 0 || added == 1));

    // Deleting the key takes only its line; every other key still reads as before.
    FUZZ_CHECK(WritePrivateProfileStringA(app.c_str(), key.c_str(), nullptr, file.c_str()));
    FUZZ_CHECK(Lines(ReadAll(file)).size() + 1 == after.size());
    for (size_t i = 0; i < others.size(); ++i)
        FUZZ_CHECK(Get(others[i].first, others[i].second, file, roomy) == otherValues[i]);
    return 0;
}
