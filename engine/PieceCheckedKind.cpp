#include "PieceCheckedKind.h"

#include <algorithm>

#include "DataFile.h"

EngineReason CPieceCheckedKind::RequestProblem(int64_t expectedSize) const
{
    return PieceListProblem(m_hashes, expectedSize);
}

void CPieceCheckedKind::Reset(int64_t fileSize)
{
    m_pieces.Reset(m_hashes, fileSize);
}

std::string CPieceCheckedKind::PiecesToSave() const
{
    // The pieces verified so far; their bytes are written already.
    return m_pieces.Active() ? m_pieces.Serialize() : std::string();
}

std::vector<GetterPlan> CPieceCheckedKind::FreshPlan(int64_t fileSize, const std::vector<int>& mirrors) const
{
    if (!m_pieces.Active())
        return CWholeFileKind::FreshPlan(fileSize, mirrors);
    std::vector<GetterPlan> plan;
    auto ranges =
        PlanPieceRanges(static_cast<uint64_t>(fileSize), m_pieces.Length(), static_cast<int>(mirrors.size()));
    for (size_t i = 0; i < ranges.size(); ++i)
        plan.push_back(GetterPlan{ranges[i].first, ranges[i].second, mirrors[i], ByteRanges()});
    return plan;
}

bool CPieceCheckedKind::KeepFromRecord(std::vector<ResumeEntry>& left, const std::string& targetPath,
                                       const std::atomic<bool>& stop)
{
    // Only the pieces verified before are kept, whatever the record lists
    // as written.
    if (!m_pieces.Active())
        return true;
    std::string bytes;
    if (!ReadSmallFile(PieceFilePath(targetPath), m_pieces.FileSize(), bytes) || !m_pieces.Load(bytes)) {
        ENGINE_LOG("no record of verified pieces for these piece hashes\n");
        return false;
    }
    // What the pieces file claims counts only once the data file's bytes
    // say so again.
    FileHandle data = OpenFileNoFollow(DataFilePath(targetPath), FileOpen::Read);
    if (data == kNoFile) {
        ENGINE_LOG("the data file cannot be read to check its pieces again\n");
        return false;
    }
    uint32_t forgotten = 0;
    const bool checked = RecheckVerifiedPieces(m_pieces, data, stop, forgotten);
    CloseFile(data);
    if (!checked)
        return false;
    if (forgotten > 0)
        ENGINE_LOG("%u piece(s) recorded as verified no longer match: fetched again\n", forgotten);
    left = UnverifiedFromRecord(m_pieces, left);
    return true;
}

std::vector<ResumeEntry> UnverifiedFromRecord(const CPieceCheck& pieces,
                                              const std::vector<ResumeEntry>& recorded)
{
    // The bytes of a piece are written from its start on, by one getter at
    // a time: what the record lists as missing of a piece is the piece's
    // tail, and its head arrived. That head stays and is hashed with the
    // rest once the tail arrives. A piece the record lists as whole but that
    // is not verified (it failed its check again) or with missing bytes in
    // any other shape is fetched whole.
    std::vector<ResumeEntry> unverified;
    size_t next = 0;
    for (uint32_t piece = 0; piece < pieces.Count(); ++piece) {
        if (pieces.IsVerified(piece))
            continue;
        const int64_t pieceStart = static_cast<int64_t>(pieces.PieceStart(piece));
        const int64_t pieceEnd = static_cast<int64_t>(pieces.PieceEnd(piece));
        ResumeEntry entry{pieceStart, pieceEnd, ""};
        int64_t tailStart = -1;
        int64_t coveredTo = -1;  // the last missing byte found so far in one run from tailStart
        bool oneTail = true;
        // The entries are disjoint and in file order (IsSaneFor): those
        // before this piece are never needed again.
        while (next < recorded.size() && recorded[next].end < pieceStart)
            ++next;
        for (size_t k = next; k < recorded.size() && recorded[k].start <= pieceEnd; ++k) {
            const ResumeEntry& e = recorded[k];
            if (entry.url.empty())
                entry.url = e.url;
            const int64_t from = std::max(e.start, pieceStart);
            if (tailStart < 0)
                tailStart = from;
            else if (from != coveredTo + 1)
                oneTail = false;
            coveredTo = std::min(e.end, pieceEnd);
        }
        if (tailStart >= 0 && oneTail && coveredTo == pieceEnd)
            entry.start = tailStart;
        // Neighbours join where one ends right before the other starts.
        if (!unverified.empty() && unverified.back().end + 1 == entry.start)
            unverified.back().end = entry.end;
        else
            unverified.push_back(entry);
    }
    return unverified;
}

void CPieceCheckedKind::SetUpGetter(GetterSetup& setup, uint64_t& start, const ByteRanges&)
{
    if (!m_pieces.Active())
        return;
    // A start inside a piece keeps the piece's head already written: the
    // getter reads it back and hashes it before the bytes it fetches.
    setup.pieces = &m_pieces;
}

bool CPieceCheckedKind::MaySend(int mirror, uint64_t start, const std::vector<MirrorRecord>&) const
{
    if (!m_pieces.Active())
        return true;
    auto it = m_badPieceMirrors.find(m_pieces.PieceOf(start));
    return it == m_badPieceMirrors.end() || it->second.count(mirror) == 0;
}

bool CPieceCheckedKind::AlignSplit(uint64_t current, uint64_t end, uint64_t& newStart) const
{
    if (!m_pieces.Active())
        return true;
    uint64_t length = m_pieces.Length();
    uint64_t up = m_pieces.AlignDown(newStart) + (newStart % length != 0 ? length : 0);
    uint64_t aligned = up <= end ? up : m_pieces.AlignDown(newStart);
    if (aligned <= current || aligned > end)
        return false;
    newStart = aligned;
    return true;
}

EngineReason CPieceCheckedKind::ChooseRetry(uint64_t& current, std::vector<MirrorView>& choices,
                                            bool probing) const
{
    if (!m_pieces.Active())
        return EngineReason();
    // `current` stays: the bytes of its piece before it are written (a bad
    // piece already starts its range at the piece again).
    bool anyUsable = false, anyLeft = false;
    for (size_t k = 0; k < choices.size(); ++k) {
        anyUsable = anyUsable || choices[k].usable;
        choices[k].usable = choices[k].usable && MaySend(static_cast<int>(k), current, {});
        anyLeft = anyLeft || choices[k].usable;
    }
    if (anyUsable && !anyLeft && !probing)
        return EngineReason(Reason::PieceUnservable, "piece " + std::to_string(m_pieces.PieceOf(current)));
    return EngineReason();
}

EngineReason CPieceCheckedKind::Unfinished() const
{
    // Every range of a checked download ends on verified pieces; a piece
    // missing here was never judged, and the file is not handed over
    // unchecked.
    if (m_pieces.Active() && !m_pieces.AllVerified())
        return EngineReason(Reason::BadPiece, "not every piece was checked");
    return EngineReason();
}
