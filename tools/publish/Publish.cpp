// orvane-publish: from a game folder to what the mirrors and the package
// service serve (archive, signed manifest, package information, nginx
// block), and the check of all of it before it goes online.
//
//   orvane-publish keygen -o NAME [--unencrypted]
//   orvane-publish pack GAME_FOLDER --name NAME --version V --variant VARIANT
//                  --mirror URL [--location CC] ... --key NAME.key -o OUT [options]
//   orvane-publish resign OUT --key NAME.key [--expires-in DAYS] [--product NAME]
//   orvane-publish verify OUT --pub NAME.pub [--mirror-check]
#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "Archive.h"
#include "Gbk.h"
#include "LittleEndian.h"
#include "Manifest.h"
#include "Md5.h"
#include "MinisignSign.h"
#include "PackageInfo.h"

namespace {

// Turns a game folder into a signed, downloadable package, renews its signature later, and checks
// the result by working it out again. Packing runs in a chain: the archive is written and hashed,
// the manifest is built from those hashes and signed, the service's files are derived from the
// same values, and the set is renamed into place. Verification shares NeedSpace, UnpackedSize,
// HashArchive and UrlPathEncode with packing, so changing one of them can make packages already
// published fail the check. Failures travel as text in err and end as exit status 1.
const char kUsage[] =
    "usage:\n"
    "  orvane-publish keygen -o NAME [--unencrypted]\n"
    "      a new key pair: NAME.key (secret, mode 0600, password-protected unless\n"
    "      --unencrypted) and NAME.pub, in minisign's formats\n"
    "  orvane-publish pack GAME_FOLDER --name NAME --version VERSION --variant VARIANT\n"
    "                 --mirror URL [--location CC] [--mirror URL [--location CC]]...\n"
    "                 --key NAME.key -o OUT [--file-name BASE] [--level 0-9] [--threads N]\n"
    "                 [--piece-size BYTES] [--start-program NAME] [--listen ADDRESS]\n"
    "                 [--server-name NAME] [--url-prefix /PATH/] [--limit-rate RATE]\n"
    "                 [--nginx-include FILE] [--player-file PATTERN]...\n"
    "                 [--product NAME] [--expires-in DAYS]\n"
    "      writes OUT/BASE.zip, BASE.meta4, BASE.meta4.minisig, BASE.info, Default.ashx,\n"
    "      nginx-server.conf and BASE.winget.yaml, a winget manifest template for the\n"
    "      installer (BASE defaults to NAME; a mirror URL is the folder\n"
    "      where OUT is served, and the nginx block serves OUT at the path of that\n"
    "      folder: of the mirror --server-name names, else of the first, unless\n"
    "      --url-prefix gives another). --player-file marks the player's files\n"
    "      (settings and the like, e.g. 'config/*.ini'): installed when missing,\n"
    "      never replaced or removed by a repair or update. VERSION is dotted numbers\n"
    "      with an optional pre-release part (1.0.4, 1.0.4-rc.1). --product names the\n"
    "      game (default Orvane; the installer takes only its own); the signature\n"
    "      expires after DAYS (default 30): renew it with resign before then\n"
    "  orvane-publish resign OUT --key NAME.key [--expires-in DAYS] [--product NAME]\n"
    "      signs every manifest in OUT again with a new signing time and expiry\n"
    "      (default 30 days), the archive untouched; --product also renames the\n"
    "      product (for manifests made before they named one)\n"
    "  orvane-publish verify OUT --pub NAME.pub [--mirror-check]\n"
    "      checks every package in OUT again; exit status 1 with a reason for each problem\n"
    "\n"
    "Passwords are read from the terminal, or as one line from standard input when\n"
    "that is not a terminal.\n";

const uint64_t MiB = 1024 * 1024;

// The next multiple of unit, or v itself when it is one already: 5000 with unit 4096 gives (5000 +
// 4095) / 4096 = 2, so 8192, while 4096 stays 4096 and 0 stays 0. unit must not be zero.
uint64_t RoundUp(uint64_t v, uint64_t unit)
{
    return (v + unit - 1) / unit * unit;
}

// Space the installation needs while the archive and the extracted client are
// both on the disk: each file in whole 4 KiB clusters, each folder one
// cluster, the total rounded up to a whole MiB (the installer shows sizes
// above 1 GiB in whole MiB, rest dropped, so it never reads low).
uint64_t NeedSpace(uint64_t archiveSize, uint64_t unpackedSize)
{
    // An archive of 10000000 bytes and 12000000 unpacked make 22000000, which rounds up to 21 MiB,
    // or 22020096 bytes.
    return RoundUp(archiveSize + unpackedSize, MiB);
}

// A folder, a 1-byte file and an empty file count 4096 + 4096 + 0 = 8192 bytes. Pack passes the
// entries the writer stored and VerifyPackage those of the manifest, so both arrive at the same
// NeedSpace.
uint64_t UnpackedSize(const std::vector<StoredEntry>& entries)
{
    uint64_t total = 0;
    for (const StoredEntry& e : entries)
        total += e.folder ? 4096 : RoundUp(e.size, 4096);
    return total;
}

// Takes one line from standard input, with a prompt and hidden typing when that is a terminal. The
// prompt goes to standard error, so redirected standard output stays free of it. End of input
// gives an empty string, which the caller has to judge.
std::string ReadPassword(const char* prompt)
{
    std::string pw;
    if (isatty(0)) {
        std::fprintf(stderr, "%s", prompt);
        termios old{};
        // When the terminal's settings cannot be read, they are neither changed nor restored.
        const bool echoOff = tcgetattr(0, &old) == 0;
        if (echoOff) {
            termios quiet = old;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            // TCSAFLUSH also drops input typed before the echo went off, so keys pressed too early
            // do not become part of the password.
            tcsetattr(0, TCSAFLUSH, &quiet);
        }
        std::getline(std::cin, pw);
        if (echoOff)
            tcsetattr(0, TCSAFLUSH, &old);
        std::fprintf(stderr, "\n");
    } else {
        std::getline(std::cin, pw);
    }
    // A line piped in with CR LF keeps its CR after getline. Left there it would count as part of
    // the password, and the same password typed at a terminal would not match.
    if (!pw.empty() && pw.back() == '\r')
        pw.pop_back();
    return pw;
}

// Percent-encodes what may not stand in a URL path (UTF-8 names included).
std::string UrlPathEncode(const std::string& s)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Taken as unsigned so that UTF-8 bytes from 0x80 up are valid for isalnum and give table
    // indexes from 0 to 15: the bytes C3 A9 become %C3%A9. A slash is encoded too, as %2F, so a
    // name passed here stays one path segment.
    for (unsigned char c : s) {
        if (std::isalnum(c) || std::strchr("-._~!$&'()*+,;=:@", c))
            out += static_cast<char>(c);
        else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Makes a file name appendable whether or not the user typed the last slash of the mirror's
// folder.
std::string FolderUrl(std::string url)
{
    if (url.empty() || url.back() != '/')
        url += '/';
    return url;
}

// The folder a mirror address names, as nginx matches it against a request:
// the path after the host with its percent-escapes decoded, ending in "/"
// ("/" when the address has no path).
std::string MirrorFolderPath(const std::string& url)
{
    const size_t scheme = url.find("://");
    // The search starts behind "://", or the slashes there would pass for the start of the path.
    // When a "?" or "#" comes first, the address has no path and the result is "/".
    const size_t pathStart = url.find_first_of("/?#", scheme == std::string::npos ? 0 : scheme + 3);
    std::string path;
    if (pathStart != std::string::npos && url[pathStart] == '/') {
        const size_t end = url.find_first_of("?#", pathStart);
        const std::string raw = url.substr(pathStart, end == std::string::npos ? end : end - pathStart);
        for (size_t i = 0; i < raw.size(); ++i) {
            // An escape needs two hex digits behind it: "/my%20game" becomes "/my game", while
            // "%zz" or a cut-off "%2" is copied as it stands. Decoding is a single pass, so
            // "%2541" gives "%41" and is not decoded again.
            if (raw[i] == '%' && i + 2 < raw.size() &&
                std::isxdigit(static_cast<unsigned char>(raw[i + 1])) &&
                std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
                path += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                path += raw[i];
            }
        }
    }
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

// The host of an address, lower-cased, without user, port or brackets.
std::string MirrorHost(const std::string& url)
{
    const size_t scheme = url.find("://");
    const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    std::string authority = url.substr(start, url.find_first_of("/?#", start) - start);
    // The last "@" ends the user part, so an "@" within a password does not cut the host short.
    const size_t at = authority.rfind('@');
    if (at != std::string::npos)
        authority.erase(0, at + 1);
    std::string host;
    // An IPv6 host stands in brackets and holds colons itself, so it ends at "]" and not at the
    // first colon: "[::1]:8080" gives "::1", "Example:8080" gives "example".
    if (!authority.empty() && authority[0] == '[')
        host = authority.substr(1, authority.find(']') - 1);
    else
        host = authority.substr(0, authority.find(':'));
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    return host;
}

// Writes data to a new or emptied file and has it on the disk before reporting success, so callers
// that rename it afterwards move finished contents. O_TRUNC empties an existing file at once,
// which is why files being served are written under a temporary name first.
bool WriteFileAt(const std::string& path, const std::string& data, std::string& err)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        err = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    // One write has to take the whole text; a smaller count is a failure. fsync and close run
    // whatever happened before, so the descriptor is released in each case.
    bool ok = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    ok = (fsync(fd) == 0) && ok;
    ok = (close(fd) == 0) && ok;
    if (!ok)
        err = "cannot write " + path + ": " + std::strerror(errno);
    return ok;
}

// Opens in binary, so CR LF and GBK bytes arrive unchanged. False means the file could not be
// opened, and data is then left as it was.
bool ReadWholeFile(const std::string& path, std::string& data)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    data = ss.str();
    return true;
}

// stat follows links, so a link whose target is gone counts as missing.
bool FileExists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// SHA-256 of the whole archive and of each piece, and its MD5, in one read.
// MD5 runs on a thread of its own: it is the slower of the two.
bool HashArchive(const std::string& path, uint64_t pieceLength, std::string& sha256, std::string& md5,
                 std::vector<std::string>& pieces, uint64_t& size, std::string& err)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        err = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    // whole runs over the entire file, while piece is finished at each piece border and then fed
    // again, so the loop relies on Final leaving it ready for new data.
    Sha256 whole, piece;
    Md5Context md5ctx;
    Md5Init(md5ctx);
    const size_t chunk = 1 << 20;
    // Two buffers take turns: while the MD5 thread still reads one, the next chunk is read from
    // the disk into the other.
    std::vector<unsigned char> bufs[2] = {std::vector<unsigned char>(chunk),
                                          std::vector<unsigned char>(chunk)};
    uint64_t inPiece = 0;
    size = 0;
    pieces.clear();
    std::thread md5Thread;
    int cur = 0;
    ssize_t n;
    for (;;) {
        n = read(fd, bufs[cur].data(), chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // The thread before has to end here. MD5 is a running state that must take the chunks in
        // file order, and the buffer that thread read is the next one to be filled.
        if (md5Thread.joinable())
            md5Thread.join();
        const unsigned char* p = bufs[cur].data();
        const size_t len = static_cast<size_t>(n);
        md5Thread = std::thread([&md5ctx, p, len] { Md5Update(md5ctx, p, len); });
        whole.Update(p, len);
        size_t off = 0;
        while (off < len) {
            // A chunk is cut at piece borders, and a piece may span chunks. With pieces of 1572864
            // bytes and full chunks of 1048576, the first chunk goes to piece 0 whole; the second
            // gives 524288 bytes to finish it and 524288 to begin piece 1.
            const size_t take = static_cast<size_t>(std::min<uint64_t>(len - off, pieceLength - inPiece));
            piece.Update(p + off, take);
            off += take;
            inPiece += take;
            if (inPiece == pieceLength) {
                pieces.push_back(Sha256::Hex(piece.Final()));
                inPiece = 0;
            }
        }
        size += len;
        cur ^= 1;
    }
    // Kept for the message below, since join and close may change errno.
    const int e = errno;
    // Needed after a read error as well: destroying a std::thread that is still joinable ends the
    // program, and the thread uses this call's buffers and MD5 state.
    if (md5Thread.joinable())
        md5Thread.join();
    close(fd);
    if (n < 0) {
        err = "cannot read " + path + ": " + std::strerror(e);
        return false;
    }
    // The last piece is short unless the size is a multiple of pieceLength: 10 MiB in pieces of 4
    // MiB gives 4, 4 and 2. An empty file gives no pieces.
    if (inPiece > 0)
        pieces.push_back(Sha256::Hex(piece.Final()));
    sha256 = Sha256::Hex(whole.Final());
    unsigned char d[16];
    Md5Final(d, md5ctx);
    char hex[33];
    // Each call writes two digits and a NUL that the next call overwrites; the last NUL lands at
    // hex[32], hence 33 bytes.
    for (int i = 0; i < 16; i++)
        std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
    md5 = hex;
    return true;
}

// One section of the service's reply: lines end in CR LF, an empty line closes it so that blocks
// can be strung together, and the whole is converted to GBK. VerifyPackage looks up Size,
// NeedSpace, Md5, Url and Manifest by these names, so a renamed key has to change there too.
std::string PackageBlock(const std::string& variant, const std::string& infoVersion, uint64_t size,
                         uint64_t needSpace, const std::string& md5, const std::string& url,
                         const std::string& manifestUrl)
{
    std::string t = "[" + variant + "]\r\n";
    t += "Version=" + infoVersion + "\r\n";
    t += "Size=" + std::to_string(size) + "\r\n";
    t += "NeedSpace=" + std::to_string(needSpace) + "\r\n";
    t += "Md5=" + md5 + "\r\n";
    t += "Url=" + url + "\r\n";
    t += "Manifest=" + manifestUrl + "\r\n";
    t += "\r\n";
    return Utf8ToGbk(t);
}

// Converts there and back: text that GBK cannot carry does not return unchanged, and the
// comparison fails. Pack uses it to refuse such names before anything is written.
bool GbkSafe(const std::string& s)
{
    return GbkToUtf8(Utf8ToGbk(s)) == s;
}

// Section name of a package block file, or "".
std::string BlockSection(const std::string& gbk)
{
    // Exactly one section is asked for, since MergedReply ranks and replaces a file as a single
    // block.
    PackageInfoSet set;
    ParsePackageInfo(set, gbk.c_str());
    return set.names.size() == 1 ? set.names[0] : "";
}

// Default.ashx is every package block of OUT: sections in the order the
// current reply has them, new ones after. The block of `ourFile` comes from
// `ourBlock` (its file is not yet in place).
std::string MergedReply(const std::string& out, const std::string& ourFile, const std::string& ourBlock)
{
    std::vector<std::pair<std::string, std::string>> blocks;  // section, GBK text
    if (DIR* d = opendir(out.c_str())) {
        std::vector<std::string> names;
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n.size() > 5 && n.compare(n.size() - 5, 5, ".info") == 0 && n[0] != '.')
                names.push_back(n);
        }
        closedir(d);
        // readdir gives names in no fixed order. Sorting makes the reply depend on the files
        // alone, as blocks of equal rank keep this order further down.
        std::sort(names.begin(), names.end());
        for (const std::string& n : names) {
            if (n == ourFile)
                continue;
            std::string text;
            if (ReadWholeFile(out + "/" + n, text))
                blocks.emplace_back(BlockSection(text), text);
        }
    }
    const std::string ourSection = BlockSection(ourBlock);
    // Another file may hold the same section, for instance when a variant is packed again under a
    // new --file-name. The older block gives way, so the reply does not announce one variant
    // twice.
    blocks.erase(std::remove_if(blocks.begin(), blocks.end(), [&](auto& b) { return b.first == ourSection; }),
                 blocks.end());
    blocks.emplace_back(ourSection, ourBlock);
    std::vector<std::string> order;
    std::string current;
    if (ReadWholeFile(out + "/Default.ashx", current)) {
        PackageInfoSet set;
        ParsePackageInfo(set, current.c_str());
        order = set.names;
    }
    // Sections the current reply lacks share the rank order.size(), behind the known ones. With
    // the order cn, en and blocks jp, en, cn the ranks are 2, 1 and 0, so the reply reads cn, en,
    // jp.
    auto rank = [&](const std::string& s) {
        auto it = std::find(order.begin(), order.end(), s);
        return it == order.end() ? order.size() : static_cast<size_t>(it - order.begin());
    };
    // The sort has to be stable: new sections then keep the order of their file names, with the
    // block just packed at the end when it is new too.
    std::stable_sort(blocks.begin(), blocks.end(),
                     [&](auto& a, auto& b) { return rank(a.first) < rank(b.first); });
    std::string reply;
    for (auto& b : blocks)
        reply += b.second;
    return reply;
}

