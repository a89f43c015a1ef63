// The whole file, each piece hashed as it is written and checked against
// the request's SHA-256 piece list: a piece that does not match comes again
// from another mirror, a resume keeps only pieces whose bytes still match,
// and the file is complete only once every piece matched.
#pragma once

#include <cstdint>
#include <map>
#include <set>

#include "DownloadKind.h"
#include "PieceCheck.h"

class CPieceCheckedKind : public CWholeFileKind
{
public:
    explicit CPieceCheckedKind(const PieceHashes& hashes) : m_hashes(hashes) {}

    EngineReason RequestProblem(int64_t expectedSize) const override;
    void Reset(int64_t fileSize) override;
    bool ProvesContent() const override { return true; }
    bool SavesPieces() const override { return m_pieces.Active(); }
    std::string PiecesToSave() const override;
    // Ranges of whole pieces, one for each mirror.
    std::vector<GetterPlan> FreshPlan(int64_t fileSize, const std::vector<int>& mirrors) const override;
    // Only the pieces the pieces file claims as verified whose bytes in the
    // data file hash right again are kept; `left` becomes the other pieces,
    // less the head of each that the record lists as written.
    bool KeepFromRecord(std::vector<ResumeEntry>& left, const std::string& targetPath,
                        const std::atomic<bool>& stop) override;
    // The getter checks the pieces it writes; one that starts inside a piece
    // hashes the piece's head from the data file first.
    void SetUpGetter(GetterSetup& setup, uint64_t& start, const ByteRanges& parts) override;
    // False when `mirror` already sent the piece that starts at `start` wrong.
    bool MaySend(int mirror, uint64_t start, const std::vector<MirrorRecord>& mirrors) const override;
    bool AlignSplit(uint64_t current, uint64_t end, uint64_t& newStart) const override;
    // The piece under way is continued where its bytes end, from a mirror
    // that has not sent it wrong; Reason::PieceUnservable when every usable
    // mirror did.
    EngineReason ChooseRetry(uint64_t& current, std::vector<MirrorView>& choices,
                             bool probing) const override;
    void NoteBadPiece(uint32_t piece, int mirror) override { m_badPieceMirrors[piece].insert(mirror); }
    // Reason::BadPiece while a piece was never judged.
    EngineReason Unfinished() const override;

private:
    const PieceHashes m_hashes;
    CPieceCheck m_pieces;  // shared with the getters
    // Task thread only: for each piece the mirrors that sent it wrong.
    std::map<uint32_t, std::set<int>> m_badPieceMirrors;
};

// What a resume fetches of a piece-checked download: every piece not
// verified, less the head of each that `recorded` (the record's entries, in
// file order) lists as written; neighbours joined, each with the address
// of a recorded entry over it ("" when none).
std::vector<ResumeEntry> UnverifiedFromRecord(const CPieceCheck& pieces,
                                              const std::vector<ResumeEntry>& recorded);
