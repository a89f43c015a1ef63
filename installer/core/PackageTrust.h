// Whether a package variant may be downloaded and run: its manifest, fetched
// with its signature, checked against the publisher's built-in key and
// against the package information, before anything in it is used. The
// checked manifest then drives the download (mirrors, size, piece hashes) and
// the check of an archive found on disk.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Manifest.h"
#include "PackageInfo.h"

// A manifest whose signature the publisher's key accepted and that names the
// package the player chose. Shared read-only by the stages that use it.
struct VerifiedManifest {
    Manifest manifest;
    std::string keyId;  // the key that checked it, as minisign prints it
    std::vector<std::array<unsigned char, 32>> pieceDigests;  // manifest.pieces, decoded
    // The manifest and its signature exactly as fetched: an installation
    // keeps them as its record (InstallRecord.h).
    std::string bytes;
    std::string signature;

    // The addresses to download from: the signed mirrors by priority; the
    // package information's Url goes first only when it is one of them.
    std::vector<std::string> DownloadUrls(const std::string& packageUrl) const;
};

enum class TrustVerdict {
    Verified,  // signed and matching: use `manifest`
    Unsigned,  // no manifest, and the build lets such a variant take the MD5 road
    Refused,   // nothing of this variant may be downloaded
};

// "verified", "unsigned" or "refused", for the log.
const char* TrustVerdictName(TrustVerdict verdict);

struct TrustCheck {
    TrustVerdict verdict = TrustVerdict::Refused;
    std::shared_ptr<const VerifiedManifest> manifest;  // with Verified
    std::string reason;                                // for the player (Chinese); "" unless Refused
    std::string detail;  // for the log and standard error (English); never secrets
    // Refused because the manifest or its signature did not arrive (no
    // connection, an error page, the time limit): nothing was learnt of the
    // package, unlike a signature or a manifest that fails its check.
    bool unreachable = false;
};

// The player's words for the refusals (rows of the player's texts).
extern const char* const kTrustUnsignedText;
extern const char* const kTrustUnreachableText;
extern const char* const kTrustCertificateText;
extern const char* const kTrustBadSignatureText;
extern const char* const kTrustMismatchText;
extern const char* const kTrustNoKeyText;
// A redirect from https to http on the manifest or its signature.
extern const char* const kTrustRedirectText;
// A reply other than 200 on the manifest or its signature: the service cannot
// be read, which says nothing of the package ("无法获取安装包的签名信息（HTTP 404），…").
std::string TrustHttpStatusText(long status);
extern const char* const kTrustExpiredText;
extern const char* const kTrustOtherProductText;

// Fetches the variant's manifest and "<manifest>.minisig" and checks them
// (VerifyManifest). Each fetch follows up to 5 redirects (http to http or
// https, https to https; never https to http: kTrustRedirectText), and a
// final reply other than 200 is refused as unreachable with its status
// (TrustHttpStatusText), never checked as a manifest. Blocks for at most ManifestFetchLimitMs(); a fetch still
// under way then is left to end on its own thread and its answer is dropped.
// A variant without Manifest= is Unsigned or Refused as the deployment
// setting RequireSignedPackages says.
TrustCheck CheckPackageTrust(const PackageVariant& variant);

// Checks a manifest and its signature text as fetched for the variant: the
// signature by the publisher's key (GetPublisherKey) first, then the
// manifest's content: its product (GetProductName), its expiry against the
// trust clock (a manifest without one is refused: an old signed manifest
// replayed must stop counting), its package name and variant, size, MD5
// (when both carry one) and a piece list that covers the size.
TrustCheck VerifyManifest(const PackageVariant& variant, const std::string& manifestBytes,
                          const std::string& signatureText);

// The part of VerifyManifest that needs no package information: the
// signature by the publisher's key, a manifest this program can read, and
// pieces that cover its size. For a manifest read back from a local file
// (an installation's record): neither its expiry nor its product is
// checked, as the offer it is compared with was.
TrustCheck ReadSignedManifest(const std::string& manifestBytes, const std::string& signatureText);

// The most bytes read of a manifest and of a signature.
constexpr size_t kMaxManifestBytes = 32u << 20;
constexpr size_t kMaxSignatureBytes = 4096;

// The time the expiry is checked against, in seconds since 1970 UTC: the
// system clock, unless a test set another clock (nullptr: the system's).
using TrustClock = int64_t (*)();
void SetTrustClock(TrustClock clock);
int64_t TrustNow();

// The longest wait for both files, in milliseconds (120000). For tests.
void SetManifestFetchLimitMs(long ms);
long ManifestFetchLimitMs();

// The address of a manifest's signature: the manifest's path + ".minisig",
// before any query.
std::string SignatureUrlOf(const std::string& manifestUrl);

// Whether the file at path is the archive the manifest describes: its size,
// and every piece's SHA-256. Two threads each hash one half of the pieces, so
// the file is read once, at the disk's pace, on both cores.
bool ArchiveMatchesManifest(const std::string& path, const VerifiedManifest& manifest);
