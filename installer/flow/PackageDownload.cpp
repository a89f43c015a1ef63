/*
 * Builds the engine's requests for a package archive, either whole or as selected byte ranges. The
 * range request starts from the whole-archive one, so both get their mirrors, proxy and
 * certificates in one place, and then replaces what differs.
 */
#include "PackageDownload.h"

#include "HttpGet.h"
#include "PackageTrust.h"
#include "ResumeRecord.h"
#include "SystemProxy.h"

DownloadRequest PackageDownloadRequest(const std::string& packageUrl, int64_t packageSize,
                                       const VerifiedManifest* manifest)
{
    DownloadRequest request;
    request.resolveRedirects = true;
    request.proxyFor = SystemProxyFor;
    request.caFile = GetHttpsCaFile();  // the package query's trusted certificates, when set
    if (!manifest) {
        request.urls = {packageUrl};
        request.expectedSize = packageSize;
        return request;
    }
    request.urls = manifest->DownloadUrls(packageUrl);
    request.expectedSize = static_cast<int64_t>(manifest->manifest.size);
    request.pieces.length = manifest->manifest.pieceLength;
    request.pieces.sha256 = manifest->pieceDigests;
    return request;
}

DownloadRequest RepairDownloadRequest(const std::string& packageUrl, const VerifiedManifest& manifest,
                                      const ByteRanges& ranges, const std::string& targetPath,
                                      const RangeCheck& check)
{
    DownloadRequest request =
        PackageDownloadRequest(packageUrl, static_cast<int64_t>(manifest.manifest.size), &manifest);
    request.pieces = PieceHashes();
    request.targetPath = targetPath;
    request.ranges = ranges;
    // The lambda keeps its own copies of the check and of the data file's path, so it can run
    // after this function has returned. Whatever the check itself refers to must still be alive
    // then.
    const std::string dataFile = DataFilePath(targetPath);
    request.rangeCheck = [check, dataFile](uint64_t first, uint64_t last) {
        return check(dataFile, first, last);
    };
    return request;
}
