/*
 * Decides whether an offered package may be trusted, and later whether the downloaded archive is
 * the one that was signed. CheckPackageTrust fetches the manifest and its signature on a thread of
 * their own; VerifyManifest has ReadSignedManifest check the signature and decode the piece
 * digests, then holds the contents against the product, the clock and the package information. The
 * resulting VerifiedManifest supplies the download addresses and the digests that
 * ArchiveMatchesManifest compares the file with. The fetch limit and the clock are process-wide
 * atomics.
 */
#include "PackageTrust.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "CheckWorker.h"
#include "DeploymentSettings.h"
#include "HttpGet.h"
#include "MinisignVerify.h"
#include "PlayerText.h"
#include "Sha256.h"
#include "TwoThreadJobs.h"
#include "UnzipFiles.h"

const char* const kTrustUnsignedText = PlayerText(TextId::TrustUnsigned);
const char* const kTrustUnreachableText = PlayerText(TextId::TrustUnreachable);
const char* const kTrustCertificateText = PlayerText(TextId::TrustCertificate);
const char* const kTrustBadSignatureText = PlayerText(TextId::TrustBadSignature);
const char* const kTrustMismatchText = PlayerText(TextId::TrustMismatch);
const char* const kTrustNoKeyText = PlayerText(TextId::TrustNoKey);
const char* const kTrustRedirectText = PlayerText(TextId::TrustRedirect);

std::string TrustHttpStatusText(long status)
{
    return PlayerText(TextId::TrustHttpStatus, {std::to_string(status)});
}
const char* const kTrustExpiredText = PlayerText(TextId::TrustExpired);
const char* const kTrustOtherProductText = PlayerText(TextId::TrustOtherProduct);

