#include "RepairEntry.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "Gbk.h"
#include "Manifest.h"
#include "UnzipFiles.h"
#include "UnzipWorker.h"
#include "ZipRecord.h"

namespace fs = std::filesystem;
using namespace unzip_files;

namespace {

constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr size_t kChunk = 1 << 18;
const char kPrefix[] = ".orvane-";
const char kSuffix[] = ".new";

// The bits a file is created with, as extraction sets them: those recorded,
// else read and write for everyone (and execute for the start program).
mode_t ModeOf(const StoredEntry& entry, const std::string& startProgram)
{
    const auto recorded = static_cast<mode_t>(entry.mode & 0777);
    if (recorded != 0)
        return recorded;
    const size_t at = startProgram.empty() ? std::string::npos : entry.name.find(startProgram);
    return at != std::string::npos && at + startProgram.size() == entry.name.size() ? 0777 : 0666;
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A new, empty temporary file for the entry; its folders are made first.
// All of it walks from the install folder's handle: a folder on the way
// swapped for a link fails the entry instead of writing elsewhere.
OutputFile CreateTemporary(const FolderWalk& walk, const std::string& path, mode_t mode)
{
    const std::string folder = FolderOf(path);
    if (!folder.empty())
        walk.MakeFolders(folder);
    bool exists = false;
    OutputFile file = walk.CreateNewFile(path, mode, &exists);
    if (file == kNoOutputFile && exists) {
        // Left by an earlier run that did not finish it: ours to replace.
        walk.RemoveFile(path);
        file = walk.CreateNewFile(path, mode, &exists);
    }
    return file;
}

// Takes the entry's bytes a buffer at a time, hashes them and writes them to
// the file, refusing more than `limit` bytes in all. An entry of more than one
// buffer is hashed and written on a second thread while the next buffer is
// inflated: inflating is the slowest of the three, and so waits for neither.
class Sink
{
public:
    Sink(OutputFile file, uint64_t limit) : m_file(file), m_limit(limit)
    {
        const size_t buffers = limit > kChunk ? 3 : 1;
        for (size_t i = 0; i < buffers; ++i) {
            m_buffers.emplace_back(kChunk);
            m_free.push_back(i);
        }
        if (buffers > 1)
            m_writer = std::thread([this] { WriteHandedOver(); });
    }
    ~Sink() { Finish(); }

    // A buffer of kChunk bytes to fill; Commit hands it on.
    unsigned char* Buffer()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [this] { return !m_free.empty(); });
        m_filling = m_free.front();
        m_free.pop_front();
        return m_buffers[m_filling].data();
    }
    // The first `size` bytes of the last Buffer() are the entry's next. False
    // once the entry is longer than the limit or a write failed.
    bool Commit(size_t size)
    {
        if (size > m_limit - m_committed)
            return false;
        m_committed += size;
        if (!m_writer.joinable()) {
            Store(m_buffers[m_filling].data(), size);
            m_free.push_back(m_filling);
            return !m_failed;
        }
        std::lock_guard<std::mutex> guard(m_lock);
        m_full.emplace_back(m_filling, size);
        m_changed.notify_all();
        return !m_failed;
    }
    // Waits for every byte handed on; false when a write failed.
    bool Finish()
    {
        if (m_writer.joinable()) {
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_ended = true;
                m_changed.notify_all();
            }
            m_writer.join();
        }
        return !m_failed;
    }
    uint64_t Written() const { return m_committed; }
    // Whether a write failed, and the system's words for it (after Finish).
    bool WriteFailed() const { return m_failed; }
    const std::string& WriteError() const { return m_writeError; }
    Sha256::Digest Digest() { return m_hash.Final(); }