// Joins the values into the text as they are, without escaping. Pack therefore has to vet each of
// them first: the one-word options, the prefix and the resolved output path.
std::string NginxBlock(const std::string& outAbs, const std::string& listen, const std::string& serverName,
                       const std::string& prefix, const std::string& limitRate, const std::string& include)
{
    std::string c;
    c += "# Generated by orvane-publish: serves " + outAbs + "\n";
    c += "server {\n";
    c += "    listen " + listen + ";\n";
    c += "    server_name " + serverName + ";\n";
    c += "    server_tokens off;\n";
    c += "    # Archives go out as they are: byte ranges for parallel and resumed\n";
    c += "    # downloads, never compressed on the way, validators for caches.\n";
    c += "    gzip off;\n";
    c += "    etag on;\n";
    // An exact-match location wins over a prefix location in nginx, so the service's address also
    // works when the prefix below is "/".
    c += "    location = /Default.ashx {\n";
    // $arg_typeid is the query argument typeid; a request without it compares as empty and gets
    // 404 as well.
    c += "        if ($arg_typeid != \"664\") { return 404; }\n";
    c += "        alias \"" + outAbs + "/Default.ashx\";\n";
    // The empty types block turns off the lookup by file extension, so default_type applies and
    // the reply is announced as GBK text.
    c += "        types { }\n";
    c += "        default_type \"text/plain; charset=gbk\";\n";
    c += "        add_header Cache-Control no-store;\n";
    c += "    }\n";
    c += "    location " + prefix + " {\n";
    // alias puts this folder in place of the matched prefix, so both end in a slash: with the
    // prefix /dl/, a request for /dl/x.zip reads x.zip in the output folder.
    c += "        alias \"" + outAbs + "/\";\n";
    c += "        types {\n";
    c += "            application/zip zip;\n";
    c += "            application/metalink4+xml meta4;\n";
    c += "            text/plain minisig;\n";
    c += "        }\n";
    c += "        default_type application/octet-stream;\n";
    if (!limitRate.empty())
        c += "        limit_rate " + limitRate + ";\n";
    // These files change with a new pack, so caches are told not to keep them. The archives get no
    // such header and may be cached.
    c += "        location ~ \\.(info|ashx)$ {\n";
    c += "            types { }\n";
    c += "            default_type \"text/plain; charset=gbk\";\n";
    c += "            add_header Cache-Control no-store;\n";
    c += "        }\n";
    // The served folder is also the working folder: this keeps the server block itself and dot
    // files, such as the .part files of a running pack, from being served.
    c += "        location ~ /(nginx-server\\.conf|\\..*)$ { return 404; }\n";
    c += "    }\n";
    if (!include.empty())
        c += "    include \"" + include + "\";\n";
    c += "}\n";
    return c;
}

