/*
 * Writes a release manifest as Metalink 4 XML, reads one back with checks, and answers questions
 * about its versions, times and file patterns. ManifestXml joins the text piece by piece and
 * passes free text through Escape; ParseManifest loads such text with pugixml, finds elements by
 * name and stops at the first value it cannot accept, with the reason in err. The helpers of the
 * two directions belong together: what CrcHex, ModeText and ManifestTimeText produce must stay
 * acceptable to IsHex, ParseMode and ParseManifestTime. The functions keep no state between calls,
 * so everything passes through their arguments.
 */
#include "Manifest.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

namespace {

// Goes byte by byte, which suits UTF-8: the bytes of a multi-byte character are all 0x80 or above
// and match no case. The single quote stays as it is, so attributes built with this must be
// enclosed in double quotes.
std::string Escape(const std::string& s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        // A reader normalises a TAB, CR or LF in an attribute to a space, and a
        // CR anywhere to LF: as references they read back as written.
        case '\t':
            out += "&#9;";
            break;
        case '\n':
            out += "&#10;";
            break;
        case '\r':
            out += "&#13;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Pads to eight digits, because ParseManifest accepts a crc32 of that exact length: 0x1a becomes
// 0000001a.
std::string CrcHex(uint32_t crc)
{
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x", crc);
    return buf;
}

// Takes plain decimal digits alone: null, empty text, a sign or a space gives false, and out is
// written only on success.
bool ParseU64(const char* text, uint64_t& out)
{
    if (!text || !*text)
        return false;
    uint64_t v = 0;
    for (const char* p = text; *p; p++) {
        // The limit assumes the largest next digit, 9, so v * 10 + 9 cannot wrap. The largest
        // number accepted is therefore 18446744073709551609.
        if (*p < '0' || *p > '9' || v > (UINT64_MAX - 9) / 10)
            return false;
        v = v * 10 + static_cast<uint64_t>(*p - '0');
    }
    out = v;
    return true;
}

// The Unix file type bits for a regular file and for a directory, which stand above the twelve
// permission bits 07777.
const uint32_t kFileType = 0100000, kFolderType = 040000;

// The entry's type and permission bits in octal, as ls and zip show them.
std::string ModeText(const StoredEntry& e)
{
    char buf[16];
    // A folder with 0755 gives 40755, a file with 0644 gives 100644. The mask keeps stray type
    // bits in e.mode from mixing with the type chosen by e.folder.
    std::snprintf(buf, sizeof buf, "%o", (e.folder ? kFolderType : kFileType) | (e.mode & 07777));
    return buf;
}

// An entry's mode: octal digits of a file's or (for a folder) a folder's type
// bits and its permission bits, nothing else.
bool ParseMode(const char* text, bool folder, uint32_t& permissions)
{
    // text must not be null; pugixml hands over an empty string for a missing attribute, which is
    // refused here. Eight octal digits are 24 bits, so the value fits uint32_t.
    const size_t n = std::strlen(text);
    if (n == 0 || n > 8 || std::strspn(text, "01234567") != n)
        return false;
    const auto mode = static_cast<uint32_t>(std::strtoul(text, nullptr, 8));
    // Compares everything above the permission bits, so 100644 on a folder fails, and so does a
    // bare 644 without type bits.
    if ((mode & ~07777u) != (folder ? kFolderType : kFileType))
        return false;
    permissions = mode & 07777;
    return true;
}

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar, and
// back (H. Hinnant's civil-date algorithms): timegm is not on every system.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // Years are counted from March, which puts the leap day at the end: January and February
    // belong to the year before.
    y -= m <= 2;
    // An era is 400 years, or 146097 days, after which the calendar repeats. Subtracting 399 first
    // makes the division round down for negative years.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Days since 1 March. With March as month 0, (153 * month + 2) / 5 gives the days before a
    // month: 31 for April, 61 for May, 337 for February. The -3 is converted to unsigned and
    // wraps, yet the sum comes out right.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the number of days from 0000-03-01 to 1970-01-01. For 2000-03-01 the era is 5 and
    // doe is 0, so the result is 730485 - 719468 = 11017.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil, with the same March-based years and 400-year eras.
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365. On the last day of an era, doe 146096, this
    // is (146096 - 100 + 4 - 1) / 365 = 399; without the last term it would be 400, a year too
    // far.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month counted from March: doy 31 gives 157 / 153 = 1, and the lines below turn that into day
    // 1 of month 4, 1 April.
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

const int64_t kFirstTime = 0;            // 1970-01-01T00:00:00Z
const int64_t kLastTime = 253402300799;  // 9999-12-31T23:59:59Z

// Empty text does not count as digits; SplitVersion relies on this to refuse 1..2 and 1. with a
// trailing dot.
bool AllDigits(const std::string& s)
{
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// A version's numbers and pre-release identifiers; false when it has another form.
bool SplitVersion(const std::string& text, std::vector<std::string>& numbers, std::vector<std::string>& pre,
                  std::string* problem)
{
    // The reason is optional: CompareVersions passes null because it needs only the yes or no.
    auto fail = [problem](const char* why) {
        if (problem)
            *problem = why;
        return false;
    };
    // Keeps empty parts, so 1..2 becomes "1", "" and "2" and the checks below can see the gap.
    // Text without a dot gives one part.
    auto split = [](const std::string& s) {
        std::vector<std::string> parts;
        size_t start = 0;
        while (true) {
            const size_t dot = s.find('.', start);
            parts.push_back(s.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
            if (dot == std::string::npos)
                return parts;
            start = dot + 1;
        }
    };
    if (text.empty())
        return fail("it is empty");
    // Only the first dash divides: 1.0-rc-2.1 has the numbers 1 and 0 and the identifiers rc-2 and
    // 1.
    const size_t dash = text.find('-');
    numbers = split(text.substr(0, dash));
    // Cleared before the early return below, since CompareVersions reads an empty list as a full
    // release.
    pre.clear();
    for (const std::string& n : numbers)
        if (!AllDigits(n))
            return fail("it does not begin with dotted numbers (as 1.0.4)");
    if (dash == std::string::npos)
        return true;
    pre = split(text.substr(dash + 1));
    for (const std::string& p : pre)
        if (p.empty() ||
            p.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") !=
                std::string::npos)
            return fail(
                "its pre-release part (after -) is not dot-separated letters, digits and - (as rc.1)");
    return true;
}

// Two runs of digits by value, however long.
int CompareNumbers(std::string a, std::string b)
{
    // For a run of zeros find_first_not_of gives npos, which min turns into the whole length, so
    // 000 and 0 both become empty and compare equal. Without leading zeros the longer run is the
    // larger number: 007 against 10 is 7 against 10. Nothing is converted, so nothing can
    // overflow.
    a.erase(0, std::min(a.find_first_not_of('0'), a.size()));
    b.erase(0, std::min(b.find_first_not_of('0'), b.size()));
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Exact length and lower case only. ParseManifest depends on this when it later converts the
// digits with std::stoul and std::stoi, which would throw on text without digits.
bool IsHex(const std::string& s, size_t n)
{
    return s.size() == n && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

// The sha256, md5 and piece hashes go in without Escape, so the caller must supply them as hex
// digits. Optional values are left out when empty or zero; ParseManifest accepts their absence.
std::string ManifestXml(const Manifest& m)
{
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    x += "<metalink xmlns=\"urn:ietf:params:xml:ns:metalink\" xmlns:orvane=\"" +
         std::string(kManifestNamespace) + "\">\n";
    x += "  <generator>orvane-publish</generator>\n";
    x += "  <file name=\"" + Escape(m.fileName) + "\">\n";
    x += "    <identity>" + Escape(m.name) + "</identity>\n";
    x += "    <version>" + Escape(m.version) + "</version>\n";
    x += "    <size>" + std::to_string(m.size) + "</size>\n";
    x += "    <hash type=\"sha-256\">" + m.sha256 + "</hash>\n";
    x += "    <pieces length=\"" + std::to_string(m.pieceLength) + "\" type=\"sha-256\">\n";
    for (const std::string& p : m.pieces)
        x += "      <hash>" + p + "</hash>\n";
    x += "    </pieces>\n";
    for (const Mirror& mi : m.mirrors) {
        x += "    <url priority=\"" + std::to_string(mi.priority) + "\"";
        if (!mi.location.empty())
            x += " location=\"" + Escape(mi.location) + "\"";
        x += ">" + Escape(mi.url) + "</url>\n";
    }
    x += "    <orvane:package variant=\"" + Escape(m.variant) + "\"";
    if (!m.product.empty())
        x += " product=\"" + Escape(m.product) + "\"";
    x += " start-program=\"" + Escape(m.startProgram) + "\" md5=\"" + m.md5 + "\" unpacked-size=\"" +
         std::to_string(m.unpackedSize) + "\"";
    // Zero means that no time is set, so 1970-01-01T00:00:00Z itself cannot be written here.
    if (m.signedAt != 0)
        x += " signed=\"" + ManifestTimeText(m.signedAt) + "\"";
    if (m.expiresAt != 0)
        x += " expires=\"" + ManifestTimeText(m.expiresAt) + "\"";
    x += ">\n";
    for (const std::string& pattern : m.playerFiles)
        x += "      <orvane:player-file pattern=\"" + Escape(pattern) + "\"/>\n";
    // The folder flag has no attribute of its own: the reader takes it from the "/" at the end of
    // the path and then holds the mode to it.
    for (const StoredEntry& e : m.entries) {
        x += "      <orvane:entry path=\"" + Escape(e.name) + "\" size=\"" + std::to_string(e.size) +
             "\" sha-256=\"" + Sha256::Hex(e.sha256) + "\" crc32=\"" + CrcHex(e.crc) + "\" offset=\"" +
             std::to_string(e.headerOffset) + "\" compressed-size=\"" + std::to_string(e.compressedSize) +
             "\" method=\"" + std::to_string(e.method) + "\" mode=\"" + ModeText(e) + "\"/>\n";
    }
    x += "    </orvane:package>\n";
    x += "  </file>\n";
    x += "</metalink>\n";
    return x;
}

// Expects a fresh Manifest: pieces, mirrors, player files and entries are appended to what m
// holds, and an absent optional time leaves its field alone. Fields are filled while checking, so
// after false m holds a partly read manifest and must not be used.
bool ParseManifest(const std::string& xml, Manifest& m, std::string& err)
{
    pugi::xml_document doc;
    // A text of spaces alone (a name, a version) is kept, as it was written.
    pugi::xml_parse_result r =
        doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata_single);
    if (!r) {
        err = std::string("the manifest is not well-formed XML: ") + r.description();
        return false;
    }
    pugi::xml_node root = doc.child("metalink");
    // pugixml does not resolve namespaces, so xmlns is compared as an ordinary attribute and the
    // root must be written without a prefix.
    if (!root || std::strcmp(root.attribute("xmlns").value(), "urn:ietf:params:xml:ns:metalink") != 0) {
        err = "the manifest is not a Metalink 4 document";
        return false;
    }
    // The prefix of our namespace is whatever the document declares.
    std::string prefix;
    // A declaration xmlns:orvane gives the prefix "orvane:". Only declarations on the root count,
    // and the last one that matches wins.
    for (pugi::xml_attribute a : root.attributes()) {
        const std::string n = a.name();
        if (n.compare(0, 6, "xmlns:") == 0 && std::strcmp(a.value(), kManifestNamespace) == 0)
            prefix = n.substr(6) + ":";
    }
    pugi::xml_node file = root.child("file");
    if (!file || file.next_sibling("file")) {
        err = "the manifest must describe exactly one file";
        return false;
    }
    m.fileName = file.attribute("name").value();
    m.name = file.child_value("identity");
    m.version = file.child_value("version");
    const std::string versionProblem = VersionProblem(m.version);
    if (!versionProblem.empty()) {
        err = "the manifest's version cannot be ordered: \"" + m.version + "\": " + versionProblem;
        return false;
    }
    // A bare file name: without "/" it has no folder part, and refusing a leading dot also rules
    // out "." and "..".
    if (m.fileName.empty() || m.fileName.find('/') != std::string::npos || m.fileName[0] == '.') {
        err = "the manifest names no usable archive file";
        return false;
    }
    if (!ParseU64(file.child_value("size"), m.size)) {
        err = "the manifest gives no archive size";
        return false;
    }
    // Hashes of other types are passed over, and the last sha-256 stands if there are several.
    // Only direct children are visited, so the piece hashes do not mix in.
    for (pugi::xml_node h : file.children("hash")) {
        if (std::strcmp(h.attribute("type").value(), "sha-256") == 0)
            m.sha256 = h.child_value();
    }
    if (!IsHex(m.sha256, 64)) {
        err = "the manifest gives no SHA-256 of the archive";
        return false;
    }
    pugi::xml_node pieces = file.child("pieces");
    // A length of zero must be refused here because the size is divided by it below.
    if (!pieces || std::strcmp(pieces.attribute("type").value(), "sha-256") != 0 ||
        !ParseU64(pieces.attribute("length").value(), m.pieceLength) || m.pieceLength == 0) {
        err = "the manifest gives no SHA-256 piece hashes";
        return false;
    }
    // The count is checked after the loop against the size divided by the length, rounded up: 2500
    // bytes in pieces of 1000 need three hashes, 2000 bytes need two, and an empty archive none.
    for (pugi::xml_node h : pieces.children("hash")) {
        m.pieces.push_back(h.child_value());
        if (!IsHex(m.pieces.back(), 64)) {
            err = "a piece hash in the manifest is not a SHA-256";
            return false;
        }
    }
    // Every byte of the archive lies in exactly one piece.
    if (m.pieces.size() != m.size / m.pieceLength + (m.size % m.pieceLength ? 1 : 0)) {
        err = "the manifest's piece hashes do not cover the archive's size";
        return false;
    }
    for (pugi::xml_node u : file.children("url")) {
        Mirror mi;
        mi.url = u.child_value();
        mi.location = u.attribute("location").value();
        // RFC 5854: 1 to 999999, 1 first; a mirror without one comes last.
        uint64_t priority = 999999;
        const pugi::xml_attribute given = u.attribute("priority");
        // A missing priority keeps the default, while one that is present but malformed is an
        // error. The range also makes the cast to int below lossless.
        if (given && (!ParseU64(given.value(), priority) || priority < 1 || priority > 999999)) {
            err = "a mirror's priority in the manifest is not a number from 1 to 999999: \"" +
                  std::string(given.value()) + "\"";
            return false;
        }
        mi.priority = static_cast<int>(priority);
        m.mirrors.push_back(mi);
    }
    pugi::xml_node pkg = file.child((prefix + "package").c_str());
    // With an empty prefix the lookup above would find a plain "package" element outside our
    // namespace, so that case is refused whatever pkg holds.
    if (prefix.empty() || !pkg) {
        err = "the manifest lists no archive entries";
        return false;
    }
    m.variant = pkg.attribute("variant").value();
    m.product = pkg.attribute("product").value();
    // Each pair carries a pointer to the field in m, so ParseManifestTime writes straight into it.
    // Both times are optional.
    for (const auto& time :
         {std::make_pair("signed", &m.signedAt), std::make_pair("expires", &m.expiresAt)}) {
        const pugi::xml_attribute given = pkg.attribute(time.first);
        if (given && !ParseManifestTime(given.value(), *time.second)) {
            err = std::string("the manifest's ") + time.first +
                  " is not a UTC time as 2027-01-04T12:00:00Z: \"" + given.value() + "\"";
            return false;
        }
    }
    m.startProgram = pkg.attribute("start-program").value();
    m.md5 = pkg.attribute("md5").value();
    // The md5 may be absent, unlike the SHA-256 above.
    if (!m.md5.empty() && !IsHex(m.md5, 32)) {
        err = "the manifest's md5 is not 32 lower-case hex digits: \"" + m.md5 + "\"";
        return false;
    }
    if (!ParseU64(pkg.attribute("unpacked-size").value(), m.unpackedSize)) {
        err = "the manifest's unpacked-size is not a number of bytes: \"" +
              std::string(pkg.attribute("unpacked-size").value()) + "\"";
        return false;
    }
    const std::string playerTag = prefix + "player-file";
    for (pugi::xml_node n : pkg.children(playerTag.c_str())) {
        const std::string pattern = n.attribute("pattern").value();
        const std::string problem = PlayerFilePatternProblem(pattern);
        if (!problem.empty()) {
            err = "a player-file pattern of the manifest is unusable: \"" + pattern + "\": " + problem;
            return false;
        }
        m.playerFiles.push_back(pattern);
    }
    // The range keeps a pointer to the name: it must outlive the loop.
    const std::string entryTag = prefix + "entry";
    // One entry per path: a second one ("a" again, or the folder "a/" beside
    // the file "a") would make the installation depend on the order of two
    // writes. Names that differ only in case are two paths here (pack
    // refuses them for Windows, but an older manifest may carry them).
    std::set<std::string> paths;
    for (pugi::xml_node n : pkg.children(entryTag.c_str())) {
        StoredEntry e;
        e.name = n.attribute("path").value();
        e.folder = !e.name.empty() && e.name.back() == '/';
        const std::string sha = n.attribute("sha-256").value();
        const std::string crc = n.attribute("crc32").value();
        uint64_t method = 0;
        // A missing attribute reads as empty text, which ParseU64 and IsHex refuse, so this one
        // condition covers both absent and malformed values.
        if (e.name.empty() || !ParseU64(n.attribute("size").value(), e.size) ||
            !ParseU64(n.attribute("offset").value(), e.headerOffset) ||
            !ParseU64(n.attribute("compressed-size").value(), e.compressedSize) ||
            !ParseU64(n.attribute("method").value(), method) || !IsHex(sha, 64) || !IsHex(crc, 8)) {
            err = "an entry of the manifest is incomplete: \"" + e.name + "\"";
            return false;
        }
        // Must come before the method is narrowed to 16 bits below: 65544 would otherwise turn
        // into 8.
        if (method != 0 && method != 8) {
            err = "an entry of the manifest is neither stored (method 0) nor deflated (method 8): \"" +
                  e.name + "\"";
            return false;
        }
        if (!ParseMode(n.attribute("mode").value(), e.folder, e.mode)) {
            err = std::string("an entry's mode in the manifest is not a ") + (e.folder ? "folder" : "file") +
                  "'s octal mode (" + (e.folder ? "40755" : "100644") + "): \"" + e.name + "\"";
            return false;
        }
        // The set holds folder names without their "/", so "a/" and "a" collide.
        if (!paths.insert(e.folder ? e.name.substr(0, e.name.size() - 1) : e.name).second) {
            err = "the manifest lists the path \"" + e.name + "\" twice";
            return false;
        }
        e.method = static_cast<uint16_t>(method);
        e.crc = static_cast<uint32_t>(std::stoul(crc, nullptr, 16));
        // Two hex digits make one byte: "0f" becomes 15. The 64 digits checked above fill exactly
        // the 32 bytes.
        for (size_t i = 0; i < 32; i++)
            e.sha256[i] = static_cast<unsigned char>(std::stoi(sha.substr(i * 2, 2), nullptr, 16));
        m.entries.push_back(std::move(e));
    }
    return true;
}

// An empty result means the pattern is usable; otherwise the text is a clause that ParseManifest
// appends to its own message.
std::string PlayerFilePatternProblem(const std::string& pattern)
{
    if (pattern.empty())
        return "it is empty";
    if (pattern.size() > 255)
        return "it is longer than 255 bytes";
    if (pattern[0] == '/')
        return "it is not relative to the install folder";
    // As unsigned char, the bytes of UTF-8 letters are 0x80 and above; as a negative char they
    // would pass for control characters.
    for (unsigned char c : pattern) {
        if (c < 0x20 || c == 0x7F)
            return "it holds a control character";
        if (c == '\\')
            return "it holds a backslash (folders are separated by /)";
    }
    size_t start = 0;
    // Visits each part between slashes, including the empty one after a final slash, hence the "or
    // equal". "saves/" passes because its empty part ends at the end of the pattern; "a//b" fails
    // because its empty part ends at the second slash.
    while (start <= pattern.size()) {
        size_t end = pattern.find('/', start);
        if (end == std::string::npos)
            end = pattern.size();
        const std::string part = pattern.substr(start, end - start);
        if (part.empty() && end != pattern.size())
            return "it has an empty folder name";
        if (part == "." || part == "..")
            return "it has a \".\" or \"..\" component";
        start = end + 1;
    }
    return "";
}

bool MatchesPlayerFilePattern(const std::string& pattern, const std::string& name)
{
    // The pattern as a row of steps; `active` holds every step the name read
    // so far can have reached. One pass over the name, each character moving
    // every active step once: time grows with pattern length times name
    // length, however many stars the pattern holds (trying each way a star
    // could end, one after the other, grows exponentially with them).
    enum Kind : unsigned char { Literal, OneChar, Star, AnyRun };
    struct Step {
        Kind kind;
        char c;
    };
    std::vector<Step> steps;
    for (size_t i = 0; i < pattern.size(); i++) {
        // Stars pair up from the left, so "***" becomes AnyRun followed by Star.
        if (pattern[i] == '*' && i + 1 < pattern.size() && pattern[i + 1] == '*') {
            steps.push_back({AnyRun, 0});
            i++;
        } else if (pattern[i] == '*') {
            steps.push_back({Star, 0});
        } else if (pattern[i] == '?') {
            steps.push_back({OneChar, 0});
        } else {
            steps.push_back({Literal, pattern[i]});
        }
    }
    const size_t end = steps.size();
    // The extra slot at the end stands for a pattern that is used up.
    std::vector<char> active(end + 1, 0), next(end + 1, 0);
    // A star may match nothing: reaching it reaches the step after it too.
    auto close = [&](std::vector<char>& set) {
        // Going upwards lets one pass carry through a row of stars, as each newly set step is
        // looked at next.
        for (size_t s = 0; s < end; s++)
            if (set[s] && (steps[s].kind == Star || steps[s].kind == AnyRun))
                set[s + 1] = 1;
    };
    // For "a*b" and the name "axb" the active steps are 0, then 1 and 2 after "a", the same after
    // "x", and 1, 2 and 3 after "b". Slot 3 is the end, so the name matches.
    active[0] = 1;
    close(active);
    for (char c : name) {
        std::fill(next.begin(), next.end(), 0);
        bool any = false;
        // Stops before the end slot: a name that goes on after the pattern is used up drops that
        // way of matching.
        for (size_t s = 0; s < end; s++) {
            if (!active[s])
                continue;
            const Step& step = steps[s];
            size_t to = s;  // a star that takes the character stays where it is
            if ((step.kind == Literal && step.c == c) || (step.kind == OneChar && c != '/'))
                to = s + 1;
            else if (!((step.kind == Star && c != '/') || step.kind == AnyRun))
                continue;
            next[to] = 1;
            any = true;
        }
        if (!any)
            return false;
        close(next);
        active.swap(next);
    }
    return active[end] != 0;
}

// One matching pattern is enough, so their order does not matter; without patterns no name is a
// player file.
bool IsPlayerFile(const Manifest& m, const std::string& name)
{
    for (const std::string& pattern : m.playerFiles)
        if (MatchesPlayerFilePattern(pattern, name))
            return true;
    return false;
}

std::string VersionProblem(const std::string& version)
{
    std::vector<std::string> numbers, pre;
    std::string problem;
    return SplitVersion(version, numbers, pre, &problem) ? std::string() : problem;
}

// Negative, zero or positive as a comes before, with or after b. If either version cannot be
// split, unequal texts give -1 in both directions, so a caller that needs a real order must check
// ordered.
int CompareVersions(const std::string& a, const std::string& b, bool* ordered)
{
    std::vector<std::string> numbersA, preA, numbersB, preB;
    const bool placed = SplitVersion(a, numbersA, preA, nullptr) && SplitVersion(b, numbersB, preB, nullptr);
    if (ordered)
        *ordered = placed;
    if (!placed)
        return a == b ? 0 : -1;
    // Missing numbers count as zero, so 1.0 equals 1.0.0.
    const size_t count = std::max(numbersA.size(), numbersB.size());
    numbersA.resize(count, "0");
    numbersB.resize(count, "0");
    for (size_t i = 0; i < count; ++i)
        if (const int c = CompareNumbers(numbersA[i], numbersB[i]))
            return c;
    // A pre-release comes before its release.
    if (preA.empty() || preB.empty())
        return preA.empty() == preB.empty() ? 0 : preA.empty() ? 1 : -1;
    for (size_t i = 0; i < std::min(preA.size(), preB.size()); ++i) {
        const bool numberA = AllDigits(preA[i]), numberB = AllDigits(preB[i]);
        // A numeric identifier comes before a textual one: rc.1 is before rc.x.
        if (numberA != numberB)
            return numberA ? -1 : 1;
        // Digits inside a textual identifier are not read as a number: rc.10 comes after rc.2, but
        // rc10 comes before rc2.
        const int c = numberA ? CompareNumbers(preA[i], preB[i]) : preA[i].compare(preB[i]);
        if (c != 0)
            return c < 0 ? -1 : 1;
    }
    // With all shared identifiers equal, the shorter list comes first: 1.0-rc is before 1.0-rc.1.
    return preA.size() == preB.size() ? 0 : preA.size() < preB.size() ? -1 : 1;
}

std::string ManifestTimeText(int64_t seconds)
{
    // The clamp keeps the year at four digits, as ParseManifestTime requires, and the value
    // non-negative, since / and % round towards zero and would split a negative time wrongly.
    seconds = std::min(std::max(seconds, kFirstTime), kLastTime);
    int64_t year = 0;
    unsigned month = 0, day = 0;
    CivilFromDays(seconds / 86400, year, month, day);
    const int64_t inDay = seconds % 86400;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(year), month, day,
                  static_cast<int>(inDay / 3600), static_cast<int>(inDay / 60 % 60),
                  static_cast<int>(inDay % 60));
    return buf;
}

// Leaves seconds untouched when it returns false.
bool ParseManifestTime(const std::string& text, int64_t& seconds)
{
    // YYYY-MM-DDTHH:MM:SSZ, nothing more or less.
    static const char kForm[] = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != sizeof kForm - 1)
        return false;
    // A "d" in the form stands for a digit and any other character for itself. After this check
    // std::stoi below always gets digits and cannot throw.
    for (size_t i = 0; i < text.size(); ++i)
        if (kForm[i] == 'd' ? (text[i] < '0' || text[i] > '9') : text[i] != kForm[i])
            return false;
    auto number = [&text](size_t at, size_t n) { return std::stoi(text.substr(at, n)); };
    const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month is tested before it indexes kDays. 2000-02-29 passes and 2100-02-29 does not; a
    // leap second written as 60 is refused.
    if (year < 1970 || month < 1 || month > 12 || day < 1 ||
        day > kDays[month - 1] + (month == 2 && leap ? 1 : 0) || hour > 23 || minute > 59 || second > 59)
        return false;
    // The day count is 64 bits wide, so the product is too. 1970-01-02T00:00:01Z gives 1 * 86400 +
    // 1 = 86401.
    seconds = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
              hour * 3600 + minute * 60 + second;
    return true;
}
