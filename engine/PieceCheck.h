// Piece checks of one download: the SHA-256 of each piece as a signed list
// gives it, which pieces of the data file matched, and the pieces file
// beside the data file that carries that knowledge to a later run. The task
// owns one CPieceCheck; its getters mark the pieces they verified.
//
// Pieces file T.at.pieces (little-endian), for the file's size and hash list:
//   0 char[8] "OrvPcs1\0" | 8 uint64 piece length | 16 uint64 file size
//   24 uint32 piece count | 28 uint32 zero
//   32 uint8[32] SHA-256 of the piece-hash list (the count digests in file order)
//   64 bitmap, (count + 7) / 8 bytes: piece i verified when bit i % 8 (LSB
//      first) of byte i / 8 is set; unused bits zero
//   then uint8[32] SHA-256 of every byte before it
// A file for another size, piece length or hash list is never used.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "DataFile.h"
#include "DownloadEngine.h"

class Sha256;

// T + ".at" + ".pieces"
std::string PieceFilePath(const std::string& targetPath);

// Why a request's piece list cannot check a file of expectedSize bytes
// (Reason::BadPieceList), or no reason when it can.
EngineReason PieceListProblem(const PieceHashes& pieces, int64_t expectedSize);

// A running SHA-256 over the bytes of one piece.
class CPieceDigest
{
public:
    CPieceDigest();
    ~CPieceDigest();
    CPieceDigest(const CPieceDigest&) = delete;
    CPieceDigest& operator=(const CPieceDigest&) = delete;
    void Update(const void* data, size_t length);
    // The digest so far; starts over.
    std::array<unsigned char, 32> Final();

private:
    std::unique_ptr<Sha256> m_sha;
};

class CPieceCheck
{
public:
    // Starts checking a file of totalSize bytes against `hashes` (which fit
    // it, see PieceListProblem); no piece verified. Empty hashes: no checks.
    // Only while no getter runs.
    void Reset(const PieceHashes& hashes, int64_t totalSize);
    bool Active() const { return m_count > 0; }

    // Piece geometry; constant while getters run.
    uint64_t Length() const { return m_hashes.length; }
    uint32_t Count() const { return m_count; }
    uint32_t PieceOf(uint64_t offset) const { return static_cast<uint32_t>(offset / m_hashes.length); }
    uint64_t PieceStart(uint32_t piece) const { return static_cast<uint64_t>(piece) * m_hashes.length; }
    // The piece's last byte.
    uint64_t PieceEnd(uint32_t piece) const;
    // The start of the piece that holds offset.
    uint64_t AlignDown(uint64_t offset) const { return offset - offset % m_hashes.length; }
    // True when the digest is the one the list gives for the piece.
    bool Matches(uint32_t piece, const std::array<unsigned char, 32>& digest) const;

    // Any thread.
    void MarkVerified(uint32_t piece);
    // Forgets pieces [first, last] (their bytes are being written again).
    void Unverify(uint32_t first, uint32_t last);
    bool IsVerified(uint32_t piece) const;
    bool AllVerified() const;
    // The byte ranges [start, end] of the pieces not verified, in file order,
    // neighbours joined.
    std::vector<std::pair<uint64_t, uint64_t>> UnverifiedRanges() const;

    // The pieces file's bytes for the state now.
    std::string Serialize() const;
    // Takes the verified pieces of a pieces file; false (nothing taken) when
    // the bytes are damaged or belong to another size or hash list.
    bool Load(const std::string& bytes);
    // The size of the pieces file for this list.
    size_t FileSize() const;

private:
    PieceHashes m_hashes;
    uint64_t m_totalSize = 0;
    uint32_t m_count = 0;
    std::array<unsigned char, 32> m_listDigest{};
    mutable std::mutex m_lock;  // the two below; a leaf
    std::vector<uint8_t> m_bits;
    uint32_t m_verified = 0;
};

// Reads every piece `pieces` holds as verified from `file` and hashes it
// again, on two threads (each half of them); a piece whose bytes no longer
// match, or cannot be read, is forgotten and `forgotten` counts it. A pieces
// file proves nothing by itself (anyone who can write it can recompute its
// own checksum), so a resume trusts only what this re-reading confirms.
// False when `stop` became true meanwhile: then no piece counts as verified.
bool RecheckVerifiedPieces(CPieceCheck& pieces, FileHandle file, const std::atomic<bool>& stop,
                           uint32_t& forgotten);

// Piece-aligned ranges [start, end] of a fresh start over `parts`
// connections: the pieces shared out in file order, earlier ranges taking
// one piece more where they do not divide evenly; never an empty range.
std::vector<std::pair<uint64_t, uint64_t>> PlanPieceRanges(uint64_t totalSize, uint64_t pieceLength,
                                                           int parts);