// The quiet install's exit codes (installer/flow/ExitCodes.h) that winget has
// a word for, and that word (its ReturnResponse).
struct WingetReturnCode {
    int code;
    const char* response;
};
const WingetReturnCode kWingetReturnCodes[] = {
    {5, "diskFull"},           // not enough space
    {6, "noNetwork"},          // the download failed
    {10, "downgrade"},         // a newer version is installed: nothing changed
    {64, "invalidParameter"},  // a wrong command line
    {130, "cancelledByUser"},  // interrupted
};
// Installed, but the game did not start: for a package manager the install worked.
const int kWingetInstalledNotStarted = 9;

// A winget manifest identifier's part: letters and digits of the product.
std::string WingetIdPart(const std::string& product)
{
    std::string part;
    // In the C locale isalnum accepts ASCII letters and digits alone: "Star Road 2" gives
    // "StarRoad2", while a name written wholly in Chinese leaves the part empty and brings the
    // fallback.
    for (unsigned char c : product)
        if (std::isalnum(c) && part.size() < 32)
            part += static_cast<char>(c);
    return part.empty() ? "Orvane" : part;
}

// A YAML double-quoted scalar of `text`, whatever it holds.
std::string YamlQuoted(const std::string& text)
{
    std::string q = "\"";
    // A quote or backslash would end the scalar or begin an escape, so each gets a backslash; a
    // tab becomes \x09. Bytes from 0x80 up pass unchanged, which keeps UTF-8 names readable.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            q += '\\';
            q += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            q += hex;
        } else {
            q += static_cast<char>(c);
        }
    }
    return q + "\"";
}

// A winget manifest (the singleton form) for the installer that installs this
// package: the quiet install's switches and its exit codes in winget's words.
// The installer's address and SHA-256 are the publisher's to fill in.
std::string WingetManifest(const std::string& product, const std::string& version,
                           const std::string& folderUrl)
{
    // The same part serves as publisher and as package, so the product "Star Road" is identified
    // as StarRoad.StarRoad.
    const std::string id = WingetIdPart(product);
    std::string y;
    y += "# Generated by orvane-publish: a winget manifest template for the game's installer.\n";
    y += "# Put the installer (orvane-installer.exe) where InstallerUrl says, write its SHA-256 below,\n";
    y += "# then check the file with `winget validate`. The quiet install needs a folder:\n";
    y += "# winget passes the one the user names (--location) as --dir.\n";
    y += "# yaml-language-server: $schema=https://aka.ms/winget-manifest.singleton.1.6.0.schema.json\n";
    y += "PackageIdentifier: " + id + "." + id + "\n";
    // Quoted because YAML would read a bare 1.0 as a number and not as text.
    y += "PackageVersion: " + YamlQuoted(version) + "\n";
    y += "PackageLocale: en-US\n";
    y += "Publisher: " + YamlQuoted(product) + "\n";
    y += "PackageName: " + YamlQuoted(product) + "\n";
    y += "License: Proprietary\n";
    y += "ShortDescription: " + YamlQuoted("Downloads, checks and installs " + product + ".") + "\n";
    y += "Installers:\n";
    y += "  - Architecture: x64\n";
    y += "    InstallerType: exe\n";
    y += "    InstallerUrl: " + YamlQuoted(folderUrl + "orvane-installer.exe") + "\n";
    y += "    InstallerSha256: \"" + std::string(64, '0') + "\"\n";
    y += "    InstallModes:\n";
    y += "      - silent\n";
    y += "      - silentWithProgress\n";
    // The long options, which need no order (/D= would have to come last);
    // a package manager installs, the player starts the game.
    y += "    InstallerSwitches:\n";
    y += "      Silent: \"--silent --no-start\"\n";
    y += "      SilentWithProgress: \"--silent --no-start\"\n";
    // Once the C++ escapes are resolved, the YAML value is "--dir \"<INSTALLPATH>\"". winget puts
    // the chosen folder in place of <INSTALLPATH>, and the inner quotes keep a folder with spaces
    // one argument.
    y += "      InstallLocation: \"--dir \\\"<INSTALLPATH>\\\"\"\n";
    y += "    InstallLocationRequired: true\n";
    y += "    InstallerSuccessCodes:\n";
    // winget takes a nonzero exit code for a failed install unless it is listed here, so code 9
    // has to be named as a success.
    y += "      - " + std::to_string(kWingetInstalledNotStarted) + "\n";
    y += "    ExpectedReturnCodes:\n";
    for (const WingetReturnCode& r : kWingetReturnCodes) {
        y += "      - InstallerReturnCode: " + std::to_string(r.code) + "\n";
        y += "        ReturnResponse: " + std::string(r.response) + "\n";
    }
    y += "ManifestType: singleton\n";
    y += "ManifestVersion: 1.6.0\n";
    return y;
}

// The outcome of ParseArgs. A non-empty error means that parsing stopped early and the lists are
// incomplete, so the commands test it before they use anything else.
struct Args {
    std::vector<std::string> positional;
    // Repeated options are kept, and their order carries meaning: pack ties a --location to the
    // --mirror before it.
    std::vector<std::pair<std::string, std::string>> options;  // in order
    std::vector<std::string> flags;
    std::string error;
};

// Sorts the arguments from index `from` on into flags, options with a value, and the rest. An
// option takes the next argument whatever it looks like, so "-o -x" sets -o to "-x". A lone "-"
// counts as positional. The first problem ends the parse.
Args ParseArgs(int argc, char** argv, int from, const std::vector<std::string>& withValue,
               const std::vector<std::string>& flags)
{
    Args a;
    for (int i = from; i < argc; i++) {
        const std::string s = argv[i];
        if (std::find(flags.begin(), flags.end(), s) != flags.end())
            a.flags.push_back(s);
        else if (std::find(withValue.begin(), withValue.end(), s) != withValue.end()) {
            if (i + 1 >= argc) {
                a.error = s + " needs a value";
                return a;
            }
            a.options.emplace_back(s, argv[++i]);
        } else if (s.size() > 1 && s[0] == '-') {
            a.error = "unknown option " + s;
            return a;
        } else
            a.positional.push_back(s);
    }
    return a;
}

// The last occurrence wins, and an empty value from the command line replaces the fallback too.
// Options that may repeat, such as --mirror, are read from a.options directly.
std::string Option(const Args& a, const std::string& name, const std::string& fallback = "")
{
    std::string v = fallback;
    for (auto& o : a.options)
        if (o.first == name)
            v = o.second;
    return v;
}

bool HasFlag(const Args& a, const std::string& f)
{
    return std::find(a.flags.begin(), a.flags.end(), f) != a.flags.end();
}

// Returns the exit status along with printing the reason, so a command can stop with a single
// return statement.
int Fail(const std::string& msg)
{
    std::fprintf(stderr, "orvane-publish: %s\n", msg.c_str());
    return 1;
}

// Days a signature counts: a whole number from 1 to 3650 (ten years).
bool ParseExpiryDays(const std::string& text, int& days)
{
    // At most four digits keep atoi within an int, and the digits-only test keeps out signs and
    // spaces. "0030" counts as 30; "0" and "3651" get past this line and fail the range test
    // below.
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    days = std::atoi(text.c_str());
    return days >= 1 && days <= 3650;
}

const char kExpiryDaysProblem[] = "--expires-in takes a number of days from 1 to 3650";

// The product's name: one line of printable text, nothing the installer's
// own name could not be.
bool UsableProduct(const std::string& product)
{
    if (product.empty() || product.size() > 255)
        return false;
    // The test goes byte by byte, and the limit of 255 counts bytes too: UTF-8 letters outside
    // ASCII pass, each taking two to four of them.
    for (unsigned char c : product)
        if (c < 0x20 || c == 0x7F || c == '"' || c == '\\')
            return false;
    return true;
}

const char kProductProblem[] = "--product takes one line of at most 255 bytes without quotes or backslashes";

// The signing time: now, or SOURCE_DATE_EPOCH (for reproducible output; the
// expiry counts from it too).
int64_t SigningTime()
{
    time_t now = time(nullptr);
    if (const char* sde = std::getenv("SOURCE_DATE_EPOCH"))
        now = static_cast<time_t>(std::atoll(sde));
    return static_cast<int64_t>(now);
}

