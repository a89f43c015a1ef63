/*
 * Packs a folder into a zip archive in two passes. ScanFolder walks the tree through Walker,
 * refuses names and links that cannot be installed, and fills a list with the size and identity of
 * the files. WriteArchive takes that list in the same order, checks each file against its recorded
 * identity, and writes headers and data, then the central directory. At levels above 0 a
 * Compressor deflates blocks on its own threads, while the calling thread alone reads, hashes and
 * writes. A failure returns false with the reason in err, and what was written by then is no
 * complete archive.
 */
#include "Archive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <cctype>
#include <cwctype>
#include <deque>
#include <locale.h>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "LittleEndian.h"

namespace {

// Every entry carries this time: 2020-01-01 00:00:00 in DOS form. The
// installer keeps no entry times, and a fixed one keeps the bytes reproducible.
const uint16_t kDosTime = 0;
// Years since 1980 sit above bit 9, the month above bit 5, the day below: 40 << 9 | 1 << 5 | 1 =
// 0x5021.
const uint16_t kDosDate = ((2020 - 1980) << 9) | (1 << 5) | 1;
// In a 32-bit zip field this value means "look in the zip64 data", so a real value equal to it
// needs zip64 as well.
const uint32_t kMax32 = 0xFFFFFFFFu;
// The installer reads entry names into 256 bytes with their terminator.
const size_t kMaxNameBytes = 255;

// Reads errno as it stands, so it must be called before another system call, such as a close, can
// change it.
std::string Errno(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// Decodes each sequence and checks the resulting code point, not just the bit patterns. FoldCase
// relies on this check and decodes without repeating it.
bool ValidUtf8(const std::string& s)
{
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        int n;
        uint32_t cp;
        if (c < 0x80) {
            i++;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The last byte of the sequence would be at i + n, so a sequence cut off by the end of the
        // string is refused before the loop reads past it.
        if (i + n >= s.size())
            return false;
        for (int k = 1; k <= n; k++) {
            const unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // The smallest code point that needs n following bytes. C0 AF decodes to 0x2F with n = 1,
        // which is below 0x80, so this longer spelling of "/" is refused. Surrogates are refused
        // too.
        const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

// Whether Windows takes the name for a device: CON, PRN, AUX, NUL, COM1 to
// COM9 and LPT1 to LPT9 (also with the superscript digits), in any case, also
// with an extension or spaces before it ("nul.txt", "Com1 .log"). No file of
// such a name can be made there.
bool ReservedOnWindows(const std::string& name)
{
    std::string base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    for (char& c : base)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL")
        return true;
    const std::string stem = base.substr(0, 3);
    if (stem != "COM" && stem != "LPT")
        return false;
    // Exactly one digit counts: "COM1" is reserved, "COM10" and "COM0" are not. The superscript
    // digits are two bytes each in UTF-8, hence the string comparisons.
    const std::string digit = base.substr(3);
    return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\xC2\xB9" ||
           digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

// Why a file name cannot go into the archive, or "" when it can. Names must
// survive extraction on Windows as well as on Linux.
std::string NameProblem(const std::string& name)
{
    if (!ValidUtf8(name))
        return "it is not valid UTF-8";
    // The control check has to come first: strchr would also match a zero byte, by finding the
    // terminator of its list.
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F)
            return "it holds a control character";
        if (std::strchr("\\:*?\"<>|", c))
            return std::string("it holds '") + static_cast<char>(c) + "', which Windows file names cannot";
    }
    // Needs a name that is not empty; Walk passes the names readdir returned, one path component
    // at a time.
    if (name.back() == ' ' || name.back() == '.')
        return "it ends with a space or dot, which Windows drops";
    if (ReservedOnWindows(name))
        return "Windows takes it for a device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9), so no file can have "
               "it "
               "there";
    return "";
}

// A name as Windows compares names: without regard to case. Windows folds by
// a table of its own; the C library's Unicode table (C.UTF-8) is close to it,
// and ASCII alone is folded where that locale is missing. The name is valid
// UTF-8 (NameProblem).
std::u32string FoldCase(const std::string& name)
{
    // Made once, on the first call, and kept for the life of the program. It is null when the
    // locale is missing.
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    std::u32string folded;
    size_t i = 0;
    while (i < name.size()) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        // The first byte gives the number of bytes that follow, and 0x3F >> more masks its
        // payload: 0x1F, 0x0F or 0x07. For C3 A9, more is 1, and 3 << 6 | 0x29 gives 0xE9, which
        // folds to 0xC9.
        const int more = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        uint32_t cp = more == 0 ? c : c & (0x3F >> more);
        for (int k = 1; k <= more && i + k < name.size(); k++)
            cp = (cp << 6) | (static_cast<unsigned char>(name[i + k]) & 0x3F);
        i += static_cast<size_t>(more) + 1;
        if (cp < 0x80)
            cp = static_cast<uint32_t>(std::toupper(static_cast<int>(cp)));
        else if (unicode)
            cp = static_cast<uint32_t>(towupper_l(static_cast<wint_t>(cp), unicode));
        folded += static_cast<char32_t>(cp);
    }
    return folded;
}

// Names that Windows would take for one: "Data/" and "data/", "a.txt" and
// "A.TXT", also a file and a folder ("readme" and "README/"). Only the
// uppermost pair of a clash is named: what two clashing folders hold clashes
// too. "" when there are none.
std::string CaseClashes(const std::vector<SourceEntry>& entries)
{
    // seen maps a folded name to the first entry that had it; clashing holds the folded names
    // whose contents are no longer reported. This needs each folder to come before what it holds,
    // the order in which Walk adds entries.
    std::map<std::u32string, std::string> seen;
    std::set<std::u32string> clashing;
    std::vector<std::string> pairs;
    for (const SourceEntry& e : entries) {
        // Without its closing slash a folder gets the same key as a file of that name, so the two
        // can clash.
        const std::string name = e.folder ? e.name.substr(0, e.name.size() - 1) : e.name;
        const std::u32string key = FoldCase(name);
        const size_t slash = key.rfind(U'/');
        if (slash != std::u32string::npos && clashing.count(key.substr(0, slash))) {
            // The skipped name joins the set as well, so that entries deeper down find their own
            // parent there and are skipped in turn.
            clashing.insert(key);
            continue;
        }
        auto [it, fresh] = seen.emplace(key, e.name);
        if (!fresh) {
            clashing.insert(key);
            pairs.push_back("\"" + it->second + "\" and \"" + e.name + "\"");
        }
    }
    if (pairs.empty())
        return "";
    std::string list;
    // The message names at most 20 pairs: with 25 clashes it lists 20 and ends in "and 5 more".
    const size_t shown = std::min<size_t>(pairs.size(), 20);
    for (size_t i = 0; i < shown; i++)
        list += (i ? "; " : "") + pairs[i];
    if (pairs.size() > shown)
        list += "; and " + std::to_string(pairs.size() - shown) + " more";
    return "names that differ only in case are one name on Windows, where the game must install too: " + list;
}

// The size is not part of the identity; it is kept in the entry itself, and IsScannedFile compares
// it from there.
void SetIdentity(const struct stat& st, SourceEntry& entry)
{
    entry.identity.device = static_cast<uint64_t>(st.st_dev);
    entry.identity.inode = static_cast<uint64_t>(st.st_ino);
    entry.identity.modifiedSeconds = static_cast<int64_t>(st.st_mtim.tv_sec);
    entry.identity.modifiedNanoseconds = static_cast<int64_t>(st.st_mtim.tv_nsec);
}

// Whether a handle's file is the one the scan saw: the same file, size and
// modification time.
bool IsScannedFile(const struct stat& st, const SourceEntry& entry)
{
    // Device and inode tell a file put in the place of another; size and modification time tell
    // one that was written to in place.
    return S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_dev) == entry.identity.device &&
           static_cast<uint64_t>(st.st_ino) == entry.identity.inode &&
           static_cast<uint64_t>(st.st_size) == entry.size &&
           static_cast<int64_t>(st.st_mtim.tv_sec) == entry.identity.modifiedSeconds &&
           static_cast<int64_t>(st.st_mtim.tv_nsec) == entry.identity.modifiedNanoseconds;
}

std::string ChangedWhileReading(const std::string& name)
{
    return name +
           " was replaced or changed while pack ran; nothing is packed (pack again once nothing writes "
           "into the game folder)";
}

// The state of one scan, shared by all levels of the recursion. Walk has to finish before
// ResolveLinks runs, because a link may lead to a file that is visited later.
struct Walker {
    const ScanOptions& options;
    std::string rootReal;
    std::vector<SourceEntry>& entries;
    std::string& err;
    // Links to files: stored as copies of the file in the folder they lead to.
    struct LinkToFile {
        // An index and not a pointer, since entries grows during the walk and may move its
        // elements.
        size_t entry;
        uint64_t device, inode;
        std::string target;  // its real path, for the message
    };
    std::vector<LinkToFile> links;

    // The slash check keeps a neighbour with a longer name out: for the root "/g/one", the path
    // "/g/one2/x" starts with the same characters but has "2" where the slash must be. The root
    // itself is not inside.
    bool Inside(const std::string& real) const
    {
        return real.size() > rootReal.size() && real.compare(0, rootReal.size(), rootReal) == 0 &&
               real[rootReal.size()] == '/';
    }

    // The folder `dirFd` (reached from the root's handle without following a
    // link) at `dirPath`, its entries named `prefix` + name.
    bool Walk(int dirFd, const std::string& dirPath, const std::string& prefix)
    {
        // closedir closes the handle it was given, so the listing gets a duplicate and dirFd stays
        // usable for the fstatat and openat calls below. The caller closes dirFd.
        const int listFd = dup(dirFd);
        DIR* d = listFd < 0 ? nullptr : fdopendir(listFd);
        if (!d) {
            if (listFd >= 0)
                close(listFd);
            err = Errno("cannot read the folder " + (prefix.empty() ? dirPath : prefix));
            return false;
        }
        std::vector<std::string> names;
        // readdir returns null both at the end and on an error; only errno tells them apart, so it
        // is cleared first and saved before closedir can change it.
        errno = 0;
        while (dirent* e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        }
        const int readErr = errno;
        closedir(d);
        if (readErr) {
            errno = readErr;
            err = Errno("cannot list the folder " + (prefix.empty() ? dirPath : prefix));
            return false;
        }
        // readdir gives no fixed order. Sorting by bytes makes the order of entries, and with it
        // the archive, the same for the same folder.
        std::sort(names.begin(), names.end());
        for (const std::string& n : names) {
            const std::string path = dirPath + "/" + n;
            const std::string entryName = prefix + n;
            const std::string problem = NameProblem(n);
            if (!problem.empty()) {
                err = "cannot store \"" + entryName + "\": " + problem;
                return false;
            }
            struct stat st;
            // Looks at the name itself first, so that a link is recognised; for a link the second
            // fstatat below replaces st with the data of the file it leads to.
            if (fstatat(dirFd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                err = Errno("cannot read " + entryName);
                return false;
            }
            const bool link = S_ISLNK(st.st_mode);
            std::string target;
            if (link) {
                char* real = realpath(path.c_str(), nullptr);
                if (!real) {
                    err = Errno("the link " + entryName + " leads nowhere");
                    return false;
                }
                target = real;
                std::free(real);
                if (!Inside(target)) {
                    err = "the link " + entryName + " leads out of the game folder (to " + target + ")";
                    return false;
                }
                if (fstatat(dirFd, n.c_str(), &st, 0) != 0) {
                    err = Errno("cannot read " + entryName);
                    return false;
                }
                if (S_ISDIR(st.st_mode)) {
                    err = "the link " + entryName +
                          " names a folder; only links to files are packed (as copies)";
                    return false;
                }
            }
            // The closing slash marks a folder in the archive and counts towards the length limit:
            // a folder path of 255 bytes becomes 256 and is refused.
            const std::string stored = entryName + (S_ISDIR(st.st_mode) ? "/" : "");
            if (stored.size() > kMaxNameBytes) {
                err = "cannot store \"" + stored + "\": its name is longer than " +
                      std::to_string(kMaxNameBytes) + " bytes";
                return false;
            }
            if (S_ISDIR(st.st_mode)) {
                // Added before the recursion, so a folder precedes its contents. Folders get mode
                // 0755, whatever the source has.
                entries.push_back({stored, path, true, 0755, 0, {}});
                const int sub = openat(dirFd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                struct stat opened;
                // The name could have been given to another folder, or to a link, since fstatat
                // looked at it; device and inode show whether the opened handle is still the same
                // folder.
                if (sub < 0 || fstat(sub, &opened) != 0 || opened.st_dev != st.st_dev ||
                    opened.st_ino != st.st_ino) {
                    // ELOOP and ENOTDIR mean that a link or something else now has the folder's
                    // name, which is reported as a change; other open errors are reported as they
                    // are. The text is made before close, while errno still holds.
                    const bool gone = sub < 0 && errno != ELOOP && errno != ENOTDIR;
                    err = gone ? Errno("cannot read the folder " + stored) : ChangedWhileReading(stored);
                    if (sub >= 0)
                        close(sub);
                    return false;
                }
                const bool ok = Walk(sub, path, stored);
                close(sub);
                if (!ok)
                    return false;
            } else if (S_ISREG(st.st_mode)) {
                // Whether the pack may open it, asked without opening it: the
                // pack opens each file once, and reads it from that handle.
                if (!link && faccessat(dirFd, n.c_str(), R_OK, AT_EACCESS) != 0) {
                    err = Errno("cannot read " + entryName);
                    return false;
                }
                // The start program is stored as executable even when the source file lacks the
                // bit; other files are when any of the three execute bits is set.
                const bool start = IsStartProgram(stored, options.startProgram);
                const uint32_t mode = (start || (st.st_mode & 0111)) ? 0755 : 0644;
                if (link) {
                    links.push_back({entries.size(), static_cast<uint64_t>(st.st_dev),
                                     static_cast<uint64_t>(st.st_ino), target});
                    // The empty path marks a link that is not resolved yet: ResolveLinks leaves
                    // such entries out of its table and fills in path, size and identity from the
                    // file found.
                    entries.push_back({stored, "", false, mode, static_cast<uint64_t>(st.st_size), {}});
                } else {
                    entries.push_back({stored, path, false, mode, static_cast<uint64_t>(st.st_size), {}});
                    SetIdentity(st, entries.back());
                }
            } else {
                err = entryName + " is neither a file nor a folder";
                return false;
            }
        }
        return true;
    }

    // A link's bytes are those of the file in the folder it leads to, read
    // from where the walk found that file: the walk saw every file in the
    // folder, so a link whose file it did not see leads out of it.
    bool ResolveLinks()
    {
        // Keyed by device and inode, so the way a link is spelled, or a chain of links, does not
        // matter. Of several hard links to one file the first is kept, which serves equally well
        // since they share their bytes.
        std::map<std::pair<uint64_t, uint64_t>, size_t> files;
        for (size_t i = 0; i < entries.size(); i++)
            if (!entries[i].folder && !entries[i].path.empty())
                files.emplace(std::make_pair(entries[i].identity.device, entries[i].identity.inode), i);
        for (const LinkToFile& link : links) {
            SourceEntry& e = entries[link.entry];
            const auto found = files.find({link.device, link.inode});
            if (found == files.end()) {
                err = "the link " + e.name + " leads out of the game folder (to " + link.target + ")";
                return false;
            }
            const SourceEntry& file = entries[found->second];
            e.path = file.path;
            e.size = file.size;
            e.identity = file.identity;
        }
        return true;
    }
};

// The limit itself counts as too large because it is the marker value: 4294967294 still fits the
// classic field, 4294967295 does not.
bool NeedsZip64Sizes(uint64_t size)
{
    return size >= kMax32;
}

// Local header. Sizes in a zip64 entry go into its extra field; the header's
// length never changes between the first write and the final one.
std::string LocalHeader(const StoredEntry& e)
{
    // Decided by the uncompressed size, which is known before any data is read. The compressed
    // size needs no test of its own: WriteArchive stores a file whose deflated form is not
    // smaller, so it ends up no larger than e.size.
    const bool z64 = NeedsZip64Sizes(e.size);
    std::string h;
    AppendLe32(h, 0x04034b50);
    AppendLe16(h, z64 ? 45 : 20);
    AppendLe16(h, 0x0800);  // names are UTF-8
    AppendLe16(h, e.method);
    AppendLe16(h, kDosTime);
    AppendLe16(h, kDosDate);
    AppendLe32(h, e.crc);
    AppendLe32(h, z64 ? kMax32 : static_cast<uint32_t>(e.compressedSize));
    AppendLe32(h, z64 ? kMax32 : static_cast<uint32_t>(e.size));
    AppendLe16(h, static_cast<uint16_t>(e.name.size()));
    // The extra field is a tag and a length of 2 bytes each and two 8-byte sizes, 20 bytes in all;
    // its length field below counts only the 16 after it.
    AppendLe16(h, z64 ? 20 : 0);
    h += e.name;
    if (z64) {
        AppendLe16(h, 1);
        AppendLe16(h, 16);
        AppendLe64(h, e.size);
        AppendLe64(h, e.compressedSize);
    }
    return h;
}

// Unlike the local header, this is written once all values are final, so its length may depend on
// the offset. The zip64 part holds just the values whose 32-bit field carries the marker, in the
// order sizes, then offset.
std::string CentralHeader(const StoredEntry& e)
{
    const bool z64Sizes = NeedsZip64Sizes(e.size);
    const bool z64Offset = e.headerOffset >= kMax32;
    std::string extra;
    if (z64Sizes) {
        AppendLe64(extra, e.size);
        AppendLe64(extra, e.compressedSize);
    }
    if (z64Offset)
        AppendLe64(extra, e.headerOffset);
    std::string h;
    AppendLe32(h, 0x02014b50);
    AppendLe16(h, (3 << 8) | 63);  // made on Unix: the mode bits are in the external attributes
    AppendLe16(h, (z64Sizes || z64Offset) ? 45 : 20);
    AppendLe16(h, 0x0800);
    AppendLe16(h, e.method);
    AppendLe16(h, kDosTime);
    AppendLe16(h, kDosDate);
    AppendLe32(h, e.crc);
    AppendLe32(h, z64Sizes ? kMax32 : static_cast<uint32_t>(e.compressedSize));
    AppendLe32(h, z64Sizes ? kMax32 : static_cast<uint32_t>(e.size));
    AppendLe16(h, static_cast<uint16_t>(e.name.size()));
    // 4 more than the values, for the tag and length: 20 with the sizes, 12 with the offset alone,
    // 28 with both.
    AppendLe16(h, static_cast<uint16_t>(extra.empty() ? 0 : extra.size() + 4));
    AppendLe16(h, 0);  // comment
    AppendLe16(h, 0);  // disk
    AppendLe16(h, 0);  // internal attributes
    // The Unix file type and mode go into the upper 16 bits, the DOS folder flag into the lower
    // ones: a folder with 0755 gives 0x41ED0010, a file with 0644 gives 0x81A40000.
    const uint32_t type = e.folder ? 0040000 : 0100000;
    AppendLe32(h, ((type | e.mode) << 16) | (e.folder ? 0x10 : 0));
    AppendLe32(h, z64Offset ? kMax32 : static_cast<uint32_t>(e.headerOffset));
    h += e.name;
    if (!extra.empty()) {
        AppendLe16(h, 1);
        AppendLe16(h, static_cast<uint16_t>(extra.size()));
        h += extra;
    }
    return h;
}

// A block of one file's bytes on its way through a compressing thread.
struct Block {
    size_t entry = 0;
    // Set on the block that completes the file; it makes Compress end the deflate stream instead
    // of only flushing it.
    bool last = false;
    std::vector<unsigned char> input;
    std::vector<unsigned char>
        dictionary;  // the 32 KiB before the block, so the ratio stays close to one stream
    std::vector<unsigned char> output;
    uint32_t crc = 0;
    // Set and read under the Compressor's mutex, which also makes output and crc visible to the
    // thread that waited for it.
    bool done = false;
};

// A pool of threads that take blocks from one queue. Blocks may finish in any order; the caller
// restores the order by waiting for them in the order it submitted them. The caller owns the
// blocks.
class Compressor
{
public:
    Compressor(int level, int threads) : m_level(level)
    {
        for (int i = 0; i < threads; i++)
            m_threads.emplace_back([this] { Run(); });
    }
    // Threads leave only when the queue is empty, so blocks still queued are compressed first and
    // have to exist until the join returns.
    ~Compressor()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_cv.notify_all();
        for (std::thread& t : m_threads)
            t.join();
    }
    // Takes a bare pointer: the block must stay alive, and its input and dictionary untouched,
    // until WaitDone has returned for it.
    void Submit(Block* b)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queue.push_back(b);
        }
        m_cv.notify_one();
    }
    void WaitDone(Block* b)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_doneCv.wait(lock, [b] { return b->done; });
    }

private:
    void Run()
    {
        // Each thread sets up one stream and reuses it for all its blocks. The negative window
        // size selects raw deflate without the zlib header and checksum, which is what a zip entry
        // holds.
        z_stream zs{};
        deflateInit2(&zs, m_level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        for (;;) {
            Block* b;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_cv.wait(lock, [this] { return m_stop || !m_queue.empty(); });
                if (m_queue.empty())
                    break;
                b = m_queue.front();
                m_queue.pop_front();
            }
            Compress(zs, *b);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // From here on the owner may delete the block, so this thread does not touch it
                // again.
                b->done = true;
            }
            m_doneCv.notify_all();
        }
        deflateEnd(&zs);
    }

    static void Compress(z_stream& zs, Block& b)
    {
        b.crc = static_cast<uint32_t>(crc32(0L, b.input.data(), static_cast<uInt>(b.input.size())));
        // Drops everything left from the previous block, which may belong to another file. The
        // dictionary can be set only after this.
        deflateReset(&zs);
        if (!b.dictionary.empty())
            deflateSetDictionary(&zs, b.dictionary.data(), static_cast<uInt>(b.dictionary.size()));
        // The 16 spare bytes leave room for the empty block that a sync flush adds, so one call to
        // deflate can take the whole input.
        b.output.resize(deflateBound(&zs, b.input.size()) + 16);
        zs.next_in = b.input.data();
        zs.avail_in = static_cast<uInt>(b.input.size());
        zs.next_out = b.output.data();
        zs.avail_out = static_cast<uInt>(b.output.size());
        // A sync flush ends each inner block on a byte boundary, so the
        // blocks' outputs joined in order are one deflate stream.
        deflate(&zs, b.last ? Z_FINISH : Z_SYNC_FLUSH);
        b.output.resize(b.output.size() - zs.avail_out);
    }

    int m_level;
    std::mutex m_mutex;
    std::condition_variable m_cv, m_doneCv;
    std::deque<Block*> m_queue;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

