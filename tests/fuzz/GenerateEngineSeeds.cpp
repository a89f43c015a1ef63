// Writes the seed corpora of the engine's on-disk files with the engine's
// own writers: resume records, pieces files and validator files. Run once
// by hand (target engine_fuzz_seeds in the fuzz build):
//   build/fuzz/tests/fuzz/engine_fuzz_seeds tests/fuzz/corpus
#include <cstdio>
#include <fstream>
#include <string>

#include "PieceCheck.h"
#include "ResumeRecord.h"
#include "ValidatorFile.h"

namespace {

// Set once by main before the seed writers run, since Write builds each path from it.
std::string g_root;

// The target's folder must already exist under the root: ofstream creates or truncates the file
// but makes no directories. Binary mode keeps line ends as they are on every platform.
void Write(const std::string& target, const std::string& name, const std::string& bytes)
{
    std::ofstream(g_root + "/" + target + "/" + name, std::ios::binary) << bytes;
}

// The list PiecesFileFuzz.cpp reads each file against: piece i's digest is the bytes i*31+j.
PieceHashes HashList(uint64_t length, uint64_t totalSize)
{
    PieceHashes hashes;
    hashes.length = length;
    // Rounds up so that a short tail gets its own piece: 1000 bytes in pieces of 64 give 15 full
    // ones and a 16th of 40 bytes.
    hashes.sha256.resize(totalSize / length + (totalSize % length != 0 ? 1 : 0));
    // The cast keeps the low eight bits, so piece 9 starts with 279 - 256 = 23.
    for (size_t i = 0; i < hashes.sha256.size(); ++i)
        for (size_t j = 0; j < 32; ++j)
            hashes.sha256[i][j] = static_cast<unsigned char>(i * 31 + j);
    return hashes;
}

void Records()
{
    ResumeRecord empty;
    empty.SetPath("/games/game.zip");
    empty.SetSizes(1000, 1000);
    Write("resume_record", "done", empty.Serialize());

    // Ranges are inclusive and name what is still to fetch: 90 + 1 + 400 = 491 bytes, which with
    // the 509 downloaded make 1000.
    ResumeRecord three;
    three.SetSizes(509, 1000);
    three.SetPath("/games/game.zip");
    three.AddEntry({10, 99, "http://a/game.zip"});
    three.AddEntry({300, 300, "https://b.example/game.zip?sig=1"});
    three.AddEntry({600, 999, "http://c/game.zip"});
    Write("resume_record", "three-ranges", three.Serialize());

    // 4 GiB split at 2^31: the second range starts just past the largest signed 32-bit value.
    ResumeRecord fresh;
    fresh.SetSizes(0, 4294967296LL);
    fresh.SetPath("C:\\Games\\Orvane\\game.zip");
    fresh.AddEntry({0, 2147483647, "http://m1/game.zip"});
    fresh.AddEntry({2147483648LL, 4294967295LL, "http://m2/game.zip"});
    Write("resume_record", "two-halves", fresh.Serialize());

    // The range holds the last 806 bytes, and the total is one below the largest int64_t.
    ResumeRecord big;
    big.SetSizes(9223372036854775000LL, 9223372036854775806LL);
    big.SetPath("/x");
    big.AddEntry({9223372036854775000LL, 9223372036854775805LL, "http://m/x"});
    Write("resume_record", "near-the-largest-size", big.Serialize());

    // Damaged: a count of downloaded bytes that no sum may take.
    ResumeRecord overflowing;
    overflowing.SetSizes(9223372036854775807LL, 1000);
    overflowing.SetPath("/games/game.zip");
    overflowing.AddEntry({0, 99, "http://a/game.zip"});
    Write("resume_record", "downloaded-overflows", overflowing.Serialize());

    // The long form: a 300-byte signed address, named by two entries, beside a short one.
    ResumeRecord signed_;
    signed_.SetSizes(700, 1000);
    signed_.SetPath("/games/" + std::string(250, 'f') + "/game.zip");
    // 33 characters of address plus 267 of signature make the 300.
    const std::string longUrl = "https://cdn.example/game.zip?sig=" + std::string(267, 's');
    signed_.AddEntry({10, 99, longUrl});
    signed_.AddEntry({300, 309, "http://a/game.zip"});
    signed_.AddEntry({800, 999, longUrl});
    Write("resume_record", "long-address", signed_.Serialize());
}

void PieceFiles()
{
    struct Geometry {
        const char* name;
        uint64_t length, totalSize;
        int verifiedEvery;  // 0: none
    };
    // "odd-tail" has 21 pieces, the last of one byte; step 3 marks 0, 3, up to 18, so that tail
    // stays unverified.
    for (const Geometry& g : {Geometry{"none-verified", 64, 1000, 0}, Geometry{"every-other", 64, 1000, 2},
                              Geometry{"all-eight", 128, 1024, 1}, Geometry{"one-piece", 1 << 20, 5, 1},
                              Geometry{"odd-tail", 1000, 20001, 3}}) {
        CPieceCheck check;
        check.Reset(HashList(g.length, g.totalSize), static_cast<int64_t>(g.totalSize));
        // The test for a positive step comes first: with 0 the loop would never advance.
        for (uint32_t piece = 0; g.verifiedEvery > 0 && piece < check.Count(); piece += g.verifiedEvery)
            check.MarkVerified(piece);
        Write("pieces_file", g.name, check.Serialize());
    }
}

void ValidatorFiles()
{
    Write("validator_file", "none", ValidatorText({}));
    // One validator is a quoted entity tag, the other an HTTP date.
    Write("validator_file", "two-mirrors",
          ValidatorText({{"http://a/game.zip", "\"5f1e-63a0b0c0\""},
                         {"https://b.example/game.zip?sig=1", "Tue, 15 Dec 2026 10:00:00 GMT"}}));
    // A weak entity tag, beside an entry whose key is not an address.
    Write("validator_file", "with-ranges",
          ValidatorText({{"http://a/game.zip", "W/\"weak\""}, {"#ranges", "3f1a9c0e5b7d2468"}}));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    g_root = argv[1];
    Records();
    PieceFiles();
    ValidatorFiles();
    return 0;
}