private:
    void Store(const unsigned char* data, size_t size)
    {
        if (m_failed)
            return;  // the entry is lost already; its buffers still go round
        m_hash.Update(data, size);
        if (!WriteAll(m_file, reinterpret_cast<const char*>(data), size)) {
            m_writeError = LastFileErrorText();
            m_failed = true;
        }
    }
    void WriteHandedOver()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            m_changed.wait(lock, [this] { return !m_full.empty() || m_ended; });
            if (m_full.empty())
                return;
            const auto [buffer, size] = m_full.front();
            m_full.pop_front();
            lock.unlock();
            Store(m_buffers[buffer].data(), size);
            lock.lock();
            m_free.push_back(buffer);
            m_changed.notify_all();
        }
    }

    OutputFile m_file;
    const uint64_t m_limit;
    uint64_t m_committed = 0;  // the inflating thread's
    Sha256 m_hash;             // the writer's until Finish
    std::atomic<bool> m_failed{false};
    std::string m_writeError;  // the writer's until Finish
    std::vector<std::vector<unsigned char>> m_buffers;
    size_t m_filling = 0;
    std::mutex m_lock;  // guards the two queues and m_ended
    std::condition_variable m_changed;
    std::deque<size_t> m_free;
    std::deque<std::pair<size_t, size_t>> m_full;  // buffer, bytes in it
    bool m_ended = false;
    std::thread m_writer;
};

// Copies or inflates the entry's data from `in` (at its first data byte).
std::string CopyData(std::ifstream& in, const StoredEntry& entry, Sink& sink)
{
    const char* const unwritable = "it unpacks to more than the manifest says or cannot be written";
    std::vector<unsigned char> input(kChunk);
    z_stream zs{};
    const bool deflated = entry.method == 8;
    if (deflated && inflateInit2(&zs, -MAX_WBITS) != Z_OK)
        return "zlib cannot start";
    std::string problem;
    bool ended = !deflated;
    bool filling = false;  // zs.next_out points into a buffer of the sink
    uint64_t left = entry.compressedSize;
    while (left > 0 && problem.empty()) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, input.size()));
        unsigned char* to = deflated ? input.data() : sink.Buffer();
        if (!in.read(reinterpret_cast<char*>(to), static_cast<std::streamsize>(n))) {
            problem = "its data cannot be read";
            break;
        }
        left -= n;
        if (!deflated) {
            if (!sink.Commit(n))
                problem = unwritable;
            continue;
        }
        zs.next_in = input.data();
        zs.avail_in = static_cast<uInt>(n);
        // Until this input is used up. A call that filled the buffer may
        // leave output inside zlib although all input is taken: it is
        // asked again; with nothing left it answers Z_BUF_ERROR.
        while (!ended) {
            if (!filling) {
                zs.next_out = sink.Buffer();
                zs.avail_out = static_cast<uInt>(kChunk);
                filling = true;
            }
            const int result = inflate(&zs, Z_NO_FLUSH);
            const bool wantsInput = result == Z_BUF_ERROR && zs.avail_in == 0;
            if (result != Z_OK && result != Z_STREAM_END && !wantsInput) {
                problem = "its deflate data are damaged";
                break;
            }
            ended = result == Z_STREAM_END;
            const bool full = zs.avail_out == 0;
            if (full || ended) {
                filling = false;
                if (!sink.Commit(kChunk - zs.avail_out)) {
                    problem = unwritable;
                    break;
                }
            }
            if (wantsInput || (zs.avail_in == 0 && !full))
                break;
        }
    }
    if (deflated)
        inflateEnd(&zs);
    if (problem.empty() && !ended)
        problem = "its deflate data end early";
    return problem;
}

}  // namespace

std::string TemporaryPathOf(const InstallPaths& paths, const StoredEntry& entry)
{
    const std::string path = EntryPathWithin(paths, entry.name);
    if (path.empty() || entry.folder)
        return std::string();
    Sha256 hash;
    hash.Update(entry.name.data(), entry.name.size());
    hash.Update(entry.sha256.data(), entry.sha256.size());
    return FolderOf(path) + kPrefix + Sha256::Hex(hash.Final()).substr(0, 16) + kSuffix;
}