// Goes on after a short write or an interrupting signal until all n bytes are out; a write that
// accepts nothing counts as a failure.
bool WriteAll(int fd, const void* data, size_t n, std::string& err)
{
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            err = Errno("cannot write the archive");
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Writes at a fixed offset without moving the file position, so the data that follows still goes
// to the end of the archive. A short write counts as a failure here.
bool PWriteAll(int fd, const std::string& data, uint64_t offset, std::string& err)
{
    if (pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset)) !=
        static_cast<ssize_t>(data.size())) {
        err = Errno("cannot write the archive");
        return false;
    }
    return true;
}

// Reads up to n bytes; fewer only at the end of the file.
ssize_t ReadFull(int fd, unsigned char* buf, size_t n)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, buf + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        got += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

// Opens the file the scan saw, without following a link, and hands out the
// handle only when it shows that same file: its bytes are then read from
// this handle alone. -1 with err naming the file otherwise.
int OpenScannedFile(const SourceEntry& src, std::string& err)
{
    // O_NONBLOCK: a pipe put in the file's place must not hold the pack.
    const int fd = open(src.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP)
            err = src.name + " became a link after the game folder was read; it is not packed (pack again)";
        else
            err = Errno("cannot read " + src.name);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !IsScannedFile(st, src)) {
        close(fd);
        err = ChangedWhileReading(src.name);
        return -1;
    }
    return fd;
}

