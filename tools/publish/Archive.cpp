/*
 * Packs a folder tree into a zip file and keeps the records of what was stored for the caller.
 * ScanFolder comes first: it walks the tree, refuses names, links and file kinds that cannot be
 * packed, and fixes the order, modes and sizes. WriteArchive then takes that list and, entry by
 * entry, writes a provisional local header, the data and the final header over the first, and ends
 * with the central directory. File data travels in blocks: the calling thread reads them, the
 * Compressor's threads deflate them, and the calling thread writes them in file order. The sizes
 * found by the scan bind the second step, so a file whose size has changed since then fails the
 * run. Errors come back as false with a text in err.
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
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Every entry carries this time: 2020-01-01 00:00:00 in DOS form. The
// installer keeps no entry times, and a fixed one keeps the bytes reproducible.
const uint16_t kDosTime = 0;
// Years count from 1980 in the top 7 bits, then 4 bits of month and 5 of day: (40 << 9) | (1 << 5)
// | 1 = 0x5021.
const uint16_t kDosDate = ((2020 - 1980) << 9) | (1 << 5) | 1;
// In a 32-bit zip field this value means "look in the zip64 data", so a real value equal to it
// needs zip64 as well. That is why the comparisons with it use >= and not >.
const uint32_t kMax32 = 0xFFFFFFFFu;
// The installer reads entry names into 256 bytes with their terminator.
const size_t kMaxNameBytes = 255;

// Reads errno, so it has to run before another call can change it.
std::string Errno(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// Decodes each sequence to its code point, because the bit patterns alone would let wrong forms
// through. C0 AF has a valid shape but decodes to 0x2F, below the least value 0x80 of a two-byte
// form, and is refused; ED A0 80 decodes to 0xD800, a surrogate, and is refused too. An empty
// string is valid.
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
        // i + n is the index of the sequence's last byte, so a sequence cut off by the end of the
        // string stops here, before the loop below would read past it.
        if (i + n >= s.size())
            return false;
        for (int k = 1; k <= n; k++) {
            const unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Indexed by n, the number of continuation bytes; the 0 only fills the place of n = 0,
        // which never gets here.
        const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

// Why a file name cannot go into the archive, or "" when it can. Names must
// survive extraction on Windows as well as on Linux.
std::string NameProblem(const std::string& name)
{
    if (!ValidUtf8(name))
        return "it is not valid UTF-8";
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F)
            return "it holds a control character";
        // strchr would also find the terminating zero of its list, but a zero byte has already
        // been refused as a control character. The slash is not listed because the name is a
        // single folder entry, not a path.
        if (std::strchr("\\:*?\"<>|", c))
            return std::string("it holds '") + static_cast<char>(c) + "', which Windows file names cannot";
    }
    // back() needs a name that is not empty, which holds for names that come from readdir.
    if (name.back() == ' ' || name.back() == '.')
        return "it ends with a space or dot, which Windows drops";
    return "";
}

// The state of one recursive scan. It refers to the caller's options, entry list and error text
// instead of copying them, so these must outlive it. After a failure the list keeps what was found
// up to then.
struct Walker {
    const ScanOptions& options;
    std::string rootReal;
    std::vector<SourceEntry>& entries;
    std::string& err;

    // Expects a path already resolved by realpath. The slash after the common part matters: with
    // the root /games/a, the path /games/ab/x has the same beginning but lies outside.
    bool Inside(const std::string& real) const
    {
        return real.size() > rootReal.size() && real.compare(0, rootReal.size(), rootReal) == 0 &&
               real[rootReal.size()] == '/';
    }

    // Opens the file only to learn whether it can be read, so that missing permission shows up
    // during the scan and not halfway through writing the archive.
    bool CheckReadable(const std::string& path, const std::string& shown)
    {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            err = Errno("cannot read " + shown);
            return false;
        }
        close(fd);
        return true;
    }

    // Adds everything below dir to the entries. prefix is the path inside the archive, empty for
    // the root and otherwise ending in a slash, so names are formed by plain joining.
    bool Walk(const std::string& dir, const std::string& prefix)
    {
        DIR* d = opendir(dir.c_str());
        if (!d) {
            err = Errno("cannot read the folder " + (prefix.empty() ? dir : prefix));
            return false;
        }
        std::vector<std::string> names;
        // readdir returns null both at the end and on an error; only errno tells them apart, so it
        // starts from zero.
        errno = 0;
        while (dirent* e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        }
        // Saved at once because closedir may change errno; it is put back below for the message.
        const int readErr = errno;
        closedir(d);
        if (readErr) {
            errno = readErr;
            err = Errno("cannot list the folder " + (prefix.empty() ? dir : prefix));
            return false;
        }
        // readdir gives names in no fixed order. Sorting them by their bytes gives the same tree
        // the same entry order on every run.
        std::sort(names.begin(), names.end());
        for (const std::string& n : names) {
            const std::string path = dir + "/" + n;
            const std::string entryName = prefix + n;
            const std::string problem = NameProblem(n);
            if (!problem.empty()) {
                err = "cannot store \"" + entryName + "\": " + problem;
                return false;
            }
            struct stat st;
            // lstat looks at a link itself, so links can be recognised here; stat would already
            // have followed them.
            if (lstat(path.c_str(), &st) != 0) {
                err = Errno("cannot read " + entryName);
                return false;
            }
            if (S_ISLNK(st.st_mode)) {
                char* real = realpath(path.c_str(), nullptr);
                if (!real) {
                    err = Errno("the link " + entryName + " leads nowhere");
                    return false;
                }
                const std::string target = real;
                std::free(real);
                if (!Inside(target)) {
                    err = "the link " + entryName + " leads out of the game folder (to " + target + ")";
                    return false;
                }
                // From here on st describes the link's target, so the entry gets the target's size
                // and mode and is packed like an ordinary file.
                if (stat(path.c_str(), &st) != 0) {
                    err = Errno("cannot read " + entryName);
                    return false;
                }
                if (S_ISDIR(st.st_mode)) {
                    err = "the link " + entryName +
                          " names a folder; only links to files are packed (as copies)";
                    return false;
                }
            }
            const std::string stored = entryName + (S_ISDIR(st.st_mode) ? "/" : "");
            // The limit counts the whole path in the archive with a folder's closing slash: a
            // folder path of 254 bytes just fits, one of 255 does not.
            if (stored.size() > kMaxNameBytes) {
                err = "cannot store \"" + stored + "\": its name is longer than " +
                      std::to_string(kMaxNameBytes) + " bytes";
                return false;
            }
            if (S_ISDIR(st.st_mode)) {
                // The folder goes in before its contents, so an extractor that works in order
                // meets the folder first.
                entries.push_back({stored, path, true, 0755, 0});
                if (!Walk(path, stored))
                    return false;
            } else if (S_ISREG(st.st_mode)) {
                if (!CheckReadable(path, entryName))
                    return false;
                const bool start = IsStartProgram(stored, options.startProgram);
                // Only two file modes are stored, so differences such as 0600 against 0644 do not
                // reach the archive. The start program becomes executable even if the source file
                // is not.
                const uint32_t mode = (start || (st.st_mode & 0111)) ? 0755 : 0644;
                entries.push_back({stored, path, false, mode, static_cast<uint64_t>(st.st_size)});
            } else {
                err = entryName + " is neither a file nor a folder";
                return false;
            }
        }
        return true;
    }
};

// Zip numbers are little-endian. Writing them byte by byte makes the result independent of the
// machine: 0x0800 becomes 00 08.
void Put16(std::string& s, uint16_t v)
{
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
}

void Put32(std::string& s, uint32_t v)
{
    Put16(s, static_cast<uint16_t>(v & 0xFFFF));
    Put16(s, static_cast<uint16_t>(v >> 16));
}

void Put64(std::string& s, uint64_t v)
{
    Put32(s, static_cast<uint32_t>(v & kMax32));
    Put32(s, static_cast<uint32_t>(v >> 32));
}

// Looks only at the uncompressed size, which is known before compression. That is enough for the
// compressed size too, because WriteArchive stores a file whose deflated form is not smaller.
bool NeedsZip64Sizes(uint64_t size)
{
    return size >= kMax32;
}

// Local header. Sizes in a zip64 entry go into its extra field; the header's
// length never changes between the first write and the final one.
std::string LocalHeader(const StoredEntry& e)
{
    const bool z64 = NeedsZip64Sizes(e.size);
    std::string h;
    Put32(h, 0x04034b50);
    Put16(h, z64 ? 45 : 20);
    Put16(h, 0x0800);  // names are UTF-8
    Put16(h, e.method);
    Put16(h, kDosTime);
    Put16(h, kDosDate);
    Put32(h, e.crc);
    Put32(h, z64 ? kMax32 : static_cast<uint32_t>(e.compressedSize));
    Put32(h, z64 ? kMax32 : static_cast<uint32_t>(e.size));
    Put16(h, static_cast<uint16_t>(e.name.size()));
    // The extra field takes 20 bytes: 2 for its id, 2 for its length and 8 for each of the two
    // sizes.
    Put16(h, z64 ? 20 : 0);
    h += e.name;
    if (z64) {
        Put16(h, 1);
        Put16(h, 16);
        Put64(h, e.size);
        Put64(h, e.compressedSize);
    }
    return h;
}

std::string CentralHeader(const StoredEntry& e)
{
    const bool z64Sizes = NeedsZip64Sizes(e.size);
    const bool z64Offset = e.headerOffset >= kMax32;
    // Holds only the values whose 32-bit fields are set to the marker, in the fixed order size,
    // compressed size, offset. A reader works out from the markers which ones are there, so the
    // conditions here must match those of the fields below.
    std::string extra;
    if (z64Sizes) {
        Put64(extra, e.size);
        Put64(extra, e.compressedSize);
    }
    if (z64Offset)
        Put64(extra, e.headerOffset);
    std::string h;
    Put32(h, 0x02014b50);
    Put16(h, (3 << 8) | 63);  // made on Unix: the mode bits are in the external attributes
    Put16(h, (z64Sizes || z64Offset) ? 45 : 20);
    Put16(h, 0x0800);
    Put16(h, e.method);
    Put16(h, kDosTime);
    Put16(h, kDosDate);
    Put32(h, e.crc);
    Put32(h, z64Sizes ? kMax32 : static_cast<uint32_t>(e.compressedSize));
    Put32(h, z64Sizes ? kMax32 : static_cast<uint32_t>(e.size));
    Put16(h, static_cast<uint16_t>(e.name.size()));
    // The 4 more bytes are the id and length in front of the data: a huge file at a far offset has
    // 24 bytes of values and declares 28.
    Put16(h, static_cast<uint16_t>(extra.empty() ? 0 : extra.size() + 4));
    Put16(h, 0);  // comment
    Put16(h, 0);  // disk
    Put16(h, 0);  // internal attributes
    const uint32_t type = e.folder ? 0040000 : 0100000;
    // Upper half: Unix type and mode, so an executable file gives 0100755 = 0x81ED. Lower half:
    // the DOS folder flag 0x10, for readers that ignore the Unix part.
    Put32(h, ((type | e.mode) << 16) | (e.folder ? 0x10 : 0));
    Put32(h, z64Offset ? kMax32 : static_cast<uint32_t>(e.headerOffset));
    h += e.name;
    if (!extra.empty()) {
        Put16(h, 1);
        Put16(h, static_cast<uint16_t>(extra.size()));
        h += extra;
    }
    return h;
}

// A block of one file's bytes on its way through a compressing thread.
struct Block {
    // WriteArchive owns the block through its queue. Between Submit and the moment done is set, a
    // compressing thread works on it and the other side must leave it alone.
    size_t entry = 0;
    // Set for the final block of a file only: it closes the deflate stream, and a decoder would
    // stop there.
    bool last = false;
    std::vector<unsigned char> input;
    std::vector<unsigned char>
        dictionary;  // the 32 KiB before the block, so the ratio stays close to one stream
    std::vector<unsigned char> output;
    uint32_t crc = 0;
    // Read and written under the Compressor's mutex, which also makes output and crc visible to
    // the thread that waited.
    bool done = false;
};

// A pool of threads that deflate blocks independently, in whatever order they finish. It keeps
// plain pointers and never frees a block; the caller restores the order by waiting for the oldest
// block first.
class Compressor
{
public:
    Compressor(int level, int threads) : m_level(level)
    {
        for (int i = 0; i < threads; i++)
            m_threads.emplace_back([this] { Run(); });
    }
    // Threads leave only when the queue is empty, so blocks already submitted are still compressed
    // before the joins return.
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
        // Each thread keeps one stream and resets it per block, which saves allocating it again.
        // The negative window size asks for raw deflate data without the zlib header and trailer,
        // as zip entries need.
        z_stream zs{};
        deflateInit2(&zs, m_level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        for (;;) {
            Block* b;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_cv.wait(lock, [this] { return m_stop || !m_queue.empty(); });
                // An empty queue after the wait can only mean that m_stop is set. While blocks
                // remain, the thread goes on working even after the stop.
                if (m_queue.empty())
                    break;
                b = m_queue.front();
                m_queue.pop_front();
            }
            Compress(zs, *b);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                b->done = true;
            }
            m_doneCv.notify_all();
        }
        deflateEnd(&zs);
    }

    static void Compress(z_stream& zs, Block& b)
    {
        // Covers the uncompressed bytes of this block alone; WriteArchive joins the block values
        // into the file's CRC.
        b.crc = static_cast<uint32_t>(crc32(0L, b.input.data(), static_cast<uInt>(b.input.size())));
        // The reset has to come before the dictionary is set, since it clears the stream's earlier
        // data.
        deflateReset(&zs);
        if (!b.dictionary.empty())
            deflateSetDictionary(&zs, b.dictionary.data(), static_cast<uInt>(b.dictionary.size()));
        // deflate is called just once, so the buffer must take the whole result. The 16 bytes
        // above the bound leave room for what a sync flush appends.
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

// write may take only part of the data or be interrupted by a signal, so it goes on until
// everything is out.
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

// pwrite leaves the file position alone, so after a header is replaced the next WriteAll still
// continues at the end of the archive.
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

// Writes one file's bytes again, stored: deflate did not make it smaller.
bool RewriteStored(int fd, const SourceEntry& src, StoredEntry& e, uint64_t dataStart, std::string& err)
{
    // Drops the deflated bytes and moves the write position back to just behind the local header,
    // which stays in place.
    if (ftruncate(fd, static_cast<off_t>(dataStart)) != 0 ||
        lseek(fd, static_cast<off_t>(dataStart), SEEK_SET) < 0) {
        err = Errno("cannot write the archive");
        return false;
    }
    int in = open(src.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        err = Errno("cannot read " + src.name);
        return false;
    }
    std::vector<unsigned char> buf(1 << 20);
    uLong crc = crc32(0L, Z_NULL, 0);
    uint64_t total = 0;
    ssize_t n;
    bool ok = true;
    while ((n = ReadFull(in, buf.data(), buf.size())) > 0) {
        crc = crc32(crc, buf.data(), static_cast<uInt>(n));
        total += static_cast<uint64_t>(n);
        if (!WriteAll(fd, buf.data(), static_cast<size_t>(n), err)) {
            ok = false;
            break;
        }
    }
    if (ok && n < 0) {
        err = Errno("cannot read " + src.name);
        ok = false;
    }
    close(in);
    // The header's CRC and the entry's SHA-256 come from the first reading, so this second one
    // must have delivered the same bytes.
    if (ok && (total != e.size || static_cast<uint32_t>(crc) != e.crc)) {
        err = src.name + " changed while it was being packed";
        ok = false;
    }
    // With the compressed size equal to the size, the caller's offset for the next entry agrees
    // with the file position again.
    e.method = 0;
    e.compressedSize = e.size;
    return ok;
}

}  // namespace

bool IsStartProgram(const std::string& entryName, const std::string& startProgram)
{
    const size_t at = entryName.find(startProgram);
    return !startProgram.empty() && at != std::string::npos && at + startProgram.size() == entryName.size();
}

bool ScanFolder(const std::string& root, const ScanOptions& options, std::vector<SourceEntry>& entries,
                std::string& err)
{
    struct stat st;
    if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        err = "the game folder " + root + " does not exist or is not a folder";
        return false;
    }
    // Link targets are compared as resolved paths, so the root must be resolved too; otherwise a
    // root reached through a link would make its own files look outside.
    char* real = realpath(root.c_str(), nullptr);
    if (!real) {
        err = Errno("cannot resolve " + root);
        return false;
    }
    // rootReal is a string with its own copy of the path, so the buffer from realpath can be freed
    // right after.
    Walker w{options, real, entries, err};
    std::free(real);
    if (!w.Walk(root, ""))
        return false;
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

// Needs a seekable file, empty and positioned at its start: offsets are counted from 0 and headers
// are replaced at those offsets. Whatever was written before a failure stays in the file.
bool WriteArchive(int fd, const std::vector<SourceEntry>& entries, const ArchiveOptions& options,
                  std::vector<StoredEntry>& stored, std::string& err)
{
    // Level 0 creates no compressor at all; the blocks are then written as they were read.
    const int level = std::clamp(options.level, 0, 9);
    int threads =
        options.threads > 0 ? options.threads : static_cast<int>(std::thread::hardware_concurrency());
    // hardware_concurrency may return 0 when it does not know, which becomes one thread here.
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
        // Folders and empty files are stored: there is nothing to deflate, and their first header,
        // with CRC and compressed size 0, is already the final one.
        e.method = (level > 0 && e.size > 0) ? 8 : 0;
        e.crc = 0;
        e.compressedSize = 0;
        const std::string first = LocalHeader(e);
        if (!WriteAll(fd, first.data(), first.size(), err))
            return false;
        const uint64_t dataStart = offset + first.size();
        Sha256 sha;
        if (!src.folder && e.size > 0) {
            int in = open(src.path.c_str(), O_RDONLY | O_CLOEXEC);
            if (in < 0) {
                err = Errno("cannot read " + src.name);
                return false;
            }
            uLong crc = crc32(0L, Z_NULL, 0);
            uint64_t readTotal = 0;
            uint64_t written = 0;
            std::vector<unsigned char> tail;  // last 32 KiB read, the next block's dictionary
            bool ended = false;
            bool ok = true;
            // Takes the oldest block, waits for it and writes it, which keeps the output in file
            // order whichever thread finishes first. crc32_combine needs the length of the second
            // part to append its CRC to the running one. SHA-256 cannot be joined that way, so it
            // runs here over the input, in order.
            auto drainOne = [&]() {
                std::unique_ptr<Block> b = std::move(inFlight.front());
                inFlight.pop_front();
                const std::vector<unsigned char>* out = &b->input;
                if (compressor) {
                    compressor->WaitDone(b.get());
                    out = &b->output;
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
            // Reading goes ahead until the window is full or the file has ended; after that each
            // round writes one block, which makes room for the next.
            while (ok && (!ended || !inFlight.empty())) {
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
                    // The end is recognised by the scanned size, not by a short read. With 1 MiB
                    // blocks, a file of exactly 2 MiB has its second block marked as last, and no
                    // empty third one is needed.
                    if (readTotal == e.size)
                        ended = true;
                    else if (static_cast<size_t>(n) < options.blockSize) {
                        err = src.name + " changed while it was being packed (it shrank)";
                        ok = false;
                        break;
                    }
                    b->last = ended;
                    if (compressor) {
                        // Copied before tail takes in this block, since the dictionary must be the
                        // bytes in front of it, and before Submit hands the block over. The first
                        // block of a file gets an empty one.
                        b->dictionary = tail;
                        const size_t keep = std::min<size_t>(32768, b->input.size());
                        if (keep == 32768 || tail.empty())
                            tail.assign(b->input.end() - static_cast<long>(keep), b->input.end());
                        else {
                            // Reached when blocks are shorter than 32 KiB, so several make up the
                            // window: with blocks of 16 KiB the tail grows to 32, then to 48 and
                            // is cut back to the last 32.
                            tail.insert(tail.end(), b->input.begin(), b->input.end());
                            if (tail.size() > 32768)
                                tail.erase(tail.begin(), tail.end() - 32768);
                        }
                        compressor->Submit(b.get());
                    }
                    // Moving the pointer does not move the block, so the address given to the
                    // compressor stays valid.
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
            // Finds growth that ends on a block boundary: if a 2 MiB file gained a byte, two
            // blocks of 1 MiB still add up to the scanned size, and only one more read shows the
            // rest.
            char probe;
            const ssize_t more = read(in, &probe, 1);
            close(in);
            if (more != 0) {
                err = src.name + " changed while it was being packed (it grew)";
                return false;
            }
            e.crc = static_cast<uint32_t>(crc);
            e.compressedSize = written;
            // Data that is already compressed can grow: 1000 bytes that deflate to 1003 are stored
            // instead.
            if (e.method == 8 && written >= e.size) {
                if (!RewriteStored(fd, src, e, dataStart, err))
                    return false;
            }
            // Same length as the first header, because name and size have not changed, so it
            // replaces that one exactly without touching the data.
            const std::string final = LocalHeader(e);
            if (!PWriteAll(fd, final, offset, err))
                return false;
        }
        // Taken over the uncompressed bytes; a folder or an empty file gets the hash of no data.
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
        // Written out in pieces of about 1 MiB, so that a long directory does not pile up in
        // memory. offset counts the pieces already written.
        if (buf.size() >= (1 << 20)) {
            if (!WriteAll(fd, buf.data(), buf.size(), err))
                return false;
            offset += buf.size();
            buf.clear();
        }
    }
    // The rest is counted but still waits in buf. The directory's size has to be taken now, before
    // the end records are added to the same buffer.
    offset += buf.size();
    const uint64_t cdSize = offset - cdStart;
    const uint64_t count = stored.size();
    // 0xFFFF is itself the marker in the classic record, so 65535 entries already need zip64. Once
    // one value outgrows its field, all of them are marked and read from the zip64 record.
    const bool z64 = count >= 0xFFFF || cdSize >= kMax32 || cdStart >= kMax32;
    if (z64) {
        const uint64_t eocd64 = offset;
        Put32(buf, 0x06064b50);
        // The bytes that follow this field in the record: 2 + 2 + 4 + 4 + 4 * 8 = 44.
        Put64(buf, 44);
        Put16(buf, (3 << 8) | 63);
        Put16(buf, 45);
        Put32(buf, 0);
        Put32(buf, 0);
        Put64(buf, count);
        Put64(buf, count);
        Put64(buf, cdSize);
        Put64(buf, cdStart);
        // The locator tells a reader where the zip64 record starts. It must stand directly before
        // the classic end record, which is where readers look for it.
        Put32(buf, 0x07064b50);
        Put32(buf, 0);
        Put64(buf, eocd64);
        Put32(buf, 1);
    }
    Put32(buf, 0x06054b50);
    Put16(buf, 0);
    Put16(buf, 0);
    Put16(buf, z64 ? 0xFFFF : static_cast<uint16_t>(count));
    Put16(buf, z64 ? 0xFFFF : static_cast<uint16_t>(count));
    Put32(buf, z64 ? kMax32 : static_cast<uint32_t>(cdSize));
    Put32(buf, z64 ? kMax32 : static_cast<uint32_t>(cdStart));
    Put16(buf, 0);
    return WriteAll(fd, buf.data(), buf.size(), err);
}