bool IsRepairTemporaryName(const std::string& fileName)
{
    const size_t prefix = sizeof kPrefix - 1, suffix = sizeof kSuffix - 1;
    return fileName.size() == prefix + 16 + suffix && fileName.compare(0, prefix, kPrefix) == 0 &&
           fileName.compare(prefix + 16, suffix, kSuffix) == 0 &&
           fileName.find_first_not_of("0123456789abcdef", prefix) == prefix + 16;
}

bool WriteEntryTemporary(const std::string& archiveFile, uint64_t availableEnd, const StoredEntry& entry,
                         const InstallPaths& paths, const std::string& startProgram, std::string& err,
                         bool* localFailure)
{
    bool ignored = false;
    bool& local = localFailure ? *localFailure : ignored;
    local = false;
    const std::string temporary = TemporaryPathOf(paths, entry);
    if (temporary.empty()) {
        err = "its name is refused or leads out of the install folder";
        local = true;
        return false;
    }
    if (entry.method != 0 && entry.method != 8) {
        err = "unknown compression method " + std::to_string(entry.method);
        return false;
    }
    std::ifstream in(fs::u8path(archiveFile), std::ios::binary);
    unsigned char header[30];
    if (!in || entry.headerOffset > availableEnd || availableEnd - entry.headerOffset < 30 ||
        !in.seekg(static_cast<std::streamoff>(entry.headerOffset)) ||
        !in.read(reinterpret_cast<char*>(header), sizeof header) ||
        LoadLe32(header) != kLocalHeaderSignature) {
        err = "no local header at offset " + std::to_string(entry.headerOffset);
        return false;
    }
    const uint64_t nameLength = LoadLe16(header + 26), extraLength = LoadLe16(header + 28);
    std::string name(nameLength, '\0');
    if (!in.read(&name[0], static_cast<std::streamsize>(nameLength)) ||
        (name != entry.name && GbkToUtf8(name) != entry.name)) {
        err = "the local header names another entry";
        return false;
    }
    const uint64_t dataStart = entry.headerOffset + 30 + nameLength + extraLength;
    if (dataStart > availableEnd || availableEnd - dataStart < entry.compressedSize) {
        err = "its data reach beyond the bytes fetched";
        return false;
    }
    if (!in.seekg(static_cast<std::streamoff>(dataStart))) {
        err = "its data cannot be read";
        return false;
    }
    OutputFile file = CreateTemporary(*paths.folder, temporary, ModeOf(entry, startProgram));
    if (file == kNoOutputFile) {
        err = "cannot create " + temporary + ": " + LastFileErrorText();
        local = true;
        return false;
    }
    Sink sink(file, entry.size);
    std::string problem = CopyData(in, entry, sink);
    // A failed write is this disk's, whatever else CopyData saw.
    if (!sink.Finish()) {
        problem = "cannot write " + temporary + ": " + sink.WriteError();
        local = true;
    }
    if (!CloseFile(file) && problem.empty()) {
        problem = "cannot write " + temporary + ": " + LastFileErrorText();
        local = true;
    }
    if (problem.empty() && sink.Written() != entry.size)
        problem =
            "it unpacks to " + std::to_string(sink.Written()) + " bytes, not " + std::to_string(entry.size);
    if (problem.empty() && sink.Digest() != entry.sha256)
        problem = "its SHA-256 does not match the manifest";
    if (!problem.empty()) {
        paths.folder->RemoveFile(temporary);
        err = problem;
        return false;
    }
    return true;
}

bool WriteEmptyTemporary(const StoredEntry& entry, const InstallPaths& paths, const std::string& startProgram,
                         std::string& err)
{
    const std::string temporary = TemporaryPathOf(paths, entry);
    Sha256 empty;
    if (temporary.empty() || entry.size != 0 || empty.Final() != entry.sha256) {
        err = "not an empty entry of this folder";
        return false;
    }
    OutputFile file = CreateTemporary(*paths.folder, temporary, ModeOf(entry, startProgram));
    if (file == kNoOutputFile || !CloseFile(file)) {
        err = "cannot create " + temporary + ": " + LastFileErrorText();
        return false;
    }
    return true;
}