// The trusted comment: what the signature vouches for besides the bytes.
std::string TrustedComment(int64_t signedAt, const std::string& metaName, const Manifest& m)
{
    // Tabs part the fields, and VerifyPackage searches for the name and the version with a tab on
    // both sides. The last word gives the version its closing tab, which keeps version 1.0 from
    // matching a comment that says 1.0.4.
    return "timestamp:" + std::to_string(static_cast<long long>(signedAt)) + "\tfile:" + metaName +
           "\tname:" + m.name + "\tversion:" + m.version + "\thashed";
}

// The secret key, its password asked for when it has one.
bool LoadSigningKey(const std::string& keyPath, SecretKey& key, std::string& err)
{
    // A false result means either "no password needed" or a failure, and err alone tells them
    // apart. It must therefore be empty on entry, or a good key would be refused.
    const bool encrypted = SecretKeyIsEncrypted(keyPath, err);
    if (!err.empty())
        return false;
    std::string pw = encrypted ? ReadPassword("Password for the secret key: ") : "";
    const bool ok = LoadSecretKey(keyPath, pw, key, err);
    std::fill(pw.begin(), pw.end(), '\0');
    return ok;
}

// Writes the pair and then loads NAME.pub again for the key id it prints, so the message rests on
// the file as it was stored.
int Keygen(int argc, char** argv)
{
    Args a = ParseArgs(argc, argv, 2, {"-o"}, {"--unencrypted"});
    if (!a.error.empty() || !a.positional.empty())
        return Fail(a.error.empty() ? "keygen takes no folder" : a.error);
    const std::string base = Option(a, "-o");
    if (base.empty())
        return Fail("keygen needs -o NAME");
    std::string err;
    if (HasFlag(a, "--unencrypted")) {
        if (!GenerateKeyFiles(base, nullptr, KdfCost(), err))
            return Fail(err);
    } else {
        std::string pw = ReadPassword("Password for the new secret key: ");
        if (pw.empty())
            return Fail("an empty password is refused (use --unencrypted for a key without one)");
        // A typing mistake would lock the new key for good, so the password is asked for twice at
        // a terminal. Piped input supplies one line, and no second one is read.
        if (isatty(0) && ReadPassword("Password again: ") != pw)
            return Fail("the passwords differ");
        const bool ok = GenerateKeyFiles(base, &pw, KdfCost(), err);
        std::fill(pw.begin(), pw.end(), '\0');
        if (!ok)
            return Fail(err);
    }
    PublicKey pk;
    if (!LoadPublicKey(base + ".pub", pk, err))
        return Fail(err);
    std::printf("key pair written: %s.key (secret), %s.pub (key id %s)\n", base.c_str(), base.c_str(),
                KeyIdText(pk.keyId).c_str());
    return 0;
}

// Temporary files of one pack; removed unless the pack reaches its end.
struct Staging {
    // Names are added before their files exist and stay listed after a rename; unlink simply fails
    // for a name that is not there. Files already moved into place are not touched.
    std::vector<std::string> paths;
    // Set when this run made the output folder. A folder that was there before is left alone.
    std::string createdDir;
    // Set after the last rename. Each earlier return leaves it false, and the destructor then
    // clears up.
    bool done = false;
    ~Staging()
    {
        if (done)
            return;
        for (const std::string& p : paths)
            unlink(p.c_str());
        if (!createdDir.empty())
            rmdir(createdDir.c_str());  // only when empty
    }
};

