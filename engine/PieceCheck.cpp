/*
 * Tracks which fixed-length pieces of a download match their expected SHA-256 digests and saves
 * that knowledge in a checksummed image that a later run can load. Reset fixes the geometry and
 * the hash list; after it, getters hash bytes with a CPieceDigest, ask Matches and record the
 * result with MarkVerified. The geometry is read without a lock, so only the bitmap and its
 * counter are guarded by the mutex. A resume calls Reset, then Load, then RecheckVerifiedPieces,
 * which hashes the claimed pieces again from disk.
 */
#include "PieceCheck.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "LittleEndian.h"
#include "ResumeRecord.h"
#include "Sha256.h"

namespace {

constexpr char kMagic[8] = {'O', 'r', 'v', 'P', 'c', 's', '1', '\0'};
constexpr size_t kHeaderSize = 64;
constexpr size_t kDigestSize = 32;
// A list longer than this is no manifest of ours (a 64 GiB file in 1 KiB
// pieces); its bitmap would not be a small file any more.
constexpr uint64_t kMostPieces = uint64_t{1} << 26;

std::array<unsigned char, 32> DigestOf(const void* data, size_t length)
{
    CPieceDigest digest;
    digest.Update(data, length);
    return digest.Final();
}

}  // namespace

std::string PieceFilePath(const std::string& targetPath)
{
    return DataFilePath(targetPath) + ".pieces";
}

// Needs a non-zero piece length, since it divides by it. An empty file fits only an empty list.
EngineReason PieceListProblem(const PieceHashes& pieces, int64_t expectedSize)
{
    const EngineReason reason = Reason::BadPieceList;
    if (expectedSize < 0)
        return reason.With("no file size");
    if (pieces.sha256.size() > kMostPieces)
        return reason.With(std::to_string(pieces.sha256.size()) + " pieces");
    uint64_t size = static_cast<uint64_t>(expectedSize);
    // Quotient plus remainder test rounds up without the overflow that adding length - 1 first
    // could cause: 10 bytes in pieces of 3 want 3 + 1 = 4 hashes.
    uint64_t wanted = size / pieces.length + (size % pieces.length != 0 ? 1 : 0);
    if (pieces.sha256.size() != wanted)
        return reason.With(std::to_string(pieces.sha256.size()) + " pieces of " +
                           std::to_string(pieces.length) + " bytes for " + std::to_string(size) + " bytes");
    return EngineReason();
}

CPieceDigest::CPieceDigest() : m_sha(std::make_unique<Sha256>()) {}

void CPieceDigest::Update(const void* data, size_t length)
{
    m_sha->Update(data, length);
}

std::array<unsigned char, 32> CPieceDigest::Final()
{
    return m_sha->Final();
}

// Defined here because the header only forward-declares Sha256, and unique_ptr needs the complete
// type to delete it.
CPieceDigest::~CPieceDigest() = default;

void CPieceCheck::Reset(const PieceHashes& hashes, int64_t totalSize)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Clearing comes before the early return, so a request without hashes leaves the object
    // inactive, with nothing kept from an earlier file.
    m_bits.clear();
    m_verified = 0;
    m_count = 0;
    m_hashes = PieceHashes{};
    if (hashes.Empty() || totalSize <= 0)
        return;
    m_hashes = hashes;
    m_totalSize = static_cast<uint64_t>(totalSize);
    m_count = static_cast<uint32_t>(hashes.sha256.size());
    // One bit per piece, rounded up to whole bytes: 9 pieces take 2 bytes.
    m_bits.assign((m_count + 7) / 8, 0);
    std::string list;
    list.reserve(m_count * kDigestSize);
    for (const auto& digest : hashes.sha256)
        list.append(reinterpret_cast<const char*>(digest.data()), digest.size());
    // Ties a saved image to this exact list: Serialize stores the digest and Load compares it, so
    // the same size with other hashes is turned down.
    m_listDigest = DigestOf(list.data(), list.size());
}

// The last piece may be shorter: with 10 bytes in pieces of 3, piece 3 would end at 11 and is cut
// to 9.
uint64_t CPieceCheck::PieceEnd(uint32_t piece) const
{
    uint64_t end = PieceStart(piece) + m_hashes.length - 1;
    return end < m_totalSize ? end : m_totalSize - 1;
}