// Writes one file's bytes again, stored: deflate did not make it smaller.
bool RewriteStored(int fd, int in, const SourceEntry& src, StoredEntry& e, uint64_t dataStart,
                   std::string& err)
{
    // Cuts off the deflated bytes and goes back to the start of the entry's data. Without the cut,
    // a longer deflated form would leave bytes behind the stored ones.
    if (ftruncate(fd, static_cast<off_t>(dataStart)) != 0 ||
        lseek(fd, static_cast<off_t>(dataStart), SEEK_SET) < 0) {
        err = Errno("cannot write the archive");
        return false;
    }
    // Reads through the handle that was checked when it was opened, not by name again.
    if (lseek(in, 0, SEEK_SET) != 0) {
        err = Errno("cannot read " + src.name);
        return false;
    }
    std::vector<unsigned char> buf(1 << 20);
    uLong crc = crc32(0L, Z_NULL, 0);
    uint64_t total = 0;
    ssize_t n;
    while ((n = ReadFull(in, buf.data(), buf.size())) > 0) {
        crc = crc32(crc, buf.data(), static_cast<uInt>(n));
        total += static_cast<uint64_t>(n);
        if (!WriteAll(fd, buf.data(), static_cast<size_t>(n), err))
            return false;
    }
    if (n < 0) {
        err = Errno("cannot read " + src.name);
        return false;
    }
    e.method = 0;
    e.compressedSize = e.size;
    // The second reading must give the size and CRC of the first; otherwise the SHA-256, taken
    // from the first reading only, would not describe the stored bytes.
    if (total != e.size || static_cast<uint32_t>(crc) != e.crc) {
        err = src.name + " changed while it was being packed";
        return false;
    }
    return true;
}

}  // namespace