// Works in three stages: judge the options, the key and the folder; build the files under
// temporary names; rename them. The order of the middle stage is fixed by what depends on what:
// the manifest needs the finished archive's hashes, the signature needs the finished manifest, and
// the package information needs the sizes and the MD5.
int Pack(int argc, char** argv)
{
    Args a = ParseArgs(argc, argv, 2, {"--name",          "--version",     "--variant",    "--mirror",
                                       "--location",      "--key",         "-o",           "--file-name",
                                       "--level",         "--threads",     "--piece-size", "--start-program",
                                       "--listen",        "--server-name", "--url-prefix", "--limit-rate",
                                       "--nginx-include", "--player-file", "--product",    "--expires-in"},
                       {});
    if (!a.error.empty())
        return Fail(a.error);
    if (a.positional.size() != 1)
        return Fail("pack needs one game folder");
    const std::string folder = a.positional[0];
    const std::string name = Option(a, "--name");
    const std::string version = Option(a, "--version");
    const std::string variant = Option(a, "--variant");
    const std::string keyPath = Option(a, "--key");
    std::string out = Option(a, "-o");
    // Falls back to the package name, so a name holding a slash is refused further down unless
    // --file-name gives a usable base.
    const std::string fileBase = Option(a, "--file-name", name);
    // The installer starts the entry it knows by this name after extraction.
    const std::string startProgram = Option(a, "--start-program", kStartProgramName);
    if (name.empty() || version.empty() || variant.empty() || keyPath.empty() || out.empty())
        return Fail("pack needs --name, --version, --variant, --key and -o");
    // The installer orders versions to tell an update from a downgrade: one
    // it cannot place would be neither.
    const std::string versionProblem = VersionProblem(version);
    if (!versionProblem.empty())
        return Fail("the version \"" + version + "\" cannot be ordered: " + versionProblem);
    const std::string product = Option(a, "--product", "Orvane");
    if (!UsableProduct(product))
        return Fail(kProductProblem);
    int expiryDays = 30;
    if (!ParseExpiryDays(Option(a, "--expires-in", "30"), expiryDays))
        return Fail(kExpiryDaysProblem);
    std::vector<Mirror> mirrors;
    for (auto& o : a.options) {
        if (o.first == "--mirror") {
            Mirror m;
            m.url = o.second;
            // The first mirror gets priority 1, the next 2. VerifyPackage takes the lowest number
            // for the main mirror, whose address stands in the package information.
            m.priority = static_cast<int>(mirrors.size()) + 1;
            mirrors.push_back(m);
        } else if (o.first == "--location") {
            if (mirrors.empty())
                return Fail("--location belongs after a --mirror");
            if (o.second.size() != 2 || !std::isalpha(static_cast<unsigned char>(o.second[0])) ||
                !std::isalpha(static_cast<unsigned char>(o.second[1])))
                return Fail("--location takes a two-letter country code");
            mirrors.back().location = o.second;
            std::transform(mirrors.back().location.begin(), mirrors.back().location.end(),
                           mirrors.back().location.begin(), [](unsigned char c) { return std::tolower(c); });
        }
    }
    if (mirrors.empty())
        return Fail("pack needs at least one --mirror URL");
    std::vector<std::string> playerFiles;
    for (auto& o : a.options) {
        if (o.first != "--player-file")
            continue;
        const std::string problem = PlayerFilePatternProblem(o.second);
        if (!problem.empty())
            return Fail("--player-file \"" + o.second + "\" cannot be used: " + problem);
        if (std::find(playerFiles.begin(), playerFiles.end(), o.second) == playerFiles.end())
            playerFiles.push_back(o.second);
    }
    for (const Mirror& m : mirrors) {
        if (m.url.compare(0, 7, "http://") != 0 && m.url.compare(0, 8, "https://") != 0)
            return Fail("a mirror must be an http:// or https:// address: " + m.url);
        // A line break would cut the Url line of the package information short, and the rest would
        // read as a line of its own.
        if (m.url.find_first_of(" \t\r\n\"<>") != std::string::npos)
            return Fail("a mirror address may not hold spaces, quotes or angle brackets: " + m.url);
    }
    // A leading dot is refused because ManifestsIn and MergedReply pass over such names and the
    // nginx block answers them with 404: the package would be written and then not be found.
    if (fileBase.empty() || fileBase.find('/') != std::string::npos || fileBase[0] == '.')
        return Fail("the file name \"" + fileBase + "\" cannot name files in the output folder");
    if (!GbkSafe(variant) || !GbkSafe(name))
        return Fail("the name and the variant must be writable in GBK (the package information's code page)");
    // A bracket would break the [variant] line that opens the section, and a tab in the version
    // would break the trusted comment, whose fields are parted by tabs.
    if (variant.find_first_of("[]\r\n") != std::string::npos ||
        name.find_first_of("\r\n") != std::string::npos ||
        version.find_first_of("\r\n\t") != std::string::npos)
        return Fail("the name, version and variant must be one line each, the variant without brackets");
    // The server block serves OUT where the mirror address says it lies: the
    // folder of the mirror this server is (the one --server-name names, else
    // the first), unless --url-prefix says otherwise.
    const std::string serverName = Option(a, "--server-name", "_");
    std::string prefix = Option(a, "--url-prefix");
    // Asks whether the option was given, not whether prefix is empty: an empty --url-prefix has to
    // reach the refusal below and not fall back to the mirror's folder.
    const bool prefixGiven = std::any_of(a.options.begin(), a.options.end(),
                                         [](const auto& o) { return o.first == "--url-prefix"; });
    if (!prefixGiven) {
        // Stays the first mirror unless a host matches, and the default server name "_" matches no
        // ordinary host. With mirrors on the hosts one and two, the second under /files,
        // --server-name two gives the prefix /files/. The server name is lower-cased because
        // MirrorHost returns lower case.
        std::string servedMirror = mirrors[0].url;
        std::string lowerServerName = serverName;
        std::transform(lowerServerName.begin(), lowerServerName.end(), lowerServerName.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        for (const Mirror& m : mirrors) {
            if (MirrorHost(m.url) == lowerServerName) {
                servedMirror = m.url;
                break;
            }
        }
        prefix = MirrorFolderPath(servedMirror);
    }
    if (prefixGiven && (prefix.empty() || prefix[0] != '/' || prefix.back() != '/' ||
                        prefix.find_first_of(" \t;{}\"'") != std::string::npos))
        return Fail("--url-prefix must start and end with / and hold no spaces or nginx syntax");
    // A decoded escape may bring what an nginx block cannot hold unquoted.
    if (!prefixGiven && std::any_of(prefix.begin(), prefix.end(), [](unsigned char c) {
            return c < 0x20 || c == 0x7f || std::strchr(" ;{}\"'#\\", c);
        }))
        return Fail("the mirror's folder \"" + prefix +
                    "\" holds spaces or nginx syntax and cannot be served as it is: give --url-prefix");
    // Values that go into the nginx block: one token each, no quotes.
    for (const char* opt : {"--listen", "--server-name", "--limit-rate", "--nginx-include"}) {
        // A ";" would end the directive and a "$" would begin an nginx variable. Options that were
        // not given come back empty and pass.
        if (Option(a, opt).find_first_of(" \t\r\n;{}\"'\\$") != std::string::npos)
            return Fail(std::string(opt) + " must be one word without quotes, braces, ';' or '$'");
    }
    const int level = std::atoi(Option(a, "--level", "6").c_str());
    if (level < 0 || level > 9)
        return Fail("--level takes 0 to 9");
    // The default is 4 * 1048576 = 4194304 bytes. The lower bound also keeps the piece length
    // above zero, without which the loop in HashArchive could not move forward.
    const long long pieceSize = std::atoll(Option(a, "--piece-size", std::to_string(4 * MiB)).c_str());
    if (pieceSize < 16384)
        return Fail("--piece-size must be at least 16384 bytes");

    // Shared by the calls below and still empty here, as LoadSigningKey requires.
    std::string err;
    // Everything that can be refused is refused before OUT is touched: the
    // key and its password first, then the folder.
    if (!InitCrypto())
        return Fail("libsodium cannot be initialised");
    SecretKey key;
    if (!LoadSigningKey(keyPath, key, err))
        return Fail(err);
    std::vector<SourceEntry> sources;
    ScanOptions scan;
    scan.startProgram = startProgram;
    if (!ScanFolder(folder, scan, sources, err))
        return Fail(err);

    Staging staging;
    struct stat st;
    if (stat(out.c_str(), &st) != 0) {
        if (mkdir(out.c_str(), 0755) != 0)
            return Fail("cannot create the output folder " + out + ": " + std::strerror(errno));
        staging.createdDir = out;
    } else if (!S_ISDIR(st.st_mode)) {
        return Fail(out + " is not a folder");
    }
    // nginx would take a relative path from its own folder, so the block needs the resolved one.
    // The comparison with the game folder needs it too, since links and ".." can hide that one
    // lies in the other.
    char* realOut = realpath(out.c_str(), nullptr);
    if (!realOut)
        return Fail("cannot resolve " + out + ": " + std::strerror(errno));
    const std::string outAbs = realOut;
    if (outAbs.find_first_of("\"\r\n\\$") != std::string::npos) {
        std::free(realOut);
        return Fail(
            "the output folder's path may not hold quotes, backslashes, '$' or line breaks (it goes into "
            "the nginx block)");
    }
    std::free(realOut);
    char* realFolder = realpath(folder.c_str(), nullptr);
    const std::string folderAbs = realFolder ? realFolder : "";
    std::free(realFolder);
    // The added slash makes this a test by whole folder names: /games/orvane2 does not lie in
    // /games/orvane. An output folder inside the game folder would end up in the next archive.
    if (!folderAbs.empty() &&
        (outAbs == folderAbs || outAbs.compare(0, folderAbs.size() + 1, folderAbs + "/") == 0))
        return Fail("the output folder may not lie inside the game folder");

    const std::string zipName = fileBase + ".zip";
    const std::string metaName = fileBase + ".meta4";
    const std::string sigName = metaName + ".minisig";
    const std::string infoName = fileBase + ".info";
    // Builds a temporary name and registers it for removal in one step. The files lie in the
    // output folder itself, so the later rename stays within one file system and can replace the
    // old file in one go.
    auto tmp = [&](const std::string& n) {
        const std::string p = outAbs + "/." + n + ".part";
        staging.paths.push_back(p);
        return p;
    };
    const std::string zipTmp = tmp(zipName), metaTmp = tmp(metaName), sigTmp = tmp(sigName),
                      infoTmp = tmp(infoName), replyTmp = tmp("Default.ashx"),
                      nginxTmp = tmp("nginx-server.conf"), wingetTmp = tmp(fileBase + ".winget.yaml");

    // WriteArchive asks for an empty, seekable file; O_TRUNC clears what an interrupted run may
    // have left under this name.
    int fd = open(zipTmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return Fail("cannot create " + zipTmp + ": " + std::strerror(errno));
    ArchiveOptions ao;
    ao.level = level;
    ao.threads = std::atoi(Option(a, "--threads", "0").c_str());
    std::vector<StoredEntry> stored;
    bool ok = WriteArchive(fd, sources, ao, stored, err);
    if (ok && fsync(fd) != 0) {
        err = std::string("cannot write the archive: ") + std::strerror(errno);
        ok = false;
    }
    // close stands first in the expression so that it runs after a failure too. Its own failure
    // leaves err empty, which the message below allows for.
    ok = (close(fd) == 0) && ok;
    if (!ok)
        return Fail(err.empty() ? "cannot write the archive" : err);

    Manifest m;
    m.fileName = zipName;
    m.name = name;
    m.version = version;
    m.variant = variant;
    m.product = product;
    m.startProgram = startProgram;
    m.playerFiles = playerFiles;
    m.signedAt = SigningTime();
    // 30 days add 30 * 86400 = 2592000 seconds to the signing time.
    m.expiresAt = m.signedAt + int64_t{expiryDays} * 86400;
    m.pieceLength = static_cast<uint64_t>(pieceSize);
    // Size and hashes come from reading the finished file again, so they describe what lies on the
    // disk and not what the writer meant to write. This call also fills m.size, which NeedSpace
    // takes below.
    if (!HashArchive(zipTmp, m.pieceLength, m.sha256, m.md5, m.pieces, m.size, err))
        return Fail(err);
    // Has to come before the next line, which moves the entries out of stored.
    m.unpackedSize = UnpackedSize(stored);
    m.entries = std::move(stored);
    // Works on a copy: mirrors keeps the folder addresses, from which the manifest's address and
    // the winget text are built below, while the manifest lists the folder plus the archive's
    // name.
    for (Mirror mi : mirrors) {
        mi.url = FolderUrl(mi.url) + UrlPathEncode(zipName);
        m.mirrors.push_back(mi);
    }
    const std::string manifestUrl = FolderUrl(mirrors[0].url) + UrlPathEncode(metaName);
    if (!WriteFileAt(metaTmp, ManifestXml(m), err))
        return Fail(err);

    std::string sigText;
    // Signs the manifest file as written, so writing it has to come first. The trusted comment
    // already carries the final name, as the temporary one is gone after the rename.
    if (!SignFile(metaTmp, key, TrustedComment(m.signedAt, metaName, m), sigText, err) ||
        !WriteFileAt(sigTmp, sigText, err))
        return Fail(err);

    // The installer names the archive Version + section: the package's name
    // without the variant at its end, when it ends so.
    std::string infoVersion = name;
    // The name "OrvaneGlobal" with the variant "Global" gives the version "Orvane", and the
    // installer's joining restores the full name. A name equal to the variant is kept whole, since
    // cutting it would leave Version empty.
    if (name.size() > variant.size() &&
        name.compare(name.size() - variant.size(), variant.size(), variant) == 0)
        infoVersion = name.substr(0, name.size() - variant.size());
    const std::string block = PackageBlock(variant, infoVersion, m.size, NeedSpace(m.size, m.unpackedSize),
                                           m.md5, m.mirrors[0].url, manifestUrl);
    // The new block is handed over directly, and infoName tells MergedReply to pass over the file
    // of that name in the folder, which would still hold the values of the previous pack.
    if (!WriteFileAt(infoTmp, block, err) ||
        !WriteFileAt(replyTmp, MergedReply(outAbs, infoName, block), err))
        return Fail(err);
    const std::string nginx = NginxBlock(outAbs, Option(a, "--listen", "80"), serverName, prefix,
                                         Option(a, "--limit-rate"), Option(a, "--nginx-include"));
    if (!WriteFileAt(nginxTmp, nginx, err) ||
        !WriteFileAt(wingetTmp, WingetManifest(product, version, FolderUrl(mirrors[0].url)), err))
        return Fail(err);

    // Into place: the archive before what describes it, so a service reading
    // OUT meanwhile never announces an archive that is not there.
    const std::pair<std::string, std::string> moves[] = {{zipTmp, zipName},
                                                         {metaTmp, metaName},
                                                         {sigTmp, sigName},
                                                         {infoTmp, infoName},
                                                         {replyTmp, "Default.ashx"},
                                                         {nginxTmp, "nginx-server.conf"},
                                                         {wingetTmp, fileBase + ".winget.yaml"}};
    // rename replaces an existing file in one step, so a reader opening a name gets the old
    // contents or the new, not a mixture. After a failure the files moved so far stay, and Staging
    // removes the others.
    for (auto& mv : moves) {
        if (rename(mv.first.c_str(), (outAbs + "/" + mv.second).c_str()) != 0)
            return Fail("cannot move " + mv.second + " into place: " + std::strerror(errno));
    }
    staging.done = true;
    std::printf("packed %s: %zu entries, %llu bytes (%s)\n", zipName.c_str(), m.entries.size(),
                static_cast<unsigned long long>(m.size), m.sha256.c_str());
    return 0;
}

// ---- resign ----

// The manifests of an output folder, by name.
bool ManifestsIn(const std::string& out, std::vector<std::string>& manifests, std::string& err)
{
    DIR* d = opendir(out.c_str());
    if (!d) {
        err = "cannot read the folder " + out + ": " + std::strerror(errno);
        return false;
    }
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        // Adds to the list without clearing it. The length test ensures something stands before
        // ".meta4", which VerifyPackage relies on when it cuts six characters off the name.
        if (n.size() > 6 && n[0] != '.' && n.compare(n.size() - 6, 6, ".meta4") == 0)
            manifests.push_back(n);
    }
    closedir(d);
    std::sort(manifests.begin(), manifests.end());
    return true;
}

// A signature only counts until its manifest's expiry: the publisher signs
// the same archive again, with a new signing time and expiry, before then.
// Everything else the manifest says stays as it was.
int Resign(int argc, char** argv)
{
    Args a = ParseArgs(argc, argv, 2, {"--key", "--expires-in", "--product"}, {});
    if (!a.error.empty())
        return Fail(a.error);
    if (a.positional.size() != 1)
        return Fail("resign needs one output folder");
    const std::string out = a.positional[0];
    const std::string keyPath = Option(a, "--key");
    if (keyPath.empty())
        return Fail("resign needs --key NAME.key");
    int expiryDays = 30;
    if (!ParseExpiryDays(Option(a, "--expires-in", "30"), expiryDays))
        return Fail(kExpiryDaysProblem);
    // Has no default, unlike in pack: left out, each manifest keeps the product it names.
    const std::string product = Option(a, "--product");
    if (!product.empty() && !UsableProduct(product))
        return Fail(kProductProblem);
    std::string err;
    std::vector<std::string> manifests;
    if (!ManifestsIn(out, manifests, err))
        return Fail(err);
    if (manifests.empty())
        return Fail("no manifest (*.meta4) in " + out);
    // Every manifest is read before anything is written: one that cannot be
    // read leaves the folder as it was.
    std::vector<Manifest> read(manifests.size());
    for (size_t i = 0; i < manifests.size(); ++i) {
        std::string xml;
        if (!ReadWholeFile(out + "/" + manifests[i], xml) || !ParseManifest(xml, read[i], err))
            return Fail(manifests[i] + ": " + (err.empty() ? "cannot be read" : err));
    }
    SecretKey key;
    if (!LoadSigningKey(keyPath, key, err))
        return Fail(err);
    // Taken once, so the manifests renewed in one run share their signing time and expiry.
    const int64_t signedAt = SigningTime();
    // One package is finished before the next begins, so a failure leaves the ones before it
    // renewed and those after it as they were.
    for (size_t i = 0; i < manifests.size(); ++i) {
        Manifest& m = read[i];
        m.signedAt = signedAt;
        m.expiresAt = signedAt + int64_t{expiryDays} * 86400;
        if (!product.empty())
            m.product = product;
        const std::string metaPath = out + "/" + manifests[i], sigPath = metaPath + ".minisig";
        const std::string metaTmp = out + "/." + manifests[i] + ".part", sigTmp = metaTmp + ".minisig";
        std::string sigText;
        // The steps depend on each other: the signature is made over the rewritten manifest file,
        // and "&&" stops at the first step that fails.
        const bool written =
            WriteFileAt(metaTmp, ManifestXml(m), err) &&
            SignFile(metaTmp, key, TrustedComment(signedAt, manifests[i], m), sigText, err) &&
            WriteFileAt(sigTmp, sigText, err);
        if (!written || rename(metaTmp.c_str(), metaPath.c_str()) != 0 ||
            rename(sigTmp.c_str(), sigPath.c_str()) != 0) {
            unlink(metaTmp.c_str());
            unlink(sigTmp.c_str());
            return Fail(written ? "cannot move " + manifests[i] + " into place: " + std::strerror(errno)
                                : err);
        }
        std::printf("resigned %s: signed %s, expires %s\n", manifests[i].c_str(),
                    ManifestTimeText(m.signedAt).c_str(), ManifestTimeText(m.expiresAt).c_str());
    }
    return 0;
}

// ---- verify ----

struct Problems {
    // Findings are collected instead of ending the run, so one verify reports on the whole folder.
    std::vector<std::string> list;
    void Add(const std::string& what) { list.push_back(what); }
};

// Reads exactly n bytes, going on after short reads and interruptions; a file that ends sooner is
// a failure, so callers need no count. pread does not use the file position, so calls may jump
// about in any order.
bool PRead(int fd, void* buf, size_t n, uint64_t offset)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = pread(fd, static_cast<char*>(buf) + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// The central directory as the archive has it.
bool ReadCentralDirectory(int fd, uint64_t size, std::vector<StoredEntry>& entries, std::string& why)
{
    if (size < 22) {
        why = "too short for a ZIP archive";
        return false;
    }
    // The end record is 22 bytes plus a comment of at most 65535, so it begins within the last
    // 65557 bytes. A smaller file is read whole.
    const size_t tailLen = static_cast<size_t>(std::min<uint64_t>(size, 22 + 65535));
    std::vector<unsigned char> tail(tailLen);
    if (!PRead(fd, tail.data(), tailLen, size - tailLen)) {
        why = "cannot read its end";
        return false;
    }
    long eocd = -1;
    // Searches backwards, so the match nearest the end counts. Starting 22 bytes before the end
    // keeps the record's fixed fields inside tail.
    for (long i = static_cast<long>(tailLen) - 22; i >= 0; i--) {
        if (LoadLe32(&tail[static_cast<size_t>(i)]) == 0x06054b50) {
            eocd = i;
            break;
        }
    }
    if (eocd < 0) {
        why = "no end of central directory record";
        return false;
    }
    const unsigned char* e = &tail[static_cast<size_t>(eocd)];
    uint64_t count = LoadLe16(e + 10), cdSize = LoadLe32(e + 12), cdStart = LoadLe32(e + 16);
    // A field at its largest value says that the real number stands in the zip64 record. A 20-byte
    // locator lies directly before the end record and holds, at its byte 8, the offset of the
    // 56-byte record with the 64-bit values.
    if (count == 0xFFFF || cdSize == 0xFFFFFFFF || cdStart == 0xFFFFFFFF) {
        const uint64_t eocdAt = size - tailLen + static_cast<uint64_t>(eocd);
        unsigned char loc[20], rec[56];
        if (eocdAt < 20 || !PRead(fd, loc, 20, eocdAt - 20) || LoadLe32(loc) != 0x07064b50 ||
            !PRead(fd, rec, 56, LoadLe64(loc + 8)) || LoadLe32(rec) != 0x06064b50) {
            why = "its zip64 end records are missing or damaged";
            return false;
        }
        count = LoadLe64(rec + 32);
        cdSize = LoadLe64(rec + 40);
        cdStart = LoadLe64(rec + 48);
    }
    // The directory is read into memory in one piece, so its size is also capped at 2 GiB.
    if (cdStart + cdSize > size || cdSize > (1ull << 31)) {
        why = "its central directory lies outside the file";
        return false;
    }
    std::vector<unsigned char> cd(static_cast<size_t>(cdSize));
    if (!PRead(fd, cd.data(), cd.size(), cdStart)) {
        why = "cannot read its central directory";
        return false;
    }
    // p steps from header to header: 46 fixed bytes, then the name, the extra fields and the
    // comment, whose lengths the fixed part gives. The fixed part is tested against the
    // directory's end first, then the whole.
    size_t p = 0;
    for (uint64_t i = 0; i < count; i++) {
        if (p + 46 > cd.size() || LoadLe32(&cd[p]) != 0x02014b50) {
            why = "its central directory is damaged at entry " + std::to_string(i + 1);
            return false;
        }
        const unsigned char* h = &cd[p];
        StoredEntry s;
        s.method = LoadLe16(h + 10);
        s.crc = LoadLe32(h + 16);
        s.compressedSize = LoadLe32(h + 20);
        s.size = LoadLe32(h + 24);
        const size_t nameLen = LoadLe16(h + 28), extraLen = LoadLe16(h + 30), commentLen = LoadLe16(h + 32);
        // The upper half of the external attributes holds the Unix mode. The mask keeps the
        // permission bits and drops the file type, so 0100755 becomes 0755, the form the manifest
        // is compared in.
        s.mode = (LoadLe32(h + 38) >> 16) & 07777;
        s.headerOffset = LoadLe32(h + 42);
        if (p + 46 + nameLen + extraLen + commentLen > cd.size()) {
            why = "its central directory is damaged at entry " + std::to_string(i + 1);
            return false;
        }
        s.name.assign(reinterpret_cast<const char*>(h + 46), nameLen);
        s.folder = !s.name.empty() && s.name.back() == '/';
        const unsigned char* x = h + 46 + nameLen;
        for (size_t k = 0; k + 4 <= extraLen;) {
            const uint16_t id = LoadLe16(x + k), len = LoadLe16(x + k + 2);
            if (id == 1) {
                size_t q = k + 4;
                // The zip64 field lists just the values whose 32-bit place holds 0xFFFFFFFF, in
                // the order size, compressed size, offset. q therefore moves on only when a value
                // is taken: with an ordinary size and a large offset, the offset is the first
                // eight bytes.
                if (s.size == 0xFFFFFFFF && q + 8 <= k + 4 + len) {
                    s.size = LoadLe64(x + q);
                    q += 8;
                }
                if (s.compressedSize == 0xFFFFFFFF && q + 8 <= k + 4 + len) {
                    s.compressedSize = LoadLe64(x + q);
                    q += 8;
                }
                if (s.headerOffset == 0xFFFFFFFF && q + 8 <= k + 4 + len)
                    s.headerOffset = LoadLe64(x + q);
            }
            k += 4 + len;
        }
        // The central directory knows no SHA-256, so that member is not filled here; the content
        // checks work from the manifest's entries.
        entries.push_back(std::move(s));
        p += 46 + nameLen + extraLen + commentLen;
    }
    return true;
}

// Reads one entry through its local header and checks its bytes against the
// manifest: size, CRC-32 and SHA-256.
std::string CheckEntryData(int fd, uint64_t archiveSize, const StoredEntry& m, uint64_t& dataEnd)
{
    // The result is "" or the first problem found. dataEnd is set once the local header has been
    // accepted; an earlier return leaves the caller's value.
    unsigned char h[30];
    if (m.headerOffset + 30 > archiveSize || !PRead(fd, h, 30, m.headerOffset) || LoadLe32(h) != 0x04034b50)
        return "no local header at offset " + std::to_string(m.headerOffset);
    const size_t nameLen = LoadLe16(h + 26), extraLen = LoadLe16(h + 28);
    std::string name(nameLen, '\0');
    if (!PRead(fd, name.data(), nameLen, m.headerOffset + 30) || name != m.name)
        return "the local header names another entry";
    if (LoadLe16(h + 8) != m.method)
        return "the local header gives another method";
    // Bit 11 of the flags marks the name as UTF-8. A pure ASCII name reads the same either way and
    // needs no flag.
    if (!(LoadLe16(h + 6) & 0x0800) &&
        std::any_of(name.begin(), name.end(), [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; }))
        return "the UTF-8 flag is missing";
    // Uses the local header's own lengths, as its extra field may be longer or shorter than the
    // one in the central directory.
    const uint64_t start = m.headerOffset + 30 + nameLen + extraLen;
    dataEnd = start + m.compressedSize;
    if (dataEnd > archiveSize)
        return "its data runs past the end of the archive";
    if (m.method != 0 && m.method != 8)
        return "unknown compression method " + std::to_string(m.method);
    if (m.method == 0 && m.compressedSize != m.size)
        return "stored, but its sizes differ";
    z_stream zs{};
    // Negative window bits select raw deflate, because ZIP stores the data without zlib's header
    // and checksum.
    if (m.method == 8)
        inflateInit2(&zs, -15);
    std::vector<unsigned char> in(1 << 20), out(1 << 20);
    Sha256 sha;
    uLong crc = crc32(0L, Z_NULL, 0);
    uint64_t pos = 0, produced = 0;
    std::string problem;
    // Stored data have no end mark, so they count as ended from the start; deflate data have to
    // report Z_STREAM_END.
    bool streamEnd = m.method == 0;
    while (pos < m.compressedSize && problem.empty()) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(in.size(), m.compressedSize - pos));
        if (!PRead(fd, in.data(), n, start + pos)) {
            problem = "cannot read its data";
            break;
        }
        pos += n;
        if (m.method == 0) {
            sha.Update(in.data(), n);
            crc = crc32(crc, in.data(), static_cast<uInt>(n));
            produced += n;
            continue;
        }
        zs.next_in = in.data();
        zs.avail_in = static_cast<uInt>(n);
        // One input block can unpack to far more than the 1 MiB output buffer, so inflate is
        // called again while input remains, and each part is hashed before the buffer is reused.
        while (zs.avail_in > 0 && !streamEnd) {
            zs.next_out = out.data();
            zs.avail_out = static_cast<uInt>(out.size());
            const int r = inflate(&zs, Z_NO_FLUSH);
            const size_t got = out.size() - zs.avail_out;
            sha.Update(out.data(), got);
            crc = crc32(crc, out.data(), static_cast<uInt>(got));
            produced += got;
            if (r == Z_STREAM_END)
                streamEnd = true;
            else if (r != Z_OK) {
                problem = "its deflate data are damaged";
                break;
            }
        }
    }
    // Problems inside the loop are noted and not returned at once, so the inflate state is
    // released here in those cases too.
    if (m.method == 8)
        inflateEnd(&zs);
    if (!problem.empty())
        return problem;
    if (!streamEnd)
        return "its deflate data end early";
    // An entry without data skips the loop and is still compared from here on, as 0 bytes, CRC-32
    // 0 and the SHA-256 of nothing.
    if (produced != m.size)
        return "it unpacks to " + std::to_string(produced) + " bytes, not " + std::to_string(m.size);
    if (static_cast<uint32_t>(crc) != m.crc)
        return "its CRC-32 does not match";
    if (sha.Final() != m.sha256)
        return "its SHA-256 does not match the manifest";
    return "";
}

