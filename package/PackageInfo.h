// The package information: which package variants exist, with their version, size,
// needed space, archive digest and download address, read from the service's reply.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// One package variant: key -> value, keys ordered byte-wise. All texts are UTF-8.
using PackageInfo = std::map<std::string, std::string>;
using PackageInfoMap = std::map<std::string, std::unique_ptr<PackageInfo>>;

// The whole reply: section names in order of first appearance, and one record per name.
// Both containers always change together.
struct PackageInfoSet {
    std::vector<std::string> names;
    PackageInfoMap records;
};

// The start program every package holds (at any depth): the installation ends by starting it.
constexpr const char* kStartProgramName = "StartOrvane.exe";

// Size of the query's reply buffer; at most kPackageReplyBufferSize - 1 bytes of a reply are read.
constexpr size_t kPackageReplyBufferSize = 262144;

// The most variants the directory window offers: it has one option control for each.
constexpr int kMaxVariants = 2;

// One package variant as the stages use it, read once from its record.
struct PackageVariant {
    std::string name;        // the section name ("标准版")
    std::string version;     // Version
    std::string url;         // Url: where the archive is downloaded from
    std::string md5;         // Md5: the archive's digest, hexadecimal
    uint64_t size = 0;       // Size: the archive's bytes
    uint64_t needSpace = 0;  // NeedSpace: the bytes the installation needs
    PackageInfo values;      // every key of the record, those above included (Manifest...)

    // The archive's name without ".zip": version and section name.
    std::string ArchiveBaseName() const { return version + name; }
};

// Parses a reply (GBK) into the containers, adding to what they hold. Section names, keys and
// values are trimmed and converted to UTF-8. Returns false, changing nothing, for a null text.
bool ParsePackageInfo(std::vector<std::string>& names, PackageInfoMap& records, const char* text);
bool ParsePackageInfo(PackageInfoSet& set, const char* text);

// Deletes every record and empties both containers.
void ClearPackageInfo(std::vector<std::string>& names, PackageInfoMap& records);
void ClearPackageInfo(PackageInfoSet& set);

// The value stored under `key`, or "" when the record or key is null or the key is absent.
// The text belongs to the record.
const char* GetPackageValue(const PackageInfo* record, const char* key);

// The variants of a parsed reply in the order of their sections. Sizes are read as the
// C library's 64-bit atoi reads them (leading blanks, a sign, digits; anything else ends
// the number); a negative figure wraps around, as it always has.
std::vector<PackageVariant> ReadPackageVariants(const PackageInfoSet& set);

// Whether a variant carries what the installation needs: an http(s) Url to
// download from, an Md5 of 32 hexadecimal digits to check the archive against,
// and a Size that is a positive count of bytes. Any other variant (a section
// of garbage, a half-written one) leads only into failures: it is not offered.
bool IsUsableVariant(const PackageVariant& variant);

// The usable variants of a reply (GBK) in the order of their sections; none
// for a null reply.
std::vector<PackageVariant> UsableVariantsOf(const char* reply);
