// A game folder packed as the publisher's tool packs it (its own archive
// code: entries, offsets and hashes as orvane-publish writes them), with its
// manifest signed by a test publisher. Linux: the publisher's tool is.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Archive.h"
#include "Files.h"
#include "PackageTrust.h"
#include "SignedPackageFixture.h"

struct PublishedPackage {
    std::string archive;  // the archive's bytes
    Manifest manifest;
    std::string xml;        // the manifest as served
    std::string signature;  // its signature as served
    std::shared_ptr<const VerifiedManifest> verified;
};

// Packs `folder` into `archivePath` for the package information's Version
// `version` and section `variant`; the publisher's key must be the trusted one.
inline PublishedPackage PublishFolder(const std::filesystem::path& folder,
                                      const std::filesystem::path& archivePath, const std::string& version,
                                      const std::string& variant, const TestPublisher& publisher,
                                      const std::vector<std::string>& mirrors = {},
                                      const std::vector<std::string>& playerFiles = {})
{
    PublishedPackage package;
    std::vector<SourceEntry> sources;
    std::string err;
    ScanOptions scan;
    scan.startProgram = "StartOrvane.exe";
    EXPECT_TRUE(ScanFolder(folder.string(), scan, sources, err)) << err;
    const int fd = open(archivePath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    ArchiveOptions options;
    options.threads = 1;
    std::vector<StoredEntry> stored;
    EXPECT_TRUE(WriteArchive(fd, sources, options, stored, err)) << err;
    close(fd);
    package.archive = ReadFile(archivePath);
    package.manifest = ManifestOf(package.archive, version, variant, 65536, mirrors);
    package.manifest.entries = stored;
    package.manifest.playerFiles = playerFiles;
    package.xml = ManifestXml(package.manifest);
    package.signature = publisher.Sign(package.xml);
    const TrustCheck check = ReadSignedManifest(package.xml, package.signature);
    EXPECT_EQ(check.verdict, TrustVerdict::Verified) << check.detail;
    package.verified = check.manifest;
    return package;
}