// libcurl takes any count other than size * n for a write error, so the full count is reported
// although nothing is kept.
size_t CurlDiscard(char*, size_t size, size_t n, void*)
{
    return size * n;
}

// Returning 0 makes libcurl abort the transfer. The ranges asked for are at most 4096 bytes, so a
// body beyond 1 MiB comes from a server that ignores the range, and the archive is not gathered in
// memory.
size_t CurlCollect(char* p, size_t size, size_t n, void* user)
{
    std::string* s = static_cast<std::string*>(user);
    if (s->size() + size * n > (1 << 20))
        return 0;
    s->append(p, size * n);
    return size * n;
}

// Asks one mirror for the archive's size and a few ranges; "" when all match.
std::string CheckMirror(const std::string& url, int fd, uint64_t size)
{
    // One handle serves the HEAD request and the ranges, so the options set here hold for the
    // later requests as well, and libcurl can reuse the connection.
    CURL* c = curl_easy_init();
    if (!c)
        return "libcurl cannot start";
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 15L);
    // Limits a single transfer, not the whole check, which makes up to four of them.
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, CurlDiscard);
    std::string problem;
    CURLcode rc = curl_easy_perform(c);
    long status = 0;
    // A server that names no length leaves -1 here, and the comparison with the size then reports
    // it.
    curl_off_t length = -1;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (rc != CURLE_OK)
        problem = std::string("cannot be reached: ") + curl_easy_strerror(rc);
    else if (status != 200)
        problem = "answers HEAD with status " + std::to_string(status);
    else if (length != static_cast<curl_off_t>(size))
        problem = "announces " + std::to_string(static_cast<long long>(length)) + " bytes, the manifest " +
                  std::to_string(size);
    const uint64_t span = std::min<uint64_t>(size, 4096);
    // Beginning, middle and end: for 10000 bytes span is 4096 and the starts are 0, 5000 - 2048 =
    // 2952 and 10000 - 4096 = 5904. When half the size is not above span, the middle start falls
    // back to 0. An empty archive has span 0 and no range is asked for.
    const uint64_t starts[] = {0, size / 2 > span ? size / 2 - span / 2 : 0, size - span};
    for (uint64_t first : starts) {
        if (!problem.empty() || span == 0)
            break;
        // HTTP ranges include their last byte, so the first 4096 bytes are written 0-4095.
        const uint64_t last = first + span - 1;
        const std::string range = std::to_string(first) + "-" + std::to_string(last);
        std::string body;
        curl_easy_setopt(c, CURLOPT_NOBODY, 0L);
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, CurlCollect);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
        rc = curl_easy_perform(c);
        // A server that ignores the range answers 200 with the whole file. Parallel and resumed
        // downloads need 206, so nothing else is accepted.
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        std::string local(static_cast<size_t>(span), '\0');
        if (rc != CURLE_OK)
            problem = "range " + range + ": " + curl_easy_strerror(rc);
        else if (status != 206)
            problem = "answers the range " + range + " with status " + std::to_string(status) + ", not 206";
        else if (!PRead(fd, local.data(), local.size(), first) || body != local)
            problem = "serves other bytes than the archive at " + range;
    }
    curl_easy_cleanup(c);
    return problem;
}

