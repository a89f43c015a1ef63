#include "RepairEntry.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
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
OutputFile CreateTemporary(const std::string& path, mode_t mode)
{
    const std::string folder = FolderOf(path);
    if (!folder.empty() && !PathExists(folder))
        MakeDirectoryPath(folder.c_str());
    bool exists = false;
    OutputFile file = CreateNewFile(path, mode, &exists);
    if (file == kNoOutputFile && exists) {
        // Left by an earlier run that did not finish it: ours to replace.
        RemoveFile(path);
        file = CreateNewFile(path, mode, &exists);
    }
    return file;
}

// Writes `data` to the file and into the hash, refusing more than `limit`
// bytes in all.
class Sink
{
public:
    Sink(OutputFile file, uint64_t limit) : m_file(file), m_limit(limit) {}
    bool Put(const unsigned char* data, size_t size)
    {
        if (size > m_limit - m_written)
            return false;
        m_hash.Update(data, size);
        m_written += size;
        return WriteAll(m_file, reinterpret_cast<const char*>(data), size);
    }
    uint64_t Written() const { return m_written; }
    Sha256::Digest Digest() { return m_hash.Final(); }

private:
    OutputFile m_file;
    uint64_t m_limit;
    uint64_t m_written = 0;
    Sha256 m_hash;
};

// Copies or inflates the entry's data from `in` (at its first data byte).
std::string CopyData(std::ifstream& in, const StoredEntry& entry, Sink& sink)
{
    std::vector<unsigned char> input(kChunk), output(kChunk);
    z_stream zs{};
    const bool deflated = entry.method == 8;
    if (deflated && inflateInit2(&zs, -MAX_WBITS) != Z_OK)
        return "zlib cannot start";
    std::string problem;
    bool ended = !deflated;
    uint64_t left = entry.compressedSize;
    while (left > 0 && problem.empty()) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, input.size()));
        if (!in.read(reinterpret_cast<char*>(input.data()), static_cast<std::streamsize>(n))) {
            problem = "its data cannot be read";
            break;
        }
        left -= n;
        if (!deflated) {
            if (!sink.Put(input.data(), n))
                problem = "its data are larger than the manifest says or cannot be written";
            continue;
        }
        zs.next_in = input.data();
        zs.avail_in = static_cast<uInt>(n);
        while (zs.avail_in > 0 && !ended && problem.empty()) {
            zs.next_out = output.data();
            zs.avail_out = static_cast<uInt>(output.size());
            const int result = inflate(&zs, Z_NO_FLUSH);
            if (result != Z_OK && result != Z_STREAM_END) {
                problem = "its deflate data are damaged";
                break;
            }
            if (!sink.Put(output.data(), output.size() - zs.avail_out))
                problem = "it unpacks to more than the manifest says or cannot be written";
            ended = result == Z_STREAM_END;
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
                         const InstallPaths& paths, const std::string& startProgram, std::string& err)
{
    const std::string temporary = TemporaryPathOf(paths, entry);
    if (temporary.empty()) {
        err = "its name is refused or leads out of the install folder";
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
        ZipLe32(header) != kLocalHeaderSignature) {
        err = "no local header at offset " + std::to_string(entry.headerOffset);
        return false;
    }
    const uint64_t nameLength = ZipLe16(header + 26), extraLength = ZipLe16(header + 28);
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
    OutputFile file = CreateTemporary(temporary, ModeOf(entry, startProgram));
    if (file == kNoOutputFile) {
        err = "cannot create " + temporary;
        return false;
    }
    Sink sink(file, entry.size);
    std::string problem = CopyData(in, entry, sink);
    if (!CloseFile(file) && problem.empty())
        problem = "cannot write " + temporary;
    if (problem.empty() && sink.Written() != entry.size)
        problem =
            "it unpacks to " + std::to_string(sink.Written()) + " bytes, not " + std::to_string(entry.size);
    if (problem.empty() && sink.Digest() != entry.sha256)
        problem = "its SHA-256 does not match the manifest";
    if (!problem.empty()) {
        RemoveFile(temporary);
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
    OutputFile file = CreateTemporary(temporary, ModeOf(entry, startProgram));
    if (file == kNoOutputFile || !CloseFile(file)) {
        err = "cannot create " + temporary;
        return false;
    }
    return true;
}
