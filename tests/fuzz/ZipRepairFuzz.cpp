// libFuzzer target for the repair's reading of one entry (WriteEntryTemporary):
// the local header at the entry's offset, its name and extra field, and the
// entry's data inflated or copied from their byte range, checked against the
// manifest's size and SHA-256. Built and run by scripts/fuzz.sh.
//
// Input: a header of 14 bytes that makes the manifest's entry, then the bytes
// of the archive file:
//   0     method (below 128 deflated, below 250 stored, else that number)
//   1-2   the local header's offset
//   3-5   compressed size
//   6-8   uncompressed size (at most kMaxSize)
//   9-10  bytes of the file left out of the bytes present (availableEnd)
//   11    flags: 1 the name is the local header's own, 2 the SHA-256 is that of
//         the entry's data as zlib alone unpacks them, 4 the entry is the start program
//   12-13 mode bits
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include <unistd.h>
#include <zlib.h>

#include "FuzzCheck.h"
#include "InstalledFiles.h"
#include "Manifest.h"
#include "RepairEntry.h"
#include "Sha256.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kHeaderSize = 14;
constexpr uint64_t kMaxSize = 2u << 20;

uint32_t Le(const uint8_t* p, int bytes)
{
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | p[i];
    return value;
}

const fs::path& WorkFolder()
{
    static const fs::path folder = [] {
        std::string pattern = (fs::temp_directory_path() / "orvane-zip-repair-XXXXXX").string();
        FUZZ_CHECK(mkdtemp(&pattern[0]) != nullptr);
        return fs::path(pattern);
    }();
    return folder;
}

// The entry's bytes as zlib alone makes them from [start, start + compressed)
// of the archive: at most limit + 1 bytes; false when they do not end there.
bool ReferenceBytes(const std::string& archive, uint64_t start, uint64_t compressed, bool deflated,
                    uint64_t limit, std::string& out)
{
    if (start > archive.size() || archive.size() - start < compressed)
        return false;
    const std::string input = archive.substr(static_cast<size_t>(start), static_cast<size_t>(compressed));
    if (!deflated) {
        out = input;
        return true;
    }
    out.assign(static_cast<size_t>(limit) + 1, '\0');
    z_stream zs{};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK)
        return false;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    zs.avail_in = static_cast<uInt>(input.size());
    zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
    zs.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    inflateEnd(&zs);
    return result == Z_STREAM_END;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kHeaderSize)
        return 0;
    const std::string archive(reinterpret_cast<const char*>(data) + kHeaderSize, size - kHeaderSize);
    StoredEntry entry;
    entry.method = data[0] < 128 ? 8 : data[0] < 250 ? 0 : data[0];
    entry.headerOffset = Le(data + 1, 2);
    entry.compressedSize = Le(data + 3, 3);
    entry.size = Le(data + 6, 3) % (kMaxSize + 1);
    const uint64_t leftOut = Le(data + 9, 2);
    const uint64_t availableEnd = archive.size() > leftOut ? archive.size() - leftOut : 0;
    const unsigned flags = data[11];
    entry.mode = Le(data + 12, 2) & 0777;
    entry.name = "data/entry.bin";
    const uint64_t at = entry.headerOffset;
    if ((flags & 1) && at + 30 <= archive.size()) {
        const auto* header = reinterpret_cast<const uint8_t*>(archive.data() + at);
        const size_t nameLength = Le(header + 26, 2);
        if (archive.size() - at - 30 >= nameLength)
            entry.name = archive.substr(static_cast<size_t>(at) + 30, nameLength);
    }
    std::string reference;
    bool referenceWhole = false;
    if (at + 30 <= archive.size()) {
        const auto* header = reinterpret_cast<const uint8_t*>(archive.data() + at);
        const uint64_t start = at + 30 + Le(header + 26, 2) + Le(header + 28, 2);
        referenceWhole =
            ReferenceBytes(archive, start, entry.compressedSize, entry.method == 8, kMaxSize, reference);
    }
    if (flags & 2) {
        Sha256 hash;
        hash.Update(reference.data(), reference.size());
        entry.sha256 = hash.Final();
    }
    const std::string startProgram = (flags & 4) ? entry.name : "StartOrvane.exe";

    const fs::path& work = WorkFolder();
    const fs::path archiveFile = work / "download", game = work / "game", outside = work / "outside";
    std::error_code ec;
    fs::remove_all(game, ec);
    fs::remove_all(outside, ec);
    fs::create_directory(game);
    fs::create_directory(outside);
    fs::create_directory_symlink(outside, game / "link");
    {
        std::ofstream out(archiveFile, std::ios::binary | std::ios::trunc);
        out.write(archive.data(), static_cast<std::streamsize>(archive.size()));
        FUZZ_CHECK(out.good());
    }

    const InstallPaths paths = InstallPathsOf(game.string());
    const std::string temporary = TemporaryPathOf(paths, entry);
    std::string err;
    const bool written =
        WriteEntryTemporary(archiveFile.string(), availableEnd, entry, paths, startProgram, err);

    if (written) {
        // What was kept is what was checked: the manifest's size and SHA-256,
        // and the bytes zlib alone makes of the entry's range.
        FUZZ_CHECK(!temporary.empty() && err.empty());
        std::ifstream in(fs::u8path(temporary), std::ios::binary);
        const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        FUZZ_CHECK(kept.size() == entry.size);
        Sha256 hash;
        hash.Update(kept.data(), kept.size());
        FUZZ_CHECK(hash.Final() == entry.sha256);
        if (referenceWhole && entry.method == 8)
            FUZZ_CHECK(kept == reference);
    } else {
        FUZZ_CHECK(!err.empty());
        FUZZ_CHECK(temporary.empty() || !fs::exists(fs::symlink_status(fs::u8path(temporary))));
    }

    // Nothing outside the folder, no link made or followed inside it.
    FUZZ_CHECK(fs::is_empty(outside));
    for (auto it = fs::recursive_directory_iterator(game); it != fs::recursive_directory_iterator(); ++it) {
        const fs::file_status status = it->symlink_status();
        if (fs::is_symlink(status)) {
            FUZZ_CHECK(it->path() == game / "link");
            continue;
        }
        FUZZ_CHECK(fs::is_regular_file(status) || fs::is_directory(status));
        if (fs::is_regular_file(status))
            FUZZ_CHECK(written && fs::equivalent(it->path(), fs::u8path(temporary)));
    }
    fs::remove_all(game, ec);
    return 0;
}