bool IsStartProgram(const std::string& entryName, const std::string& startProgram)
{
    // The first place where startProgram occurs must also be the end of the name: for "game.exe",
    // "bin/game.exe" matches and "game.exe.bak" does not. Case matters, and an empty startProgram
    // matches nothing.
    const size_t at = entryName.find(startProgram);
    return !startProgram.empty() && at != std::string::npos && at + startProgram.size() == entryName.size();
}

// Adds to entries without clearing it, and after a failure leaves there what the walk had found so
// far. The order of the checks matters: links are resolved after the walk, and clashes are looked
// for in the complete list.
bool ScanFolder(const std::string& root, const ScanOptions& options, std::vector<SourceEntry>& entries,
                std::string& err)
{
    struct stat st;
    if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        err = "the game folder " + root + " does not exist or is not a folder";
        return false;
    }
    // The root may itself be a link. Its real path is what Inside compares link targets with,
    // since those are real paths too.
    char* real = realpath(root.c_str(), nullptr);
    if (!real) {
        err = Errno("cannot resolve " + root);
        return false;
    }
    Walker w{options, real, entries, err, {}};
    std::free(real);
    const int rootFd = open(w.rootReal.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) {
        err = Errno("cannot read the folder " + root);
        return false;
    }
    const bool walked = w.Walk(rootFd, w.rootReal, "");
    close(rootFd);
    if (!walked || !w.ResolveLinks())
        return false;
    const std::string clashes = CaseClashes(entries);
    if (!clashes.empty()) {
        err = clashes;
        return false;
    }
    const bool hasStart = std::any_of(entries.begin(), entries.end(), [&](const SourceEntry& e) {
        return !e.folder && IsStartProgram(e.name, options.startProgram);
    });
    if (!hasStart) {
        err = "the game folder holds no start program \"" + options.startProgram +
              "\" (the installer starts it after extraction)";
        return false;
    }
    if (entries.size() >= 0xFFFFFFFFull) {
        err = "too many files";
        return false;
    }
    return true;
}

