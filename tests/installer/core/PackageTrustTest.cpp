// The signed manifest against a loopback package service: what is accepted,
// what is refused and why, and the piece-by-piece check of an archive on disk.
#include "PackageTrust.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "CheckWorker.h"
#include "HttpGet.h"
#include "SignedPackageFixture.h"
#include "TempDir.h"
#include "TestMirror.h"

namespace {

// The fixture's archive of 5 * 65536 + 1234 = 328914 bytes makes five full pieces and a sixth of
// 1234 bytes.
constexpr uint64_t kPiece = 65536;

// Starts each test from a state that verifies: an archive, a manifest describing it, a signature
// by the trusted publisher, and package information that agrees with both. A test then changes one
// part, serves it again where needed and looks at what CheckPackageTrust says.
class PackageTrust : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_publisher.Trust();
        SetRequireSignedPackages(true);
        m_archive = TestMirror::Generate(5 * kPiece + 1234, 3);
        m_manifest = ManifestOf(m_archive, "1.0.3", "标准版", kPiece,
                                {m_mirror.Url("/b/game.zip"), m_mirror.Url("/a/game.zip")});
        // Listed second, tried first.
        m_manifest.mirrors[0].priority = 2;
        m_manifest.mirrors[1].priority = 1;
        // Serve signs the finished text, so it comes after the priorities are set; a later change
        // to m_manifest has no effect until it is served again.
        Serve(ManifestXml(m_manifest));
    }
    void TearDown() override
    {
        // The limit, the clock and the product name are settings outside the fixture, so they are
        // put back for the next test even when an assertion ended this one early.
        SetManifestFetchLimitMs(120000);
        SetTrustClock(nullptr);
        SetProductName("Orvane");
    }

    // Without a signature the very bytes served are signed, so the pair fits. Passing one allows a
    // pair that does not fit, such as a changed manifest beside the genuine signature.
    void Serve(const std::string& xml, const std::string* signature = nullptr)
    {
        m_mirror.AddData("/pkg/game.meta4", xml);
        m_mirror.AddData("/pkg/game.meta4.minisig", signature ? *signature : m_publisher.Sign(xml));
    }

    // The package information's own, unsigned view of the archive. Name, version, size and MD5
    // have to agree with the signed manifest; without the "Manifest" value the variant counts as
    // unsigned.
    PackageVariant Variant(bool withManifest = true) const
    {
        PackageVariant v;
        v.name = "标准版";
        v.version = "1.0.3";
        v.url = m_mirror.Url("/b/game.zip");
        v.md5 = Md5Hex(m_archive);
        v.size = m_archive.size();
        v.needSpace = v.size * 2;
        if (withManifest)
            v.values["Manifest"] = m_mirror.Url("/pkg/game.meta4");
        return v;
    }

    TestPublisher m_publisher;
    TestMirror m_mirror;
    std::string m_archive;
    Manifest m_manifest;
};

TEST_F(PackageTrust, SignedManifestGivesTheMirrorsSizeAndPieces)
{
    const TrustCheck check = CheckPackageTrust(Variant());
    ASSERT_EQ(check.verdict, TrustVerdict::Verified) << check.detail;
    ASSERT_TRUE(check.manifest);
    EXPECT_EQ(check.manifest->manifest.size, m_archive.size());
    EXPECT_EQ(check.manifest->pieceDigests.size(), 6u);
    // The last digest covers just the 1234 bytes that are left, without padding to a full piece.
    EXPECT_EQ(Sha256::Hex(check.manifest->pieceDigests[5]), Sha256Hex(m_archive.substr(5 * kPiece)));
    EXPECT_EQ(check.manifest->keyId, KeyIdText(m_publisher.pub.keyId));
    EXPECT_NE(check.detail.find(check.manifest->keyId), std::string::npos);
    // The signed order holds; the package information's address goes first only when it is signed.
    EXPECT_EQ(check.manifest->DownloadUrls(m_mirror.Url("/b/game.zip")),
              (std::vector<std::string>{m_mirror.Url("/b/game.zip"), m_mirror.Url("/a/game.zip")}));
    // An address the manifest does not list is dropped, not put at the end: the result holds the
    // signed mirrors alone, by priority.
    EXPECT_EQ(check.manifest->DownloadUrls("http://attacker.example/game.zip"),
              (std::vector<std::string>{m_mirror.Url("/a/game.zip"), m_mirror.Url("/b/game.zip")}));
}