namespace {

// Reads exactly `size` bytes; false when the file ends first or a read fails.
bool ReadWhole(unzip_files::OutputFile file, char* data, size_t size)
{
    while (size > 0) {
        // ReadSome may deliver less than asked for, so the loop goes on until the block is full; 0
        // is the end of the file and a negative count a failure.
        const int64_t got = unzip_files::ReadSome(file, data, size);
        if (got <= 0)
            return false;
        data += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

// Milliseconds for the manifest and its signature together, not for each fetch.
std::atomic<long> g_fetchLimitMs{120000};
std::atomic<TrustClock> g_trustClock{nullptr};

// Takes the player's text and the log's text apart. It does not mark the check as unreachable;
// CheckPackageTrust does that itself where a fetch failed or came too late.
TrustCheck Refuse(std::string reason, std::string detail)
{
    TrustCheck check;
    check.verdict = TrustVerdict::Refused;
    check.reason = std::move(reason);
    check.detail = std::move(detail);
    return check;
}

bool IsHttpUrl(const std::string& url)
{
    auto startsWith = [&url](const char* prefix) {
        const size_t n = std::char_traits<char>::length(prefix);
        // An address that is only the scheme has no host and is refused, hence <= and not <. Upper
        // case in the address is accepted, as the prefixes are given in lower case.
        if (url.size() <= n)
            return false;
        for (size_t i = 0; i < n; ++i)
            if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i])
                return false;
        return true;
    };
    return startsWith("http://") || startsWith("https://");
}

bool EndsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Two hex digits make one byte: "3f" gives 3 << 4 | 15 = 63. On false, out may already be partly
// overwritten, so callers must not use it.
bool DecodeDigest(const std::string& hex, std::array<unsigned char, 32>& out)
{
    if (hex.size() != 64)
        return false;
    for (size_t i = 0; i < 32; ++i) {
        const int high = HexValue(hex[2 * i]), low = HexValue(hex[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        out[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return true;
}

// The package-information Version the publisher writes for a manifest: its
// package name without the variant at the end, when it ends so; the
// installer names the archive Version + variant.
std::string InfoVersionOf(const Manifest& m)
{
    // "Orvane1.0.3完整版" with the variant "完整版" gives "Orvane1.0.3". The size must be strictly
    // greater, so a name that is nothing but the variant is kept whole and does not become an
    // empty version.
    if (m.name.size() > m.variant.size() && EndsWith(m.name, m.variant))
        return m.name.substr(0, m.name.size() - m.variant.size());
    return m.name;
}

// The redirects a manifest or signature fetch follows (the engine's limit).
constexpr int kMaxFetchRedirects = 5;

// One GET of at most `limit` bytes; false with a reason when nothing usable
// came: `err` for the log, `reason` for the player.
bool Fetch(const std::string& url, size_t limit, long stallMs, std::string& body, std::string& err,
           std::string& reason)
{
    // One byte more than allowed, so that a reply over the limit can be told from one that just
    // fits: with a limit of 100, a count of 101 is refused further down.
    std::vector<char> buffer(limit + 1);
    HttpGetOptions options;
    options.connectTimeoutMs = stallMs;
    options.maxRedirects = kMaxFetchRedirects;
    HttpGetFailure failure = HttpGetFailure::NoFailure;
    HttpGetReply reply;
    const long got = HttpGetOnce(url, buffer.data(), buffer.size(), options, &failure, &reply);
    // The player's text for the failures below that set no other, among them an empty or oversized
    // body.
    reason = kTrustUnreachableText;
    const std::string via = reply.url == url ? "" : " (redirected from " + url + ")";
    if (got < 0) {
        if (failure == HttpGetFailure::Certificate) {
            reason = kTrustCertificateText;
            err = "cannot be fetched: the server's certificate is not trusted";
        } else if (failure == HttpGetFailure::Redirect && !RedirectAllowed(reply.url, reply.redirect)) {
            reason = kTrustRedirectText;
            err = "cannot be fetched: " + reply.url + " redirects to " + reply.redirect +
                  ", which is not followed (from https only to https)" + via;
        } else if (failure == HttpGetFailure::Redirect) {
            err = "cannot be fetched: more than " + std::to_string(kMaxFetchRedirects) + " redirects from " +
                  url;
        } else {
            err = "cannot be fetched";
        }
        return false;
    }
    // An error page or a redirect not followed is no answer: it says nothing
    // about the package, so it is not taken for a manifest that fails its check.
    if (reply.status != 200) {
        // The reply did arrive, so the player is told the status and not that the server is
        // unreachable.
        reason = TrustHttpStatusText(reply.status);
        err = "cannot be fetched: HTTP " + std::to_string(reply.status) + " from " + reply.url + via;
        return false;
    }
    if (got == 0) {
        err = "is empty";
        return false;
    }
    if (static_cast<size_t>(got) > limit) {
        err = "is larger than " + std::to_string(limit) + " bytes";
        return false;
    }
    body.assign(buffer.data(), static_cast<size_t>(got));
    return true;
}

// What the fetch's thread and the waiter share; the waiter may give up first.
struct FetchJob {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    TrustCheck result;
};

}  // namespace

const char* TrustVerdictName(TrustVerdict verdict)
{
    switch (verdict) {
    case TrustVerdict::Verified:
        return "verified";
    case TrustVerdict::Unsigned:
        return "unsigned";
    case TrustVerdict::Refused:
        break;
    }
    return "refused";
}

void SetTrustClock(TrustClock clock)
{
    g_trustClock = clock;
}

int64_t TrustNow()
{
    // Loaded once into a local, so a clock taken away by another thread between the test and the
    // call cannot leave a null pointer to be called.
    if (const TrustClock clock = g_trustClock)
        return clock();
    return static_cast<int64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

void SetManifestFetchLimitMs(long ms)
{
    g_fetchLimitMs = ms;
}

long ManifestFetchLimitMs()
{
    return g_fetchLimitMs;
}

// The suffix belongs to the path, before a query or fragment: "a.meta4?v=2" becomes
// "a.meta4.minisig?v=2".
std::string SignatureUrlOf(const std::string& manifestUrl)
{
    const size_t end = manifestUrl.find_first_of("?#");
    if (end == std::string::npos)
        return manifestUrl + ".minisig";
    return manifestUrl.substr(0, end) + ".minisig" + manifestUrl.substr(end);
}

// The addresses to try, in order. Mirrors that are not http(s) are dropped, and packageUrl can
// only move a listed mirror to the front: when the manifest has usable mirrors but not this one,
// it is left out.
std::vector<std::string> VerifiedManifest::DownloadUrls(const std::string& packageUrl) const
{
    std::vector<Mirror> mirrors;
    for (const Mirror& mirror : manifest.mirrors)
        if (IsHttpUrl(mirror.url))
            mirrors.push_back(mirror);
    // The lowest priority number comes first; the stable sort keeps mirrors of equal priority in
    // the manifest's order.
    std::stable_sort(mirrors.begin(), mirrors.end(),
                     [](const Mirror& a, const Mirror& b) { return a.priority < b.priority; });
    std::vector<std::string> urls;
    // Runs after the sort, so an address listed twice keeps the place of its better priority.
    for (const Mirror& mirror : mirrors)
        if (std::find(urls.begin(), urls.end(), mirror.url) == urls.end())
            urls.push_back(mirror.url);
    const auto given = std::find(urls.begin(), urls.end(), packageUrl);
    // Moves the given address to the front and keeps the order of the others: a, b, c with c given
    // becomes c, a, b.
    if (given != urls.end())
        std::rotate(urls.begin(), given, given + 1);
    // A manifest without mirrors still fixes every byte through its pieces.
    if (urls.empty() && IsHttpUrl(packageUrl))
        urls.push_back(packageUrl);
    return urls;
}

// Checks what the manifest can prove by itself: signature, readable contents, pieces that cover
// the archive. Product, expiry and agreement with the package information are left to
// VerifyManifest, so a manifest that has expired still passes here.
TrustCheck ReadSignedManifest(const std::string& manifestBytes, const std::string& signatureText)
{
    if (!InitCrypto())
        return Refuse(kTrustNoKeyText, "the signature library cannot be initialised");
    PublicKey key;
    std::string err;
    if (!ParsePublicKey(GetPublisherKey(), key, err))
        return Refuse(kTrustNoKeyText, "the built-in publisher key is unusable: " + err);
    const std::string keyId = KeyIdText(key.keyId);
    std::string trustedComment;
    // The signature covers the raw bytes and is checked before ParseManifest, so the parser is
    // given only bytes the publisher's key has accepted. Keep this order.
    if (!VerifySignature(manifestBytes, signatureText, key, trustedComment, err, "the manifest's .minisig",
                         "the manifest"))
        return Refuse(kTrustBadSignatureText,
                      "the manifest's signature is refused by key " + keyId + ": " + err);

    auto verified = std::make_shared<VerifiedManifest>();
    verified->keyId = keyId;
    Manifest& m = verified->manifest;
    if (!ParseManifest(manifestBytes, m, err))
        return Refuse(kTrustMismatchText, "the signed manifest cannot be read: " + err);
    const std::string signedAs = " (signed by key " + keyId + ")";
    // Rounded up, as the last piece may be short: 10 bytes in pieces of 4 need (10 + 3) / 4 = 3.
    // ArchiveMatchesManifest relies on this count when it works out offsets from piece numbers. A
    // piece length of 0 is caught before the division.
    const uint64_t pieceCount = m.pieceLength ? (m.size + m.pieceLength - 1) / m.pieceLength : 0;
    if (m.pieceLength == 0 || m.pieces.size() != pieceCount)
        return Refuse(kTrustMismatchText, "the manifest's pieces do not cover its archive" + signedAs);
    verified->pieceDigests.resize(m.pieces.size());
    for (size_t i = 0; i < m.pieces.size(); ++i)
        if (!DecodeDigest(m.pieces[i], verified->pieceDigests[i]))
            return Refuse(kTrustMismatchText,
                          "the manifest's piece " + std::to_string(i) + " is no SHA-256" + signedAs);
    // Kept exactly as received, because the signature holds for these bytes only;
    // SaveInstallRecord stores both, and a manifest written out anew from its fields might not
    // verify.
    verified->bytes = manifestBytes;
    verified->signature = signatureText;

    TrustCheck check;
    check.verdict = TrustVerdict::Verified;
    check.detail = "manifest of " + m.name + " verified with key " + keyId + ": " + std::to_string(m.size) +
                   " bytes in " + std::to_string(m.pieces.size()) + " pieces of " +
                   std::to_string(m.pieceLength) + ", " + std::to_string(m.mirrors.size()) + " mirror(s)";
    check.manifest = std::move(verified);
    return check;
}

// Adds to the signature check what makes a manifest fit this offer. A valid signature alone is not
// enough, since the same key may sign other products, older releases and other variants. The first
// test that fails decides the reason shown.
TrustCheck VerifyManifest(const PackageVariant& variant, const std::string& manifestBytes,
                          const std::string& signatureText)
{
    TrustCheck check = ReadSignedManifest(manifestBytes, signatureText);
    if (check.verdict != TrustVerdict::Verified)
        return check;
    const Manifest& m = check.manifest->manifest;
    const std::string signedAs = " (signed by key " + check.manifest->keyId + ")";
    const std::string product = GetProductName();
    if (m.product != product)
        return Refuse(kTrustOtherProductText,
                      (m.product.empty() ? std::string("the manifest names no product")
                                         : "the manifest is for the product " + m.product) +
                          ", this installer takes " + product + signedAs);
    // Signed but old: a replayed manifest would install or hold back an old
    // release for good. The record of an installation is not held to it.
    if (m.expiresAt == 0)
        return Refuse(kTrustExpiredText, "the manifest carries no expiry" + signedAs);
    // Read once, so the time in the log is the one the decision was made with.
    const int64_t now = TrustNow();
    const std::string times = " (signed " + (m.signedAt ? ManifestTimeText(m.signedAt) : "at no given time") +
                              ", now " + ManifestTimeText(now) + ")";
    // The expiry second itself is already too late: with expiresAt 1000, a clock at 999 passes and
    // one at 1000 is refused.
    if (now >= m.expiresAt)
        return Refuse(kTrustExpiredText, "the package's signature expired on " +
                                             ManifestTimeText(m.expiresAt) + times + signedAs);
    check.detail += "; signed " + (m.signedAt ? ManifestTimeText(m.signedAt) : "at no given time") +
                    ", expires " + ManifestTimeText(m.expiresAt);
    // For the variant "完整版" and the version "Orvane1.0.4", the manifest's name has to be
    // "Orvane1.0.4完整版" or just "Orvane1.0.4".
    if (m.variant != variant.name || InfoVersionOf(m) != variant.version)
        return Refuse(kTrustMismatchText, "the manifest is for " + m.name + " (variant " + m.variant +
                                              "), the package information offers " + variant.version +
                                              variant.name + signedAs);
    // ReadSignedManifest lets an archive of 0 bytes with no pieces through, so it is refused here,
    // even if the package information also says 0.
    if (m.size == 0 || m.size != variant.size)
        return Refuse(kTrustMismatchText, "the manifest's archive has " + std::to_string(m.size) +
                                              " bytes, the package information says " +
                                              std::to_string(variant.size) + signedAs);
    // Compared only when both sides give an MD5; without one, the signed SHA-256 pieces still fix
    // the archive's bytes.
    if (!m.md5.empty() && !variant.md5.empty() && !DigestMatches(m.md5, variant.md5))
        return Refuse(kTrustMismatchText, "the manifest's MD5 " + m.md5 +
                                              " is not the package information's " + variant.md5 + signedAs);
    return check;
}

// Blocks the caller until there is a verdict or the limit has passed. Without a Manifest value
// nothing is fetched, and the setting alone chooses between Unsigned and Refused.
TrustCheck CheckPackageTrust(const PackageVariant& variant)
{
    const auto entry = variant.values.find("Manifest");
    const std::string manifestUrl = entry == variant.values.end() ? std::string() : entry->second;
    if (manifestUrl.empty()) {
        if (GetRequireSignedPackages())
            return Refuse(kTrustUnsignedText,
                          "the variant has no Manifest= and unsigned packages are refused");
        TrustCheck check;
        check.verdict = TrustVerdict::Unsigned;
        check.detail = "the variant has no Manifest=: checked by its MD5 only";
        return check;
    }
    if (!IsHttpUrl(manifestUrl))
        return Refuse(kTrustUnreachableText, "the manifest's address is not http(s)");

    // Read once, so the worker, the wait and the message use the same limit even if it is changed
    // meanwhile.
    const long limitMs = ManifestFetchLimitMs();
    auto job = std::make_shared<FetchJob>();
    // Detached, because the caller may give up while a fetch is still blocked. The thread can
    // therefore outlive this call: all it uses is captured by value, and the job is shared so that
    // it lasts until both sides have let go. Capturing a reference to variant here would leave it
    // dangling.
    std::thread([job, variant, manifestUrl, limitMs] {
        // A limit of 120000 ms gives a stall time of 60000, one of 5000 gives 5000: a single
        // connection is not allowed to wait longer than the whole check.
        const long stallMs = std::min(limitMs, 60000L);
        std::string manifest, signature, err, reason;
        TrustCheck result;
        if (!Fetch(manifestUrl, kMaxManifestBytes, stallMs, manifest, err, reason)) {
            // Only failed fetches are marked unreachable. A manifest that arrived and was refused
            // by VerifyManifest is not, so callers can tell the two apart.
            result = Refuse(reason, "the manifest " + err);
            result.unreachable = true;
        } else if (!Fetch(SignatureUrlOf(manifestUrl), kMaxSignatureBytes, stallMs, signature, err, reason)) {
            result = Refuse(reason, "the manifest's signature " + err);
            result.unreachable = true;
        } else {
            result = VerifyManifest(variant, manifest, signature);
        }
        // Taken only after the network work, so the waiter can wake at its limit. The result and
        // the flag change under the same lock, and the waiter never sees finished without the
        // result.
        std::lock_guard<std::mutex> guard(job->lock);
        job->result = std::move(result);
        job->finished = true;
        job->done.notify_all();
    }).detach();

    std::unique_lock<std::mutex> guard(job->lock);
    // The predicate covers a worker that finished before the wait began, as well as wake-ups
    // without cause. After a time-out, a result that still comes in goes to the job and is dropped
    // with it.
    if (!job->done.wait_for(guard, std::chrono::milliseconds(limitMs), [&job] { return job->finished; })) {
        TrustCheck late =
            Refuse(kTrustUnreachableText,
                   "the manifest and its signature did not arrive within " + std::to_string(limitMs) + " ms");
        late.unreachable = true;
        return late;
    }
    return job->result;
}

// Hashes the archive piece by piece on up to two threads and compares each piece with the signed
// digest. The first difference, failed read or failed open sets mismatch, which ends both runs
// early.
bool ArchiveMatchesManifest(const std::string& path, const VerifiedManifest& verified)
{
    const Manifest& m = verified.manifest;
    // Only a regular file of its own is read, and its size looked at on the
    // open file: a FIFO put at the archive's place would make a plain open
    // wait for a writer for ever.
    uint64_t size = 0;
    const unzip_files::OutputFile sized = unzip_files::OpenRegularFile(path, &size);
    if (sized == unzip_files::kNoOutputFile)
        return false;
    unzip_files::CloseFile(sized);
    if (size != m.size || m.pieceLength == 0 || verified.pieceDigests.empty())
        return false;
    const size_t count = verified.pieceDigests.size();
    std::atomic<bool> mismatch{false};
    // Pieces [first, last) of the file, read in order from the first one's offset.
    auto checkPieces = [&](size_t first, size_t last) {
        uint64_t ignored = 0;
        // Each run opens the file for itself: seeking and reading move the handle's position,
        // which two threads cannot share.
        const unzip_files::OutputFile in = unzip_files::OpenRegularFile(path, &ignored);
        if (in == unzip_files::kNoOutputFile || !unzip_files::SeekTo(in, first * m.pieceLength)) {
            if (in != unzip_files::kNoOutputFile)
                unzip_files::CloseFile(in);
            mismatch = true;
            return;
        }
        // A piece longer than 1 MiB is hashed in several reads, so memory use does not grow with
        // the piece length.
        std::vector<char> buffer(static_cast<size_t>(std::min<uint64_t>(m.pieceLength, 1u << 20)));
        Sha256 hash;
        for (size_t piece = first; piece < last && !mismatch; ++piece) {
            const uint64_t begin = piece * m.pieceLength;
            // The last piece may be short: for 10 bytes in pieces of 4, piece 2 begins at 8 and
            // has 2 bytes left.
            uint64_t left = std::min<uint64_t>(m.pieceLength, m.size - begin);
            while (left > 0 && !mismatch) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
                if (!ReadWhole(in, buffer.data(), n)) {
                    mismatch = true;
                    break;
                }
                hash.Update(buffer.data(), n);
                left -= n;
            }
            // The same hash object serves the next piece, so this depends on Final leaving it
            // ready for a new start. A piece broken off early may give a wrong digest here, but
            // mismatch is already set by then.
            if (hash.Final() != verified.pieceDigests[piece])
                mismatch = true;
        }
        unzip_files::CloseFile(in);
    };
    // The two halves, one on each thread (a single piece is one run).
    const size_t half = count / 2;
    // Five pieces give {0, 2, 5}: pieces 0 and 1 in one run, 2 to 4 in the other. A single piece
    // gives {0, 1, 1}, of which only the first run is started.
    const size_t bounds[] = {0, half > 0 ? half : count, count};
    // mismatch also serves as the stop flag, so a run not yet started is skipped once the other
    // has failed. The result is read only after both have ended.
    RunOnTwoThreads(half > 0 ? 2 : 1, mismatch,
                    [&](size_t run) { checkPieces(bounds[run], bounds[run + 1]); });
    return !mismatch;
}
