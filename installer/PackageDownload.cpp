#include "PackageDownload.h"

#include "HttpGet.h"
#include "PackageTrust.h"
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
