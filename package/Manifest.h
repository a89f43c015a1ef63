// The package manifest: a Metalink 4 document (RFC 5854) describing the
// archive for any Metalink downloader, with the archive's entries in a
// namespace of ours (what a repair needs to fetch one entry by range).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Sha256.h"

// One entry of the package archive, as the publisher's tool wrote it and the
// manifest records it.
struct StoredEntry {
    std::string name;
    bool folder = false;
    uint32_t mode = 0;
    uint64_t size = 0;
    uint64_t compressedSize = 0;
    uint16_t method = 0;  // 0 stored, 8 deflated
    uint32_t crc = 0;
    uint64_t headerOffset = 0;
    Sha256::Digest sha256{};
};

inline constexpr const char* kManifestNamespace = "urn:orvane:package:1";

struct Mirror {
    std::string url;       // the archive's address on this mirror
    std::string location;  // ISO 3166-1 country code, may be empty
    int priority = 1;      // 1 is tried first
};

struct Manifest {
    std::string fileName;  // the archive's file name
    std::string name;      // the package's name, e.g. "Orvane1.0.3完整版"
    std::string version;
    std::string variant;
    // The game the package is of (`pack --product`): the installer takes only
    // its own. Empty in manifests made before it was written.
    std::string product;
    std::string startProgram;
    uint64_t size = 0;
    std::string sha256;
    std::string md5;
    uint64_t unpackedSize = 0;
    uint64_t pieceLength = 0;
    std::vector<std::string> pieces;
    std::vector<Mirror> mirrors;
    // Patterns of the player's files (settings and the like): such an entry is
    // installed only where it is missing, and a repair or update never
    // replaces or removes it. Older manifests have none.
    std::vector<std::string> playerFiles;
    std::vector<StoredEntry> entries;
    // When the publisher signed the manifest and when that signature stops
    // counting, in seconds since 1970-01-01 UTC; 0 where the manifest gives
    // none (made before they were written). Inside the signed text, so a
    // replayed old manifest carries its old expiry.
    int64_t signedAt = 0;
    int64_t expiresAt = 0;
};

std::string ManifestXml(const Manifest& m);
// Reads a manifest; false with a plain reason (err) when it is not one this
// program can use. Outside input: every number and hash is checked for form.
bool ParseManifest(const std::string& xml, Manifest& m, std::string& err);

// Why a player-file pattern cannot be used, or "" when it can: a relative
// "/"-separated path of at most 255 bytes, without "." or ".." components,
// backslashes, control characters or empty components.
std::string PlayerFilePatternProblem(const std::string& pattern);

// Whether an entry's name matches a player-file pattern: "*" matches any run
// of characters within one component, "?" one character other than "/",
// "**" any run of characters across components ("saves/**"); everything else
// stands for itself, compared byte for byte.
bool MatchesPlayerFilePattern(const std::string& pattern, const std::string& name);

// Whether the name matches any of the manifest's player-file patterns.
bool IsPlayerFile(const Manifest& m, const std::string& name);

// Why a version cannot be placed in the order of versions, or "" when it
// can: dotted numbers ("1.0.4", "2", "1.10"), optionally followed by "-" and
// a pre-release part of dot-separated identifiers of ASCII letters, digits
// and "-" ("1.0.4-rc.1"). Nothing else (no "+build" part, no spaces).
std::string VersionProblem(const std::string& version);

// Versions in semantic versioning's order: the numbers compare one by one
// (missing numbers count as 0, leading zeros do not count: "1.0" is
// "1.0.0"), a version with a pre-release part comes before the same numbers
// without one, and pre-release identifiers compare one by one: numbers by
// value, others byte for byte, numbers before others, fewer identifiers
// first when all before are equal. 1.0.4-rc.1 < 1.0.4 < 1.0.10.
// Returns <0, 0 or >0 as `a` comes before, is the same as or comes after
// `b`. A version that cannot be placed (VersionProblem) is ordered against
// nothing: *ordered is false and the result 0 when the texts are equal,
// else -1.
int CompareVersions(const std::string& a, const std::string& b, bool* ordered = nullptr);

// A time as the manifest writes it: RFC 3339 in UTC to the second
// ("2027-01-04T12:00:00Z"), years 1970 to 9999.
std::string ManifestTimeText(int64_t secondsSince1970);
// Reads that form, and only that form; false for anything else.
bool ParseManifestTime(const std::string& text, int64_t& secondsSince1970);