// Needs a handle for a file that can be cut and repositioned, standing at offset 0 and not opened
// for appending: offsets are counted from 0, and headers are written again in place. The caller
// keeps ownership of fd.
bool WriteArchive(int fd, const std::vector<SourceEntry>& entries, const ArchiveOptions& options,
                  std::vector<StoredEntry>& stored, std::string& err)
{
    const int level = std::clamp(options.level, 0, 9);
    // hardware_concurrency may return 0 when it cannot tell; the clamp makes that one thread.
    int threads =
        options.threads > 0 ? options.threads : static_cast<int>(std::thread::hardware_concurrency());
    threads = std::clamp(threads, 1, 64);
    // Blocks in flight: enough to keep every thread busy while the oldest is
    // written; this bounds the memory (about 2 block sizes each).
    const size_t window = static_cast<size_t>(threads) * 2 + 2;
    std::unique_ptr<Compressor> compressor;
    if (level > 0)
        compressor = std::make_unique<Compressor>(level, threads);

    stored.clear();
    stored.reserve(entries.size());
    uint64_t offset = 0;
    std::deque<std::unique_ptr<Block>> inFlight;

    for (size_t i = 0; i < entries.size(); i++) {
        const SourceEntry& src = entries[i];
        StoredEntry e;
        e.name = src.name;
        e.folder = src.folder;
        e.mode = src.mode;
        e.size = src.folder ? 0 : src.size;
        e.headerOffset = offset;
        // Folders, empty files and level 0 are stored. For folders and empty files this first
        // header is already final, with CRC and sizes of 0.
        e.method = (level > 0 && e.size > 0) ? 8 : 0;
        e.crc = 0;
        e.compressedSize = 0;
        // Holds the place: the CRC and the compressed size are still unknown and are written over
        // it once the data is out.
        const std::string first = LocalHeader(e);
        if (!WriteAll(fd, first.data(), first.size(), err))
            return false;
        const uint64_t dataStart = offset + first.size();
        Sha256 sha;
        // Every file is opened and checked, an empty one too: what the scan
        // saw must still be there.
        const int in = src.folder ? -1 : OpenScannedFile(src, err);
        if (!src.folder && in < 0)
            return false;
        if (!src.folder && e.size > 0) {
            uLong crc = crc32(0L, Z_NULL, 0);
            uint64_t readTotal = 0;
            uint64_t written = 0;
            std::vector<unsigned char> tail;  // last 32 KiB read, the next block's dictionary
            bool ended = false;
            bool ok = true;
            // Takes the oldest block, waits until it is compressed and appends it. Since blocks
            // are handled strictly in file order, the outputs join into one stream, and the CRC
            // and SHA-256 cover the file from its start.
            auto drainOne = [&]() {
                std::unique_ptr<Block> b = std::move(inFlight.front());
                inFlight.pop_front();
                const std::vector<unsigned char>* out = &b->input;
                if (compressor) {
                    compressor->WaitDone(b.get());
                    out = &b->output;
                    // Joins the CRC of all earlier blocks with this block's own, which the thread
                    // computed on its own; the length says how far the earlier part is shifted.
                    crc = crc32_combine(crc, b->crc, static_cast<z_off_t>(b->input.size()));
                } else {
                    crc = crc32(crc, b->input.data(), static_cast<uInt>(b->input.size()));
                }
                sha.Update(b->input.data(), b->input.size());
                if (!WriteAll(fd, out->data(), out->size(), err))
                    return false;
                written += out->size();
                return true;
            };
            while (ok && (!ended || !inFlight.empty())) {
                // Reading goes first until the window is full, then one block is drained for each
                // new one. After the end of the file the rest is drained.
                if (!ended && inFlight.size() < window) {
                    auto b = std::make_unique<Block>();
                    b->entry = i;
                    b->input.resize(options.blockSize);
                    ssize_t n = ReadFull(in, b->input.data(), b->input.size());
                    if (n < 0) {
                        err = Errno("cannot read " + src.name);
                        ok = false;
                        break;
                    }
                    b->input.resize(static_cast<size_t>(n));
                    readTotal += static_cast<uint64_t>(n);
                    if (readTotal > e.size) {
                        err = src.name + " changed while it was being packed (it grew)";
                        ok = false;
                        break;
                    }
                    // The end is known from the scanned size, so the last block is marked without
                    // another read: 5 MiB in blocks of 2 MiB gives reads of 2, 2 and 1, and the
                    // third ends the file. A short read before that means the file shrank.
                    if (readTotal == e.size)
                        ended = true;
                    else if (static_cast<size_t>(n) < options.blockSize) {
                        err = src.name + " changed while it was being packed (it shrank)";
                        ok = false;
                        break;
                    }
                    b->last = ended;
                    if (compressor) {
                        // Copied before tail takes in this block: the dictionary is what precedes
                        // the block. The first block of a file gets an empty one.
                        b->dictionary = tail;
                        const size_t keep = std::min<size_t>(32768, b->input.size());
                        // A block of 32 KiB or more supplies the whole tail by itself. Smaller
                        // ones are joined: after two blocks of 20000 bytes the tail holds 40000,
                        // and the first 7232 are dropped to leave 32768.
                        if (keep == 32768 || tail.empty())
                            tail.assign(b->input.end() - static_cast<long>(keep), b->input.end());
                        else {
                            tail.insert(tail.end(), b->input.begin(), b->input.end());
                            if (tail.size() > 32768)
                                tail.erase(tail.begin(), tail.end() - 32768);
                        }
                        // The thread keeps the block's address, which stays the same when the
                        // unique_ptr moves into inFlight.
                        compressor->Submit(b.get());
                    }
                    inFlight.push_back(std::move(b));
                    continue;
                }
                ok = drainOne();
            }
            // On failure the compressing threads may still hold blocks: wait
            // for them before the blocks go.
            for (auto& b : inFlight) {
                if (compressor)
                    compressor->WaitDone(b.get());
            }
            inFlight.clear();
            if (!ok) {
                close(in);
                return false;
            }
            char probe;
            // Looks for a byte beyond the scanned size, which the loop never reads when the file
            // ends exactly with a block. A read error ends the packing here as well.
            if (read(in, &probe, 1) != 0) {
                close(in);
                err = src.name + " changed while it was being packed (it grew)";
                return false;
            }
            e.crc = static_cast<uint32_t>(crc);
            e.compressedSize = written;
            // Equal size counts too: 100 bytes that deflate to 100 are stored. At level 0 the
            // method is already 0 and the data stays as written.
            if (e.method == 8 && written >= e.size && !RewriteStored(fd, in, src, e, dataStart, err)) {
                close(in);
                return false;
            }
            // Has the same length as the first header, because that depends only on the name and
            // the uncompressed size, so it covers it exactly and leaves the data alone.
            const std::string final = LocalHeader(e);
            if (!PWriteAll(fd, final, offset, err)) {
                close(in);
                return false;
            }
        }
        if (in >= 0) {
            // Written to in place while it was read: its time tells.
            struct stat after;
            const bool same = fstat(in, &after) == 0 && IsScannedFile(after, src);
            close(in);
            if (!same) {
                err = src.name + " changed while it was being packed";
                return false;
            }
        }
        // Of the uncompressed bytes, whichever method was used; folders and empty files get the
        // hash of no bytes.
        e.sha256 = sha.Final();
        offset = dataStart + e.compressedSize;
        stored.push_back(std::move(e));
    }

    // Central directory, then the zip64 end records where counts, sizes or
    // offsets outgrow the classic end record.
    const uint64_t cdStart = offset;
    std::string buf;
    for (const StoredEntry& e : stored) {
        buf += CentralHeader(e);
        // Written out in pieces of about 1 MiB, so a long list of files does not build up the
        // whole directory in memory.
        if (buf.size() >= (1 << 20)) {
            if (!WriteAll(fd, buf.data(), buf.size(), err))
                return false;
            offset += buf.size();
            buf.clear();
        }
    }
    // The rest stays in buf and goes out with the end records, but is counted already, so offset
    // is now where those records start.
    offset += buf.size();
    const uint64_t cdSize = offset - cdStart;
    const uint64_t count = stored.size();
    // Decided apart from the entries' own zip64 fields: a huge file that compresses well may use
    // those while the archive still ends with the classic record alone.
    const bool z64 = count >= 0xFFFF || cdSize >= kMax32 || cdStart >= kMax32;
    if (z64) {
        const uint64_t eocd64 = offset;
        AppendLe32(buf, 0x06064b50);
        // The record's length without its signature and this field: 2 + 2 + 4 + 4 bytes and four
        // 8-byte values.
        AppendLe64(buf, 44);
        AppendLe16(buf, (3 << 8) | 63);
        AppendLe16(buf, 45);
        AppendLe32(buf, 0);
        AppendLe32(buf, 0);
        AppendLe64(buf, count);
        AppendLe64(buf, count);
        AppendLe64(buf, cdSize);
        AppendLe64(buf, cdStart);
        // The locator, which leads a reader from the classic end record back to the zip64 one at
        // eocd64.
        AppendLe32(buf, 0x07064b50);
        AppendLe32(buf, 0);
        AppendLe64(buf, eocd64);
        AppendLe32(buf, 1);
    }
    // The classic record comes last in either case. With zip64, all its counts, size and offset
    // hold the marker, even those that would have fitted.
    AppendLe32(buf, 0x06054b50);
    AppendLe16(buf, 0);
    AppendLe16(buf, 0);
    AppendLe16(buf, z64 ? 0xFFFF : static_cast<uint16_t>(count));
    AppendLe16(buf, z64 ? 0xFFFF : static_cast<uint16_t>(count));
    AppendLe32(buf, z64 ? kMax32 : static_cast<uint32_t>(cdSize));
    AppendLe32(buf, z64 ? kMax32 : static_cast<uint32_t>(cdStart));
    AppendLe16(buf, 0);
    return WriteAll(fd, buf.data(), buf.size(), err);
}