// Works out again what pack wrote for one manifest and adds each difference to problems. It stops
// early when the manifest or the archive cannot be read, as nothing is left to compare then; other
// findings let it go on.
void VerifyPackage(const std::string& out, const std::string& metaName, const PublicKey& pub,
                   bool mirrorCheck, Problems& problems)
{
    const std::string metaPath = out + "/" + metaName;
    auto add = [&](const std::string& what) { problems.Add(metaName + ": " + what); };
    std::string trusted, err;
    if (!FileExists(metaPath + ".minisig"))
        add("no signature (" + metaName + ".minisig is missing)");
    else if (!VerifyFileSignature(metaPath, metaPath + ".minisig", pub, trusted, err))
        add(err);
    std::string xml;
    Manifest m;
    if (!ReadWholeFile(metaPath, xml) || !ParseManifest(xml, m, err)) {
        add(err.empty() ? "cannot read the manifest" : err);
        return;
    }
    // What the installer refuses before it looks at the archive.
    if (m.product.empty())
        add("the manifest names no product (pack or resign with --product)");
    // The second of expiry itself counts as expired: signed at 1000 for one day, the manifest is
    // refused from 1000 + 86400 = 87400 on.
    if (m.expiresAt == 0)
        add("the manifest carries no expiry (resign it)");
    else if (static_cast<int64_t>(time(nullptr)) >= m.expiresAt)
        add("the signature expired on " + ManifestTimeText(m.expiresAt) + " (resign it)");
    // Empty when the signature file is missing, which has been reported above already.
    if (!trusted.empty()) {
        if (trusted.find("\tname:" + m.name + "\t") == std::string::npos ||
            trusted.find("\tversion:" + m.version + "\t") == std::string::npos)
            add("the signature's trusted comment names another package: " + trusted);
    }
    const std::string zipPath = out + "/" + m.fileName;
    std::string sha, md5;
    std::vector<std::string> pieces;
    uint64_t size = 0;
    // Cuts the archive by the manifest's own piece length, since hashes can be compared only for
    // the same cuts.
    if (!HashArchive(zipPath, m.pieceLength, sha, md5, pieces, size, err)) {
        add(err);
        return;
    }
    if (size != m.size)
        add("the archive has " + std::to_string(size) + " bytes, the manifest says " +
            std::to_string(m.size));
    if (sha != m.sha256)
        add("the archive's SHA-256 does not match the manifest");
    if (!m.md5.empty() && md5 != m.md5)
        add("the archive's MD5 does not match the manifest");
    if (pieces.size() != m.pieces.size())
        add("the manifest lists " + std::to_string(m.pieces.size()) + " pieces, the archive has " +
            std::to_string(pieces.size()));
    // Runs to the end of the shorter list; a difference in number has been reported. With pieces
    // of 4194304 bytes, piece 2 begins at byte 8388608.
    for (size_t i = 0; i < std::min(pieces.size(), m.pieces.size()); i++) {
        if (pieces[i] != m.pieces[i])
            add("piece " + std::to_string(i) + " (bytes from " + std::to_string(i * m.pieceLength) +
                ") does not match its hash");
    }

    int fd = open(zipPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        add("cannot read " + m.fileName);
        return;
    }
    std::vector<StoredEntry> central;
    std::string why;
    if (!ReadCentralDirectory(fd, size, central, why))
        add("the archive is not a readable ZIP: " + why);
    else if (central.size() != m.entries.size())
        add("the archive has " + std::to_string(central.size()) + " entries, the manifest " +
            std::to_string(m.entries.size()));
    bool hasStart = false;
    uint64_t prevEnd = 0;
    for (size_t i = 0; i < m.entries.size(); i++) {
        const StoredEntry& e = m.entries[i];
        const std::string label = "entry \"" + e.name + "\": ";
        // central is shorter when the directory is damaged or lists fewer entries. The data of the
        // remaining entries are still checked against the manifest.
        if (i < central.size()) {
            const StoredEntry& c = central[i];
            if (c.name != e.name || c.headerOffset != e.headerOffset || c.size != e.size ||
                c.compressedSize != e.compressedSize || c.method != e.method || c.crc != e.crc)
                add(label + "the central directory differs from the manifest");
            else if (c.mode != e.mode)
                add(label + "the recorded mode differs from the manifest");
        }
        // Entries have to lie in the file in the manifest's order. prevEnd is 0 for the first one
        // and after an entry whose local header was refused, so one damaged header does not bring
        // a second message here.
        if (e.headerOffset < prevEnd)
            add(label + "overlaps the entry before it");
        uint64_t end = 0;
        const std::string p = CheckEntryData(fd, size, e, end);
        if (!p.empty())
            add(label + p);
        prevEnd = end;
        if (!e.folder && IsStartProgram(e.name, m.startProgram)) {
            hasStart = true;
            // One execute bit, for owner, group or others, is enough: 0755 passes and 0644 does
            // not.
            if ((e.mode & 0111) == 0)
                add(label + "the start program is not recorded executable");
        }
    }
    if (!hasStart)
        add("the archive holds no start program \"" + m.startProgram + "\"");

    // The package information block, alone and in the service's reply.
    std::string mirror0, manifestUrl;
    if (!m.mirrors.empty()) {
        // Pack numbers the mirrors from 1 and announces the first, so the lowest priority finds
        // that one whatever order the manifest lists them in.
        auto first =
            std::min_element(m.mirrors.begin(), m.mirrors.end(),
                             [](const Mirror& x, const Mirror& y) { return x.priority < y.priority; });
        mirror0 = first->url;
        // The manifest lies beside the archive: the archive's address up to its last slash, plus
        // the encoded manifest name, has to give the address pack wrote.
        manifestUrl = mirror0.substr(0, mirror0.rfind('/') + 1) + UrlPathEncode(metaName);
    } else {
        add("the manifest lists no mirror");
    }
    const std::string infoName = metaName.substr(0, metaName.size() - 6) + ".info";
    const std::string expectedNeed = std::to_string(NeedSpace(size, UnpackedSize(m.entries)));
    for (const std::string& file : {infoName, std::string("Default.ashx")}) {
        std::string text;
        if (!ReadWholeFile(out + "/" + file, text)) {
            add(file + " is missing");
            continue;
        }
        PackageInfoSet set;
        ParsePackageInfo(set, text.c_str());
        // Default.ashx may hold the sections of several packages, so the record is looked up by
        // this manifest's variant.
        auto it = set.records.find(m.variant);
        if (it == set.records.end()) {
            add(file + " has no section [" + m.variant + "]");
            continue;
        }
        const PackageInfo* rec = it->second.get();
        // Size and Md5 are compared with what was measured from the archive, not with the
        // manifest's figures, so a block left from an earlier pack shows up.
        const std::pair<const char*, std::string> want[] = {{"Size", std::to_string(size)},
                                                            {"NeedSpace", expectedNeed},
                                                            {"Md5", md5},
                                                            {"Url", mirror0},
                                                            {"Manifest", manifestUrl}};
        for (auto& w : want) {
            const std::string have = GetPackageValue(rec, w.first);
            if (have != w.second)
                add(file + ": " + w.first + " is \"" + have + "\", expected \"" + w.second + "\"");
        }
        // The first LF has to belong to the first CR LF. In "a\r\nb" the LF is at 2 and the CR LF
        // at 1, which passes; in "a\nb\r\n" the LF at 1 lies before the CR LF at 3, which is
        // reported.
        if (text.find("\r\n") == std::string::npos || text.find_first_of("\n") < text.find("\r\n"))
            add(file + " does not end its lines with CR LF");
    }

    if (mirrorCheck) {
        for (const Mirror& mi : m.mirrors) {
            const std::string p = CheckMirror(mi.url, fd, size);
            if (!p.empty())
                add("mirror " + mi.url + " " + p);
        }
    }
    close(fd);
}

