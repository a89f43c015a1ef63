#include "InstallRecord.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "InstalledFiles.h"
#include "Manifest.h"
#include "PackageTrust.h"
#include "UnzipFiles.h"

using namespace unzip_files;

namespace {

const char kNewSuffix[] = ".new";

std::string WithSeparator(std::string dir)
{
    if (!dir.empty() && dir.back() != '/' && dir.back() != '\\')
        dir += '/';
    return dir;
}

// At most `limit` bytes of the file; false when it is missing, unreadable,
// larger, or no regular file of its own (a link, a FIFO whose open would wait
// for a writer for ever, a device). The size is looked at before anything is
// read, so that a huge file (a sparse one costs no disk) is refused unread,
// and no more than limit + 1 bytes are ever read, should the file grow meanwhile.
bool ReadSmallFile(const FolderWalk& walk, const std::string& path, size_t limit, std::string& data)
{
    data.clear();
    uint64_t size = 0;
    const OutputFile file = walk.OpenRegularFile(path, &size);
    if (file == kNoOutputFile)
        return false;
    bool ok = size <= limit;
    if (ok)
        data.reserve(static_cast<size_t>(size));
    std::vector<char> buffer(1 << 16);
    while (ok && data.size() <= limit) {
        const size_t want = std::min(buffer.size(), limit + 1 - data.size());
        const int64_t got = ReadSome(file, buffer.data(), want);
        if (got < 0)
            ok = false;
        if (got <= 0)
            break;
        data.append(buffer.data(), static_cast<size_t>(got));
    }
    CloseFile(file);
    return ok && data.size() <= limit;
}

// Whether the installation holds what the manifest lists, as far as a look
// without reading tells: each folder a folder, each file (but the player's)
// a regular file of its size. A save of ours comes after every file is in
// place, so the pair of a save it cut short always agrees.
bool AgreesWithDisk(const std::string& dir, const Manifest& m, std::string& differs)
{
    const InstallPaths paths = InstallPathsOf(dir);
    for (const StoredEntry& entry : m.entries) {
        if (!entry.folder && IsPlayerFile(m, entry.name))
            continue;
        const std::string path = EntryPathWithin(paths, entry.name);
        uint64_t size = 0;
        const FolderWalk::Kind kind =
            path.empty() ? FolderWalk::Kind::Other : paths.folder->KindOf(path, &size);
        const bool agrees = entry.folder ? kind == FolderWalk::Kind::Folder
                                         : kind == FolderWalk::Kind::File && size == entry.size;
        if (!agrees) {
            differs = entry.name;
            return false;
        }
    }
    return true;
}

bool WriteNewFile(const FolderWalk& walk, const std::string& path, const std::string& data)
{
    walk.RemoveFile(path);
    bool exists = false;
    OutputFile file = walk.CreateNewFile(path, 0644, &exists);
    if (file == kNoOutputFile)
        return false;
    const bool written = WriteAll(file, data.data(), data.size());
    return CloseFile(file) && written;
}

// The package a manifest belongs to, whatever its version.
std::string PackageStem(const Manifest& m)
{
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

namespace {

// The record's files, relative to the install folder.
std::string RecordFile(const char* name, const char* suffix = "")
{
    return std::string(kRecordFolderName) + "/" + name + suffix;
}

}  // namespace

bool HasInstallRecord(const std::string& dir)
{
    // A record folder that is a link counts: FindInstalledGame then refuses it.
    const FolderWalk walk(dir);
    return walk.KindOf(kRecordFolderName) == FolderWalk::Kind::Other ||
           walk.KindOf(RecordFile(kRecordManifestName)) != FolderWalk::Kind::Missing ||
           walk.KindOf(RecordFile(kRecordManifestName, kNewSuffix)) != FolderWalk::Kind::Missing;
}

namespace {

// The record read back with its signature checked: true with found.record;
// false with the verdict (NoRecord, Untrusted) and why.
bool ReadTrustedRecord(const std::string& dir, InstalledGame& found)
{
    const std::string manifestPath = RecordFile(kRecordManifestName);
    const std::string signaturePath = RecordFile(kRecordSignatureName);
    if (!HasInstallRecord(dir)) {
        found.detail = "the folder holds no record of an installation";
        return false;
    }
    // Nothing is read through a record folder that is not ours: a link to
    // another folder would have us trust (and later write) what lies there.
    const FolderWalk walk(dir);
    if (walk.KindOf(kRecordFolderName) != FolderWalk::Kind::Folder) {
        found.verdict = InstalledVersion::Untrusted;
        found.detail = std::string("the record is not trusted: its folder ") + kRecordFolderName +
                       " is not a folder of its own (a link?)";
        return false;
    }
    // The main pair is the record. A save writes both ".new" files, renames
    // the signature's, then the manifest's: a ".new" pair is the record only
    // while the main pair is not a whole one that verifies (the save was cut
    // short after its first rename, or was the folder's first), and only
    // when it verifies and agrees with the files on disk, which a save of
    // ours always follows. Any other ".new" file is a leftover (or planted)
    // and is ignored: the next save replaces it.
    const struct {
        std::string manifest, signature;
        bool interrupted;
    } pairs[] = {
        {manifestPath, signaturePath, false},
        {manifestPath + kNewSuffix, signaturePath, true},
        {manifestPath + kNewSuffix, signaturePath + kNewSuffix, true},
    };
    TrustCheck trusted;
    trusted.detail = "the record cannot be read";
    for (const auto& pair : pairs) {
        std::string bytes, signature;
        if (!ReadSmallFile(walk, pair.manifest, kMaxManifestBytes, bytes) ||
            !ReadSmallFile(walk, pair.signature, kMaxSignatureBytes, signature))
            continue;
        TrustCheck check = ReadSignedManifest(bytes, signature);
        std::string differs;
        if (check.verdict == TrustVerdict::Verified && pair.interrupted &&
            !AgreesWithDisk(dir, check.manifest->manifest, differs)) {
            trusted.detail = "a record left by a save cut short (" + pair.manifest +
                             ") does not match the installed files (\"" + differs + "\")";
            continue;
        }
        if (check.verdict == TrustVerdict::Verified) {
            trusted = std::move(check);
            break;
        }
        trusted.detail = check.detail;
    }
    if (trusted.verdict != TrustVerdict::Verified) {
        found.verdict = InstalledVersion::Untrusted;
        found.detail = "the record is not trusted: " + trusted.detail;
        return false;
    }
    found.record = trusted.manifest;
    return true;
}

}  // namespace

std::shared_ptr<const VerifiedManifest> ReadInstallRecord(const std::string& dir)
{
    InstalledGame found;
    return ReadTrustedRecord(dir, found) ? found.record : nullptr;
}

InstalledGame FindInstalledGame(const std::string& dir, const VerifiedManifest& offered)
{
    InstalledGame found;
    if (!ReadTrustedRecord(dir, found))
        return found;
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
    if (manifest.bytes.empty() || manifest.signature.empty()) {
        err = "the manifest's bytes or signature were not kept";
        return false;
    }
    const std::string folder = RecordFolderOf(dir);
    // Our folder's name: a link of that name is removed, not followed, and
    // every write below walks from the install folder without following one,
    // so a link put there meanwhile fails the save instead of moving it.
    const FolderWalk walk(dir);
    if (walk.KindOf(kRecordFolderName) == FolderWalk::Kind::Other)
        walk.RemoveFile(kRecordFolderName);
    walk.MakeFolders(kRecordFolderName);
    MarkHidden(folder.substr(0, folder.size() - 1));
    const std::string manifestPath = RecordFile(kRecordManifestName);
    const std::string signaturePath = RecordFile(kRecordSignatureName);
    if (!WriteNewFile(walk, manifestPath + kNewSuffix, manifest.bytes) ||
        !WriteNewFile(walk, signaturePath + kNewSuffix, manifest.signature) ||
        !walk.MoveReplacing(signaturePath + kNewSuffix, signaturePath) ||
        !walk.MoveReplacing(manifestPath + kNewSuffix, manifestPath)) {
        err = "the record cannot be written in " + folder;
        return false;
    }
    return true;
}
