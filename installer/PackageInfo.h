// The package-information query: which package variants exist, with their version, size,
// needed space, archive digest and download address.
#pragma once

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

// Size of the reply buffer; at most kPackageReplyBufferSize - 1 bytes of a reply are read.
constexpr size_t kPackageReplyBufferSize = 262144;

// GETs "/Default.ashx?typeid=664&netType=1" from the package-information host. Returns the
// zero-terminated reply body (GBK) in a static buffer, valid until the next call, or nullptr
// when nothing arrived. Not reentrant.
const char* QueryPackageInfo();

// Parses a reply (GBK) into the containers, adding to what they hold. Section names, keys and
// values are trimmed and converted to UTF-8. Returns false, changing nothing, for a null text.
bool ParsePackageInfo(std::vector<std::string>& names, PackageInfoMap& records, const char* text);
bool ParsePackageInfo(PackageInfoSet& set, const char* text);

// Deletes every record and empties both containers.
void ClearPackageInfo(std::vector<std::string>& names, PackageInfoMap& records);
void ClearPackageInfo(PackageInfoSet& set);

// Whether a variant carries what the installation needs: an http(s) Url to
// download from, an Md5 of 32 hexadecimal digits to check the archive against,
// and a Size that is a positive count of bytes. Any other variant (a section
// of garbage, a half-written one) leads only into failures: it is not offered.
bool IsUsableVariant(const PackageInfo* record);
// Drops the variants that are not usable; the others keep their order.
void KeepUsableVariants(PackageInfoSet& set);

// The value stored under `key`, or "" when the record or key is null or the key is absent.
// The text belongs to the record.
const char* GetPackageValue(const PackageInfo* record, const char* key);

// Connect time-out of QueryPackageInfo in milliseconds (60000). The query also ends when the
// server sends nothing for this long. For tests.
void SetPackageInfoConnectTimeoutMs(long ms);