int Verify(int argc, char** argv)
{
    Args a = ParseArgs(argc, argv, 2, {"--pub"}, {"--mirror-check"});
    if (!a.error.empty())
        return Fail(a.error);
    if (a.positional.size() != 1)
        return Fail("verify needs one output folder");
    const std::string out = a.positional[0];
    const std::string pubPath = Option(a, "--pub");
    if (pubPath.empty())
        return Fail("verify needs --pub NAME.pub");
    if (!InitCrypto())
        return Fail("libsodium cannot be initialised");
    PublicKey pub;
    std::string err;
    if (!LoadPublicKey(pubPath, pub, err))
        return Fail(err);
    std::vector<std::string> manifests;
    if (!ManifestsIn(out, manifests, err))
        return Fail(err);
    Problems problems;
    // A folder without manifests counts as a problem, or a mistyped path would pass the check.
    if (manifests.empty())
        problems.Add("no manifest (*.meta4) in " + out);
    const bool mirrorCheck = HasFlag(a, "--mirror-check");
    // Done once, before the first handle is made; the matching cleanup follows the last package.
    if (mirrorCheck)
        curl_global_init(CURL_GLOBAL_ALL);
    for (const std::string& n : manifests)
        VerifyPackage(out, n, pub, mirrorCheck, problems);
    if (mirrorCheck)
        curl_global_cleanup();
    for (const std::string& p : problems.list)
        std::fprintf(stderr, "problem: %s\n", p.c_str());
    if (!problems.list.empty()) {
        std::fprintf(stderr, "orvane-publish: %zu problem(s) found in %s\n", problems.list.size(),
                     out.c_str());
        return 1;
    }
    // Reached when no package had a problem; a single finding keeps the ok lines of the others
    // from being printed too.
    for (const std::string& n : manifests)
        std::printf("ok: %s\n", n.c_str());
    return 0;
}

}  // namespace

// The exit status is 0 for success and for help that was asked for, 1 for a command that failed,
// and 2 for a missing or unknown command. argc is tested first because argv[1] is no string when
// there are no arguments.
int main(int argc, char** argv)
{
    if (argc < 2 || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "--help")) {
        std::fputs(kUsage, argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    // keygen and resign do not initialise libsodium themselves, so this has to stay ahead of the
    // choice of command.
    if (!InitCrypto())
        return Fail("libsodium cannot be initialised");
    const std::string cmd = argv[1];
    if (cmd == "keygen")
        return Keygen(argc, argv);
    if (cmd == "pack")
        return Pack(argc, argv);
    if (cmd == "resign")
        return Resign(argc, argv);
    if (cmd == "verify")
        return Verify(argc, argv);
    std::fputs(kUsage, stderr);
    return 2;
}
