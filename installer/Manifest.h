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