bool CPieceCheck::Matches(uint32_t piece, const std::array<unsigned char, 32>& digest) const
{
    return piece < m_count && m_hashes.sha256[piece] == digest;
}

void CPieceCheck::MarkVerified(uint32_t piece)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (piece >= m_count)
        return;
    uint8_t bit = static_cast<uint8_t>(1u << (piece % 8));
    // Counting only a bit that changes keeps m_verified equal to the number of set bits, even when
    // a piece is marked twice; AllVerified relies on that.
    if ((m_bits[piece / 8] & bit) == 0) {
        m_bits[piece / 8] |= bit;
        ++m_verified;
    }
}

void CPieceCheck::Unverify(uint32_t first, uint32_t last)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The test against m_count also clamps a `last` beyond the list, so no bit outside the bitmap
    // is touched.
    for (uint32_t piece = first; piece <= last && piece < m_count; ++piece) {
        uint8_t bit = static_cast<uint8_t>(1u << (piece % 8));
        if ((m_bits[piece / 8] & bit) != 0) {
            m_bits[piece / 8] &= static_cast<uint8_t>(~bit);
            --m_verified;
        }
    }
}

bool CPieceCheck::IsVerified(uint32_t piece) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return piece < m_count && (m_bits[piece / 8] & (1u << (piece % 8))) != 0;
}

// Also true when no list is active, as both counts are then 0; callers that need proof must ask
// Active first.
bool CPieceCheck::AllVerified() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_verified == m_count;
}

std::vector<std::pair<uint64_t, uint64_t>> CPieceCheck::UnverifiedRanges() const
{
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    std::lock_guard<std::mutex> guard(m_lock);
    for (uint32_t piece = 0; piece < m_count; ++piece) {
        if ((m_bits[piece / 8] & (1u << (piece % 8))) != 0)
            continue;
        // Two unverified pieces in a row become one range: [3, 5] followed by [6, 8] gives [3, 8].
        if (!ranges.empty() && ranges.back().second + 1 == PieceStart(piece))
            ranges.back().second = PieceEnd(piece);
        else
            ranges.emplace_back(PieceStart(piece), PieceEnd(piece));
    }
    return ranges;
}

size_t CPieceCheck::FileSize() const
{
    return kHeaderSize + (m_count + 7) / 8 + kDigestSize;
}

std::string CPieceCheck::Serialize() const
{
    // Filling with zeros also sets the four bytes at offset 28, which Load requires to be zero.
    std::string out(kHeaderSize, '\0');
    memcpy(&out[0], kMagic, sizeof kMagic);
    StoreLe64(&out[8], m_hashes.length);
    StoreLe64(&out[16], m_totalSize);
    StoreLe32(&out[24], m_count);
    memcpy(&out[32], m_listDigest.data(), kDigestSize);
    {
        // Getters may mark pieces meanwhile, so the bitmap is copied under the lock; the checksum
        // is then taken over that copy and agrees with it.
        std::lock_guard<std::mutex> guard(m_lock);
        out.append(reinterpret_cast<const char*>(m_bits.data()), m_bits.size());
    }
    auto check = DigestOf(out.data(), out.size());
    out.append(reinterpret_cast<const char*>(check.data()), check.size());
    return out;
}

