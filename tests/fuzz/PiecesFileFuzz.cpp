// libFuzzer target for the pieces file reader (T.at.pieces): which pieces a
// later run may take as verified. Built and run by scripts/fuzz.sh.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzCheck.h"
#include "PieceCheck.h"

namespace {

// Larger lists are valid too, but make each run slow without reaching other code.
constexpr uint64_t kFuzzMostPieces = 1 << 14;

uint64_t Get(const std::string& bytes, size_t at, int width)
{
    uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    return v;
}

// The hash list the seeds were written for (tests/fuzz/GenerateEngineSeeds.cpp
// makes them the same way): piece i's digest is the bytes i*31+j.
PieceHashes HashList(uint64_t length, uint64_t count)
{
    PieceHashes hashes;
    hashes.length = length;
    hashes.sha256.resize(count);
    for (uint64_t i = 0; i < count; ++i)
        for (size_t j = 0; j < 32; ++j)
            hashes.sha256[i][j] = static_cast<unsigned char>(i * 31 + j);
    return hashes;
}

std::array<unsigned char, 32> Digest(const std::string& bytes, size_t length)
{
    CPieceDigest digest;
    digest.Update(bytes.data(), length);
    return digest.Final();
}

void CheckState(const CPieceCheck& check, uint64_t totalSize)
{
    uint32_t verified = 0;
    for (uint32_t piece = 0; piece < check.Count(); ++piece)
        verified += check.IsVerified(piece) ? 1 : 0;
    FUZZ_CHECK(check.AllVerified() == (verified == check.Count()));
    // The pieces still to fetch: inside the file, in order, neighbours
    // joined, each starting and ending on a piece's edge.
    uint64_t covered = 0;
    bool first = true;
    uint64_t previousEnd = 0;
    for (const auto& range : check.UnverifiedRanges()) {
        FUZZ_CHECK(range.first <= range.second && range.second < totalSize);
        FUZZ_CHECK(first || range.first > previousEnd + 1);
        FUZZ_CHECK(range.first % check.Length() == 0);
        FUZZ_CHECK(range.second == totalSize - 1 || (range.second + 1) % check.Length() == 0);
        FUZZ_CHECK(!check.IsVerified(check.PieceOf(range.first)) &&
                   !check.IsVerified(check.PieceOf(range.second)));
        covered += range.second - range.first + 1;
        previousEnd = range.second;
        first = false;
    }
    uint64_t verifiedBytes = 0;
    for (uint32_t piece = 0; piece < check.Count(); ++piece)
        if (check.IsVerified(piece))
            verifiedBytes += check.PieceEnd(piece) - check.PieceStart(piece) + 1;
    FUZZ_CHECK(covered + verifiedBytes == totalSize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string bytes(reinterpret_cast<const char*>(data), size);
    // The file is read against the hash list of the download; the list here
    // has the geometry the file claims, when that is a list a request could
    // carry, so that the reader gets past its header checks.
    uint64_t length = 64, totalSize = 1000;
    if (bytes.size() >= 64) {
        uint64_t claimedLength = Get(bytes, 8, 8), claimedSize = Get(bytes, 16, 8);
        if (claimedLength > 0 && claimedSize > 0 && claimedSize <= INT64_MAX &&
            claimedSize / claimedLength < kFuzzMostPieces) {
            length = claimedLength;
            totalSize = claimedSize;
        }
    }
    uint64_t count = totalSize / length + (totalSize % length != 0 ? 1 : 0);
    PieceHashes hashes = HashList(length, count);
    FUZZ_CHECK(PieceListProblem(hashes, static_cast<int64_t>(totalSize)).Empty());

    CPieceCheck check;
    check.Reset(hashes, static_cast<int64_t>(totalSize));
    check.MarkVerified(0);  // what a refused file must leave as it is
    bool loaded = check.Load(bytes);
    if (loaded) {
        // A file that is taken is exactly what the engine writes for it.
        FUZZ_CHECK(bytes.size() == check.FileSize());
        FUZZ_CHECK(check.Serialize() == bytes);
    } else {
        FUZZ_CHECK(check.IsVerified(0));
        for (uint32_t piece = 1; piece < check.Count(); ++piece)
            FUZZ_CHECK(!check.IsVerified(piece));
    }
    CheckState(check, totalSize);

    // The same bytes with the list's digest and the file's own digest put
    // right, so that what lies behind the digests is read too.
    if (!loaded && bytes.size() == check.FileSize()) {
        CPieceCheck written;
        written.Reset(hashes, static_cast<int64_t>(totalSize));
        std::string listDigestSource = written.Serialize();
        std::string repaired = bytes;
        memcpy(&repaired[32], listDigestSource.data() + 32, 32);
        auto digest = Digest(repaired, repaired.size() - 32);
        memcpy(&repaired[repaired.size() - 32], digest.data(), 32);
        if (written.Load(repaired))
            FUZZ_CHECK(written.Serialize() == repaired);
        CheckState(written, totalSize);
    }
    return 0;
}
