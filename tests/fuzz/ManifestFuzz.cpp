// libFuzzer target for the manifest parser: what it accepts is well-formed,
// written again it reads back the same, and its player-file patterns match
// every entry name in bounded time. Built and run by scripts/fuzz.sh.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "FuzzCheck.h"
#include "Manifest.h"

namespace {

bool IsLowerHex(const std::string& s, size_t n)
{
    return s.size() == n && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

bool SameEntry(const StoredEntry& a, const StoredEntry& b)
{
    return a.name == b.name && a.folder == b.folder && a.mode == b.mode && a.size == b.size &&
           a.compressedSize == b.compressedSize && a.method == b.method && a.crc == b.crc &&
           a.headerOffset == b.headerOffset && a.sha256 == b.sha256;
}

bool SameMirror(const Mirror& a, const Mirror& b)
{
    return a.url == b.url && a.location == b.location && a.priority == b.priority;
}

template <typename T, typename Same>
bool SameList(const std::vector<T>& a, const std::vector<T>& b, Same same)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (!same(a[i], b[i]))
            return false;
    return true;
}

void CheckSame(const Manifest& a, const Manifest& b)
{
    FUZZ_CHECK(a.fileName == b.fileName);
    FUZZ_CHECK(a.name == b.name);
    FUZZ_CHECK(a.version == b.version);
    FUZZ_CHECK(a.variant == b.variant);
    FUZZ_CHECK(a.product == b.product);
    FUZZ_CHECK(a.signedAt == b.signedAt);
    FUZZ_CHECK(a.expiresAt == b.expiresAt);
    FUZZ_CHECK(a.startProgram == b.startProgram);
    FUZZ_CHECK(a.size == b.size);
    FUZZ_CHECK(a.sha256 == b.sha256);
    FUZZ_CHECK(a.md5 == b.md5);
    FUZZ_CHECK(a.unpackedSize == b.unpackedSize);
    FUZZ_CHECK(a.pieceLength == b.pieceLength);
    FUZZ_CHECK(a.pieces == b.pieces);
    FUZZ_CHECK(SameList(a.mirrors, b.mirrors, SameMirror));
    FUZZ_CHECK(a.playerFiles == b.playerFiles);
    FUZZ_CHECK(SameList(a.entries, b.entries, SameEntry));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string xml(reinterpret_cast<const char*>(data), size);
    Manifest m;
    std::string err;
    if (!ParseManifest(xml, m, err)) {
        FUZZ_CHECK(!err.empty());
        return 0;
    }
    // The version has its place in the order of versions.
    bool ordered = false;
    FUZZ_CHECK(VersionProblem(m.version).empty());
    FUZZ_CHECK(CompareVersions(m.version, m.version, &ordered) == 0 && ordered);
    for (const char* other : {"1.0.3", "1.0.4-rc.1", "0"}) {
        const int order = CompareVersions(m.version, other, &ordered);
        FUZZ_CHECK(ordered && order == -CompareVersions(other, m.version));
    }
    // Every number and hash that was accepted has its form.
    FUZZ_CHECK(IsLowerHex(m.sha256, 64));
    FUZZ_CHECK(m.md5.empty() || IsLowerHex(m.md5, 32));
    FUZZ_CHECK(m.pieceLength > 0 && m.pieces.size() == (m.size + m.pieceLength - 1) / m.pieceLength);
    for (const Mirror& mirror : m.mirrors)
        FUZZ_CHECK(mirror.priority >= 1 && mirror.priority <= 999999);
    for (const std::string& pattern : m.playerFiles)
        FUZZ_CHECK(PlayerFilePatternProblem(pattern).empty());
    std::set<std::string> paths;
    for (const StoredEntry& e : m.entries) {
        FUZZ_CHECK(!e.name.empty() && e.folder == (e.name.back() == '/'));
        // One entry per path, a folder and a file of one name being one path.
        FUZZ_CHECK(paths.insert(e.folder ? e.name.substr(0, e.name.size() - 1) : e.name).second);
        FUZZ_CHECK(e.method == 0 || e.method == 8);
        FUZZ_CHECK(e.mode <= 07777);
        IsPlayerFile(m, e.name);
    }

    // What the publisher's tool would write of it reads back the same, and
    // writing that again gives the same text.
    const std::string written = ManifestXml(m);
    Manifest back;
    err.clear();
    const bool reread = ParseManifest(written, back, err);
    if (!reread)
        std::fprintf(stderr, "written manifest refused: %s\n%s\n", err.c_str(), written.c_str());
    FUZZ_CHECK(reread);
    CheckSame(m, back);
    FUZZ_CHECK(ManifestXml(back) == written);
    return 0;
}