bool CPieceCheck::Load(const std::string& bytes)
{
    // The exact size is checked first, so every fixed offset read below lies inside the buffer.
    if (!Active() || bytes.size() != FileSize())
        return false;
    size_t body = bytes.size() - kDigestSize;
    auto check = DigestOf(bytes.data(), body);
    if (memcmp(check.data(), bytes.data() + body, kDigestSize) != 0)
        return false;
    if (memcmp(bytes.data(), kMagic, sizeof kMagic) != 0 || LoadLe64(&bytes[8]) != m_hashes.length ||
        LoadLe64(&bytes[16]) != m_totalSize || LoadLe32(&bytes[24]) != m_count || LoadLe32(&bytes[28]) != 0 ||
        memcmp(bytes.data() + 32, m_listDigest.data(), kDigestSize) != 0)
        return false;
    std::vector<uint8_t> bits(bytes.begin() + kHeaderSize, bytes.begin() + static_cast<std::ptrdiff_t>(body));
    // Bits past the last piece are zero in every file this engine writes.
    if (m_count % 8 != 0 && (bits.back() >> (m_count % 8)) != 0)
        return false;
    // The counter is not stored in the image, so it is recounted from the bitmap.
    uint32_t verified = 0;
    for (uint32_t piece = 0; piece < m_count; ++piece)
        verified += (bits[piece / 8] >> (piece % 8)) & 1u;
    // State changes only after every check has passed; a rejected image leaves the current bits as
    // they were.
    std::lock_guard<std::mutex> guard(m_lock);
    m_bits = std::move(bits);
    m_verified = verified;
    return true;
}

std::vector<std::pair<uint64_t, uint64_t>> PlanPieceRanges(uint64_t totalSize, uint64_t pieceLength,
                                                           int parts)
{
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    if (totalSize == 0 || pieceLength == 0 || parts <= 0)
        return ranges;
    uint64_t count = totalSize / pieceLength + (totalSize % pieceLength != 0 ? 1 : 0);
    uint64_t n = std::min<uint64_t>(count, static_cast<uint64_t>(parts));
    uint64_t piece = 0;
    for (uint64_t k = 0; k < n; ++k) {
        // The first count % n ranges take one extra piece. For 10 bytes, pieces of 3 and 3 parts,
        // 4 pieces split as 2, 1, 1: [0, 5], [6, 8], [9, 9].
        uint64_t take = count / n + (k < count % n ? 1 : 0);
        uint64_t start = piece * pieceLength;
        piece += take;
        uint64_t end = std::min(piece * pieceLength, totalSize) - 1;
        ranges.emplace_back(start, end);
    }
    return ranges;
}

bool RecheckVerifiedPieces(CPieceCheck& pieces, FileHandle file, const std::atomic<bool>& stop,
                           uint32_t& forgotten)
{
    forgotten = 0;
    std::vector<uint32_t> claimed;
    for (uint32_t piece = 0; piece < pieces.Count(); ++piece)
        if (pieces.IsVerified(piece))
            claimed.push_back(piece);
    std::atomic<uint32_t> bad{0};
    auto check = [&](size_t from, size_t to) {
        CPieceDigest digest;
        std::vector<char> buffer(static_cast<size_t>(std::min<uint64_t>(pieces.Length(), 1 << 20)));
        // `stop` is looked at between pieces, so a piece already begun is read to its end.
        for (size_t k = from; k < to && !stop; ++k) {
            const uint32_t piece = claimed[k];
            const uint64_t end = pieces.PieceEnd(piece);
            bool whole = true;
            for (uint64_t at = pieces.PieceStart(piece); at <= end && whole;) {
                const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), end - at + 1));
                const long long got = ReadFileAt(file, buffer.data(), want, at);
                // A short read just continues from where it ended; zero bytes or an error ends the
                // piece as unreadable.
                whole = got > 0;
                if (whole) {
                    digest.Update(buffer.data(), static_cast<size_t>(got));
                    at += static_cast<uint64_t>(got);
                }
            }
            // Final must run even after a failed read, because it resets the digest for the next
            // piece; testing `whole` first would skip it and spoil that piece's hash.
            if (!pieces.Matches(piece, digest.Final()) || !whole) {
                pieces.Unverify(piece, piece);
                ++bad;
            }
        }
    };
    if (!claimed.empty()) {
        const size_t half = claimed.size() / 2;
        // The halves share no piece, and each call has its own digest and buffer. The join must
        // come before `bad` is read and before the captured locals go away. With a single claimed
        // piece, half is 0 and the second thread does it all.
        std::thread second(check, half, claimed.size());
        check(0, half);
        second.join();
    }
    forgotten = bad;
    if (!stop)
        return true;
    // A stopped run may have left claims unread, so all of them are dropped, including those that
    // did match.
    pieces.Unverify(0, pieces.Count() == 0 ? 0 : pieces.Count() - 1);
    return false;
}