TEST_F(PackageTrust, AnythingButTheSignedPackageIsRefusedWithItsReason)
{
    // Has a key pair of its own, but Trust is not called on it, so its signatures are well formed
    // and still do not count.
    const TestPublisher other;
    const std::string xml = ManifestXml(m_manifest);
    std::string flipped = xml;
    // The 6 skips the tag "<size>". Flipping the lowest bit of a digit gives another digit: 328914
    // starts with '3', which becomes '2', so the XML stays readable and only the signature can
    // show the change.
    flipped[flipped.find("<size>") + 6] ^= 1;  // one digit of the size
    Manifest otherVersion = ManifestOf(m_archive, "1.0.4", "标准版", kPiece, {m_mirror.Url("/b/game.zip")});
    Manifest otherSize =
        ManifestOf(m_archive + "x", "1.0.3", "标准版", kPiece, {m_mirror.Url("/b/game.zip")});
    Manifest otherVariant = ManifestOf(m_archive, "1.0.3", "精简版", kPiece, {m_mirror.Url("/b/game.zip")});
    Manifest otherMd5 = m_manifest;
    otherMd5.md5 = std::string(32, 'a');
    Manifest shortPieces = m_manifest;
    // Leaves five digests for an archive that needs six; its last 1234 bytes would go unchecked.
    shortPieces.pieces.pop_back();

    // An empty signature here means "sign this XML with the trusted key", so those cases pass the
    // signature check and fail on content. The overlong signature counts as a failed fetch, not as
    // a bad signature.
    struct Case {
        const char* what;
        std::string xml, signature;
        const char* reason;
    } cases[] = {
        {"a manifest changed by one byte", flipped, m_publisher.Sign(xml), kTrustBadSignatureText},
        {"signed by another key", xml, other.Sign(xml), kTrustBadSignatureText},
        {"no signature at all", xml, "not a signature", kTrustBadSignatureText},
        {"signed for another version", ManifestXml(otherVersion), "", kTrustMismatchText},
        {"signed for another size", ManifestXml(otherSize), "", kTrustMismatchText},
        {"signed for another variant", ManifestXml(otherVariant), "", kTrustMismatchText},
        {"signed with another MD5", ManifestXml(otherMd5), "", kTrustMismatchText},
        {"pieces that do not cover the archive", ManifestXml(shortPieces), "", kTrustMismatchText},
        {"a signature of 5000 bytes", xml, std::string(5000, 'x'), kTrustUnreachableText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string signature = c.signature.empty() ? m_publisher.Sign(c.xml) : c.signature;
        Serve(c.xml, &signature);
        const TrustCheck check = CheckPackageTrust(Variant());
        EXPECT_EQ(check.verdict, TrustVerdict::Refused);
        EXPECT_EQ(check.reason, c.reason) << check.detail;
        // A refusal hands out no manifest, so a caller cannot go on with mirrors or digests from
        // it.
        EXPECT_FALSE(check.manifest);
        EXPECT_FALSE(check.detail.empty());
    }
    // The log names what was checked against what.
    const std::string signature = m_publisher.Sign(xml);
    // The loop left its last case on the mirror, so the changed manifest and the genuine signature
    // are served again.
    Serve(flipped, &signature);
    EXPECT_NE(CheckPackageTrust(Variant()).detail.find(
                  "the signature in the manifest's .minisig does not match the manifest"),
              std::string::npos);
}

// The test clock is a lambda without captures, so the time it returns has to come from a global.
int64_t g_testNow = 0;

// Genuinely signed, but old or of another game: a replayed manifest stops
// counting at its signed expiry, and one signed with the same key for
// another product never installs here.
TEST_F(PackageTrust, SignedButExpiredOrOfAnotherProductIsRefused)
{
    const int64_t expiry = m_manifest.expiresAt;
    Manifest expired = m_manifest;
    // Signed 31 days before the fixture's manifest and valid for 30, it ended one day before that
    // manifest was signed.
    expired.signedAt -= 31 * 86400;
    expired.expiresAt = expired.signedAt + 30 * 86400;
    Manifest noExpiry = m_manifest;
    // Zero stands for no expiry and is refused; it does not mean that the signature lasts for
    // ever.
    noExpiry.expiresAt = 0;
    Manifest otherProduct = m_manifest;
    otherProduct.product = "Testbuild9.9";
    Manifest noProduct = m_manifest;
    noProduct.product.clear();
    // A null reason marks a case that verifies. The two clock cases fix the boundary: a manifest
    // counts while now is less than the expiry, so expiry - 1 passes and the expiry itself is
    // already too late.
    const struct {
        const char* what;
        Manifest manifest;
        int64_t now;  // 0: the system clock
        const char* reason;
        std::string detail;
    } cases[] = {
        {"expired a day ago", expired, 0, kTrustExpiredText,
         "the package's signature expired on " + ManifestTimeText(expired.expiresAt)},
        {"the clock at the expiry", m_manifest, expiry, kTrustExpiredText,
         "the package's signature expired on " + ManifestTimeText(expiry)},
        {"the clock a second before it", m_manifest, expiry - 1, nullptr,
         "signed " + ManifestTimeText(m_manifest.signedAt) + ", expires " + ManifestTimeText(expiry)},
        {"no expiry", noExpiry, 0, kTrustExpiredText, "carries no expiry"},
        {"another product", otherProduct, 0, kTrustOtherProductText,
         "for the product Testbuild9.9, this installer takes Orvane"},
        {"no product", noProduct, 0, kTrustOtherProductText, "names no product"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g_testNow = c.now;
        // The unary plus turns the lambda into a plain function pointer, which the conditional
        // needs to share a type with nullptr. Null brings back the system clock after a case that
        // set its own.
        SetTrustClock(c.now ? +[] { return g_testNow; } : nullptr);
        Serve(ManifestXml(c.manifest));
        const TrustCheck check = CheckPackageTrust(Variant());
        EXPECT_EQ(check.verdict, c.reason ? TrustVerdict::Refused : TrustVerdict::Verified) << check.detail;
        EXPECT_EQ(check.reason, c.reason ? c.reason : "");
        EXPECT_NE(check.detail.find(c.detail), std::string::npos) << check.detail;
    }
    // The installer built for that product takes it.
    SetTrustClock(nullptr);
    // The manifest refused in the loop now passes with nothing but the installer's product name
    // changed, so the name was its one obstacle.
    SetProductName("Testbuild9.9");
    Serve(ManifestXml(otherProduct));
    EXPECT_EQ(CheckPackageTrust(Variant()).verdict, TrustVerdict::Verified);
}

TEST_F(PackageTrust, UnsignedVariantTakesTheMd5RoadOnlyWhenTheBuildAllowsIt)
{
    TrustCheck check = CheckPackageTrust(Variant(false));
    EXPECT_EQ(check.verdict, TrustVerdict::Refused);
    EXPECT_EQ(check.reason, kTrustUnsignedText);
    SetRequireSignedPackages(false);
    check = CheckPackageTrust(Variant(false));
    // Unsigned is a verdict apart from Verified, so a caller can tell that no signature stands
    // behind the archive. It is no refusal either, hence the empty reason.
    EXPECT_EQ(check.verdict, TrustVerdict::Unsigned);
    EXPECT_TRUE(check.reason.empty());
    // A variant that names a manifest is checked whatever the setting says.
    const TestPublisher other;
    const std::string xml = ManifestXml(m_manifest);
    const std::string signature = other.Sign(xml);
    Serve(xml, &signature);
    EXPECT_EQ(CheckPackageTrust(Variant()).verdict, TrustVerdict::Refused);
    SetRequireSignedPackages(true);
    // The trust check works from the manifest and its signature alone; the archive has not been
    // requested once.
    EXPECT_EQ(m_mirror.Stats("/b/game.zip").gets, 0);
}

TEST_F(PackageTrust, SilentOrMissingServiceIsAReasonWithinTheLimit)
{
    // GIO makes its proxy resolver on the first lookup, behind a once-guard
    // TSan cannot see; a fetch that is waited for makes it here, before the
    // fetches this test gives up on overlap with the next ones.
    ASSERT_EQ(CheckPackageTrust(Variant()).verdict, TrustVerdict::Verified);
    // Without the short limit the silent listener would hold the test for the two minutes that
    // TearDown sets again.
    SetManifestFetchLimitMs(1500);
    SilentListener silent;
    PackageVariant v = Variant();
    // Three ways to get no manifest: a connection without an answer, a port where no service is
    // expected, and an address that is not HTTP. All end with the same reason, and none is
    // reported as a bad signature.
    for (const std::string& url : {silent.Url("/game.meta4"), std::string("http://127.0.0.1:9/game.meta4"),
                                   std::string("file:///etc/passwd")}) {
        SCOPED_TRACE(url);
        v.values["Manifest"] = url;
        const TrustCheck check = CheckPackageTrust(v);
        EXPECT_EQ(check.verdict, TrustVerdict::Refused);
        EXPECT_EQ(check.reason, kTrustUnreachableText) << check.detail;
    }
}

// An error page or a redirect says nothing about the package: it is a reason
// of its own (the status, the address), never a signature that fails.
TEST_F(PackageTrust, ErrorRepliesAndRedirectsAreNamedNotTakenForTampering)
{
    auto answer = [](int status) {
        MirrorFault fault;
        fault.status = status;
        return fault;
    };
    auto redirect = [](const std::string& to) {
        MirrorFault fault;
        fault.redirectTo = to;
        return fault;
    };
    const std::string manifest = m_mirror.Url("/pkg/game.meta4");
    // Manifest and signature are redirected separately, each to the file that SetUp served, so the
    // genuine pair waits at the end.
    m_mirror.SetFault("/moved/game.meta4", redirect("/pkg/game.meta4"));
    m_mirror.SetFault("/moved/game.meta4.minisig", redirect("/pkg/game.meta4.minisig"));
    // Redirects to itself, so only the limit on redirects ends this fetch.
    m_mirror.SetFault("/loop.meta4", redirect("/loop.meta4"));
    m_mirror.SetFault("/gone.meta4", redirect("/missing.meta4"));
    // An empty MirrorFault means a normal reply. The manifest address differs between cases
    // because the redirects hang on paths of their own, while the two faults apply to the
    // fixture's usual paths.
    struct Case {
        const char* what;
        std::string manifestUrl;
        MirrorFault manifestFault, signatureFault;
        std::string reason;  // "" : verified
        std::string detail;
    } cases[] = {
        {"the manifest not found",
         manifest,
         answer(404),
         {},
         TrustHttpStatusText(404),
         "the manifest cannot be fetched: HTTP 404 from " + manifest},
        {"the signature unavailable",
         manifest,
         {},
         answer(503),
         TrustHttpStatusText(503),
         "the manifest's signature cannot be fetched: HTTP 503 from " + manifest + ".minisig"},
        {"both moved elsewhere on the service", m_mirror.Url("/moved/game.meta4"), {}, {}, "", "verified"},
        {"a redirect to a missing file",
         m_mirror.Url("/gone.meta4"),
         {},
         {},
         TrustHttpStatusText(404),
         "HTTP 404 from " + m_mirror.Url("/missing.meta4") + " (redirected from " +
             m_mirror.Url("/gone.meta4") + ")"},
        {"redirects without end",
         m_mirror.Url("/loop.meta4"),
         {},
         {},
         kTrustUnreachableText,
         "more than 5 redirects"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both faults are set in each round, the empty ones too, which clears the 404 or 503 of
        // the case before. Without that the moved pair would still run into the 503.
        m_mirror.SetFault("/pkg/game.meta4", c.manifestFault);
        m_mirror.SetFault("/pkg/game.meta4.minisig", c.signatureFault);
        PackageVariant v = Variant();
        v.values["Manifest"] = c.manifestUrl;
        const TrustCheck check = CheckPackageTrust(v);
        EXPECT_EQ(check.verdict, c.reason.empty() ? TrustVerdict::Verified : TrustVerdict::Refused);
        EXPECT_EQ(check.reason, c.reason) << check.detail;
        EXPECT_NE(check.detail.find(c.detail), std::string::npos) << check.detail;
    }
    // Pins the whole user text, to show that the status number ends up inside it.
    EXPECT_EQ(TrustHttpStatusText(404), "无法获取安装包的签名信息（HTTP 404），请检查网络后重试。");
}

// Only http and https are valid targets. From http both are allowed, from https only https, so a
// redirect cannot drop the encryption; upper and lower case in the scheme make no difference.
TEST(PackageTrustUrls, RedirectsKeepHttpsOnceTheyHaveIt)
{
    struct Case {
        const char *from, *to;
        bool allowed;
    } cases[] = {
        {"http://a/x", "http://b/x", true},          {"http://a/x", "https://b/x", true},
        {"https://a/x", "https://b/x", true},        {"HTTPS://a/x", "HTTPS://b/x", true},
        {"https://a/x", "http://a/x", false},        {"HTTPS://a/x", "Http://a/x", false},
        {"http://a/x", "file:///etc/passwd", false}, {"http://a/x", "ftp://a/x", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RedirectAllowed(c.from, c.to), c.allowed) << c.from << " -> " << c.to;
}

TEST(PackageTrustUrls, SignatureBesideTheManifest)
{
    EXPECT_EQ(SignatureUrlOf("http://h/p/a.meta4"), "http://h/p/a.meta4.minisig");
    // The suffix belongs to the path, so it goes before the "?" and the query stays behind it:
    // "a.meta4?t=1" becomes "a.meta4.minisig?t=1".
    EXPECT_EQ(SignatureUrlOf("http://h/p/a.meta4?t=1"), "http://h/p/a.meta4.minisig?t=1");
}

// The archive on disk, read once by two threads against the signed pieces.
TEST_F(PackageTrust, ArchiveOnDiskIsCheckedPieceByPiece)
{
    const TrustCheck check = CheckPackageTrust(Variant());
    ASSERT_EQ(check.verdict, TrustVerdict::Verified) << check.detail;
    TempDir dir;
    const std::string path = (dir.path() / "game.zip").string();
    // Flipping one bit always changes the byte and keeps the length, so these copies can only be
    // caught by a piece's digest, not by the size.
    auto changed = [this](size_t at) {
        std::string bytes = m_archive;
        bytes[at] ^= 0x40;
        return bytes;
    };
    // The six pieces make halves of three, so offset 3 * 65536 = 196608 is the first byte of the
    // second half, where a wrong split would leave a gap. Sizes one byte off and an empty file
    // cover the ends.
    struct Case {
        const char* what;
        std::string bytes;
        bool matches;
    } cases[] = {
        {"the archive", m_archive, true},
        {"a byte of the first half", changed(1), false},
        {"a byte of the last, short piece", changed(m_archive.size() - 1), false},
        {"a byte at the halves' boundary", changed(3 * kPiece), false},
        {"one byte short", m_archive.substr(0, m_archive.size() - 1), false},
        {"one byte more", m_archive + "x", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Truncating replaces the bytes of the case before, and the temporary stream closes here,
        // so the check reads a complete file.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        EXPECT_EQ(ArchiveMatchesManifest(path, *check.manifest), c.matches);
        // The worker takes the same road, and after a checked download reads nothing.
        auto state = std::make_shared<CheckState>();
        state->archivePath = path;
        // No expected digest is set. Without a manifest an empty one gives 0, so the 1 posted for
        // the genuine archive has to come from the signed pieces.
        state->manifest = check.manifest;
        // Starts at a value that is neither result, so a worker that posts nothing fails the
        // comparison.
        uintptr_t posted = 2;
        state->post = [&posted](uintptr_t match) { posted = match; };
        CheckWorker(state);
        EXPECT_EQ(posted, c.matches ? 1u : 0u);
    }
    EXPECT_FALSE(ArchiveMatchesManifest((dir.path() / "missing.zip").string(), *check.manifest));

    // A single piece: one thread does it all.
    const std::string small = m_archive.substr(0, 1000);
    // 1000 bytes fit into one piece of 65536, which leaves nothing to share between threads. The
    // empty list gives a manifest without mirrors.
    m_manifest = ManifestOf(small, "1.0.3", "标准版", kPiece, {});
    Serve(ManifestXml(m_manifest));
    PackageVariant v = Variant();
    // Variant still describes the large archive; size and MD5 have to follow the small one, or the
    // check would end as a mismatch.
    v.size = small.size();
    v.md5 = Md5Hex(small);
    const TrustCheck one = CheckPackageTrust(v);
    ASSERT_EQ(one.verdict, TrustVerdict::Verified) << one.detail;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << small;
    EXPECT_TRUE(ArchiveMatchesManifest(path, *one.manifest));
    // Without mirrors the package information's address is the one left.
    EXPECT_EQ(one.manifest->DownloadUrls(v.url), std::vector<std::string>{v.url});
}

}  // namespace
