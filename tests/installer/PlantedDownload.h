// A partial download as another program could leave it in the install
// folder, for the tests that check it is never taken on its word.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Files.h"
#include "PieceCheck.h"
#include "ResumeRecord.h"
#include "Sha256.h"
#include "TestZip.h"

// Someone else's archive of `entries`, padded by a stored entry to exactly
// `size` bytes, written to `zip`; returns its bytes ("" when `entries` alone
// are not smaller than `size`).
inline std::string ForeignArchiveOfSize(const std::filesystem::path& zip, size_t size,
                                        const std::vector<testzip::Entry>& entries)
{
    auto write = [&](size_t pad) {
        std::vector<testzip::Entry> all = entries;
        testzip::Entry padding("pad.bin", std::string(pad, 'p'));
        padding.stored = true;
        all.push_back(padding);
        testzip::WriteZip(zip.string(), all);
    };
    write(0);
    const size_t bare = ReadFile(zip).size();
    if (bare >= size)
        return std::string();
    write(size - bare);
    return ReadFile(zip);
}

// `bytes` planted as the data file of the download into `target` (UTF-8),
// beside a resume record saying every byte is written and a pieces file
// marking every piece verified against the hashes of `served` (with its own
// checksum right): nothing but reading the bytes shows they are not those.
inline bool PlantFinishedLookingDownload(const std::string& target, const std::string& bytes,
                                         const std::string& served, uint32_t pieceLength)
{
    WriteFile(std::filesystem::u8path(DataFilePath(target)), bytes);
    ResumeRecord record;
    record.SetPath(target);
    record.SetSizes(static_cast<int64_t>(bytes.size()), static_cast<int64_t>(bytes.size()));
    if (!record.Store(RecordFilePath(target)))
        return false;
    PieceHashes hashes;
    hashes.length = pieceLength;
    for (uint64_t at = 0; at < served.size(); at += pieceLength) {
        Sha256 sha;
        sha.Update(served.data() + at, std::min<size_t>(pieceLength, served.size() - at));
        hashes.sha256.push_back(sha.Final());
    }
    CPieceCheck pieces;
    pieces.Reset(hashes, static_cast<int64_t>(served.size()));
    for (uint32_t piece = 0; piece < pieces.Count(); ++piece)
        pieces.MarkVerified(piece);
    WriteFile(std::filesystem::u8path(PieceFilePath(target)), pieces.Serialize());
    return true;
}
