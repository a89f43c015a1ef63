#include "InstallRecord.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "Manifest.h"
#include "PackageTrust.h"
#include "UnzipFiles.h"

namespace fs = std::filesystem;
using namespace unzip_files;

namespace {

const char kNewSuffix[] = ".new";

std::string WithSeparator(std::string dir)
{
    // An empty directory stays empty: adding a separator would turn it into the root.
    if (!dir.empty() && dir.back() != '/' && dir.back() != '\\')
        dir += '/';
    return dir;
}

// At most `limit` bytes of the file; false when it is missing, unreadable
// or larger. The size is looked at before anything is read, so that a huge
// file (a sparse one costs no disk) is refused unread, and no more than
// limit + 1 bytes are ever read, should the file grow meanwhile.
bool ReadSmallFile(const std::string& path, size_t limit, std::string& data)
{
    data.clear();
    std::ifstream in(fs::u8path(path), std::ios::binary);
    if (!in)
        return false;
    const std::streamoff size = in.seekg(0, std::ios::end).tellg();
    if (size < 0 || static_cast<uint64_t>(size) > limit || !in.seekg(0))
        return false;
    data.reserve(static_cast<size_t>(size));
    std::vector<char> buffer(1 << 16);
    while (data.size() <= limit) {
        const size_t want = std::min(buffer.size(), limit + 1 - data.size());
        in.read(buffer.data(), static_cast<std::streamsize>(want));
        const auto got = static_cast<size_t>(in.gcount());
        data.append(buffer.data(), got);
        if (got < want)
            break;
    }
    return !in.bad() && data.size() <= limit;
}

bool WriteNewFile(const std::string& path, const std::string& data)
{
    // Clears what an interrupted save may have left under this name.
    RemoveFile(path);
    bool exists = false;
    OutputFile file = CreateNewFile(path, 0644, &exists);
    if (file == kNoOutputFile)
        return false;
    const bool written = WriteAll(file, data.data(), data.size());
    // CloseFile comes first in the condition so that the file is closed even after a failed write;
    // an error on closing counts as a failure too.
    return CloseFile(file) && written;
}

// The package a manifest belongs to, whatever its version.
std::string PackageStem(const Manifest& m)
{
    // With version "1.2.0", "game_1.2.0_full" becomes "game__full", which equals the stem of
    // "game_1.3.0_full" with version "1.3.0". The first occurrence alone is cut, and a name
    // without its version stays whole.
    std::string stem = m.name;
    const size_t at = m.version.empty() ? std::string::npos : stem.find(m.version);
    if (at != std::string::npos)
        stem.erase(at, m.version.size());
    return stem;
}

}  // namespace

const char* InstalledVersionName(InstalledVersion verdict)
{
    switch (verdict) {
    case InstalledVersion::NoRecord:
        return "no record";
    case InstalledVersion::Untrusted:
        return "untrusted record";
    case InstalledVersion::OtherPackage:
        return "another package";
    case InstalledVersion::Same:
        return "the same version";
    case InstalledVersion::Older:
        return "an older version";
    case InstalledVersion::Newer:
        return "a newer version";
    }
    return "?";
}

std::string RecordFolderOf(const std::string& dir)
{
    return WithSeparator(dir) + kRecordFolderName + "/";
}

bool HasInstallRecord(const std::string& dir)
{
    const std::string folder = RecordFolderOf(dir);
    // The temporary manifest counts as well: a first save cut short before its last move leaves no
    // manifest under the final name.
    return PathExists(folder + kRecordManifestName) || PathExists(folder + kRecordManifestName + kNewSuffix);
}

