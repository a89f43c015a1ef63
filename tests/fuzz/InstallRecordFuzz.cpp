// libFuzzer target for the install record's reader (FindInstalledGame): the
// record's manifest and signature files, read back from an install folder,
// checked with the publisher's key and compared with the manifest on offer.
// Built and run by scripts/fuzz.sh.
//
// Input: the record's manifest bytes. Unless the first byte is '#', they are
// signed with the target's own publisher key (so that the manifest's reading is
// reached); after a '#', the rest up to the first "\n#SIG\n" is the manifest
// and what follows it the signature text as it lies on disk. The input's
// length picks which of the record's file pairs (the saved pair, or a save cut
// short) holds them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

#include <unistd.h>

#include "FuzzCheck.h"
#include "InstallRecord.h"
#include "Manifest.h"
#include "PackageTrust.h"
#include "SignedPackageFixture.h"

namespace fs = std::filesystem;

namespace {

struct World {
    TestPublisher publisher;
    fs::path work;
    std::shared_ptr<const VerifiedManifest> offered;

    World()
    {
        publisher.Trust();
        std::string pattern = (fs::temp_directory_path() / "orvane-install-record-XXXXXX").string();
        FUZZ_CHECK(mkdtemp(&pattern[0]) != nullptr);
        work = pattern;
        const std::string archive(100, 'z');
        // The package of the seeds, which orvane-publish made.
        Manifest m = ManifestOf(archive, "1.0.3", "标准版", 64, {"http://127.0.0.1/Orvane.zip"});
        m.name = "Orvane1.0.3标准版";
        const std::string xml = ManifestXml(m);
        const TrustCheck check = ReadSignedManifest(xml, publisher.Sign(xml));
        FUZZ_CHECK(check.verdict == TrustVerdict::Verified);
        offered = check.manifest;
    }
};

World& TheWorld()
{
    static World world;
    return world;
}

void Write(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    FUZZ_CHECK(out.good());
}

bool SameManifest(const Manifest& a, const Manifest& b)
{
    return ManifestXml(a) == ManifestXml(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    World& world = TheWorld();
    std::string bytes(reinterpret_cast<const char*>(data), size), signature;
    if (!bytes.empty() && bytes[0] == '#') {
        const size_t split = bytes.find("\n#SIG\n");
        signature = split == std::string::npos ? std::string() : bytes.substr(split + 6);
        bytes = bytes.substr(1, split == std::string::npos ? std::string::npos : split - 1);
    } else {
        signature = world.publisher.Sign(bytes);
    }

    const fs::path game = world.work / "game", copy = world.work / "copy";
    std::error_code ec;
    fs::remove_all(game, ec);
    fs::remove_all(copy, ec);
    fs::create_directories(RecordFolderOf(game.string()));
    fs::create_directory(copy);
    const std::string folder = RecordFolderOf(game.string());
    const std::string manifestPath = folder + kRecordManifestName,
                      signaturePath = folder + kRecordSignatureName;
    switch (size % 3) {
    case 0:  // saved
        Write(manifestPath, bytes);
        Write(signaturePath, signature);
        break;
    case 1:  // cut short before the renames, an older pair in place
        Write(manifestPath + ".new", bytes);
        Write(signaturePath + ".new", signature);
        Write(manifestPath, world.offered->bytes + " ");
        Write(signaturePath, world.publisher.Sign("another manifest"));
        break;
    default:  // cut short between the renames
        Write(manifestPath + ".new", bytes);
        Write(signaturePath, signature);
        break;
    }

    const InstalledGame found = FindInstalledGame(game.string(), *world.offered);
    FUZZ_CHECK(!found.detail.empty());
    FUZZ_CHECK(found.verdict != InstalledVersion::NoRecord);
    if (found.verdict == InstalledVersion::Untrusted) {
        FUZZ_CHECK(found.record == nullptr);
    } else {
        // Trusted: the exact bytes found, signature and all, and the manifest
        // they hold.
        FUZZ_CHECK(found.record != nullptr);
        FUZZ_CHECK(found.record->bytes == bytes && found.record->signature == signature);
        Manifest parsed;
        std::string err;
        FUZZ_CHECK(ParseManifest(bytes, parsed, err));
        FUZZ_CHECK(SameManifest(parsed, found.record->manifest));

        // Written by the installer's own writer and read back: the same record
        // and the same verdict, and the record is the same version as itself.
        std::string saveErr;
        FUZZ_CHECK(SaveInstallRecord(copy.string(), *found.record, saveErr));
        const InstalledGame again = FindInstalledGame(copy.string(), *world.offered);
        FUZZ_CHECK(again.verdict == found.verdict && again.record != nullptr);
        FUZZ_CHECK(again.record->bytes == bytes && again.record->signature == signature);
        FUZZ_CHECK(SameManifest(again.record->manifest, found.record->manifest));
        FUZZ_CHECK(FindInstalledGame(copy.string(), *found.record).verdict == InstalledVersion::Same);
    }
    fs::remove_all(game, ec);
    fs::remove_all(copy, ec);
    return 0;
}