InstalledGame FindInstalledGame(const std::string& dir, const VerifiedManifest& offered)
{
    InstalledGame found;
    const std::string folder = RecordFolderOf(dir);
    const std::string manifestPath = folder + kRecordManifestName;
    const std::string signaturePath = folder + kRecordSignatureName;
    if (!HasInstallRecord(dir)) {
        found.detail = "the folder holds no record of an installation";
        return found;
    }
    // A save cut short leaves the new pair (or the new manifest beside the
    // new signature already in place): the newest whole pair counts.
    const std::pair<std::string, std::string> pairs[] = {
        {manifestPath + kNewSuffix, signaturePath + kNewSuffix},
        {manifestPath + kNewSuffix, signaturePath},
        {manifestPath, signaturePath},
    };
    TrustCheck trusted;
    trusted.detail = "the record cannot be read";
    for (const auto& pair : pairs) {
        std::string bytes, signature;
        if (!ReadSmallFile(pair.first, kMaxManifestBytes, bytes) ||
            !ReadSmallFile(pair.second, kMaxSignatureBytes, signature))
            continue;
        TrustCheck check = ReadSignedManifest(bytes, signature);
        if (check.verdict == TrustVerdict::Verified) {
            trusted = std::move(check);
            break;
        }
        if (trusted.verdict != TrustVerdict::Verified)
            trusted.detail = check.detail;
    }
    if (trusted.verdict != TrustVerdict::Verified) {
        found.verdict = InstalledVersion::Untrusted;
        found.detail = "the record is not trusted: " + trusted.detail;
        return found;
    }
    found.record = trusted.manifest;
    const Manifest& installed = found.record->manifest;
    const Manifest& offer = offered.manifest;
    const std::string what = installed.name + " (version " + installed.version + ", variant " +
                             installed.variant + ") is installed, " + offer.name + " (version " +
                             offer.version + ") is offered";
    // A record made before manifests named their product names none.
    const bool otherProduct = !installed.product.empty() && installed.product != offer.product;
    if (otherProduct || installed.variant != offer.variant || PackageStem(installed) != PackageStem(offer)) {
        found.verdict = InstalledVersion::OtherPackage;
        found.detail = "another package: " + what;
        return found;
    }
    // Both versions were placed in the order when their manifests were read;
    // one that cannot be placed never replaces anything.
    bool ordered = true;
    const int order = CompareVersions(installed.version, offer.version, &ordered);
    if (!ordered) {
        found.verdict = InstalledVersion::Untrusted;
        found.detail = "versions that cannot be ordered: " + what;
        return found;
    }
    found.verdict = order == 0  ? InstalledVersion::Same
                    : order < 0 ? InstalledVersion::Older
                                : InstalledVersion::Newer;
    found.detail = what;
    return found;
}

bool SaveInstallRecord(const std::string& dir, const VerifiedManifest& manifest, std::string& err)
{
    // The signature is checked against the manifest's bytes when the record is read back, so the
    // bytes as received are needed. Checked before the folder is touched.
    if (manifest.bytes.empty() || manifest.signature.empty()) {
        err = "the manifest's bytes or signature were not kept";
        return false;
    }
    const std::string folder = RecordFolderOf(dir);
    // Our folder's name: a link of that name is not followed out of the folder.
    std::error_code ec;
    // The separator at the end is cut off, since a path ending in one can resolve to the link's
    // target instead of the link itself. Removing a symlink leaves its target alone.
    const fs::path folderPath = fs::u8path(folder.substr(0, folder.size() - 1));
    if (fs::is_symlink(fs::symlink_status(folderPath, ec)))
        fs::remove(folderPath, ec);
    // The result is not looked at: the folder may exist already, and if it cannot be made, writing
    // the files below fails.
    MakeOneDirectory(folder.substr(0, folder.size() - 1).c_str());
    MarkHidden(folder.substr(0, folder.size() - 1));
    const std::string manifestPath = folder + kRecordManifestName;
    const std::string signaturePath = folder + kRecordSignatureName;
    // The order matters, and each step runs only if the one before succeeded. Until both new files
    // are written, the old pair stays untouched. A cut before the first move leaves a new pair,
    // and a cut between the moves leaves the new manifest beside the signature already in place;
    // FindInstalledGame looks for both. Moving the manifest first would leave a mix it does not
    // try.
    if (!WriteNewFile(manifestPath + kNewSuffix, manifest.bytes) ||
        !WriteNewFile(signaturePath + kNewSuffix, manifest.signature) ||
        !MoveReplacing(signaturePath + kNewSuffix, signaturePath) ||
        !MoveReplacing(manifestPath + kNewSuffix, manifestPath)) {
        err = "the record cannot be written in " + folder;
        return false;
    }
    return true;
}
