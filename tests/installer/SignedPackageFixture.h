// A publisher for tests: a key pair of its own, made as the publisher's tool
// makes one, and manifests of archive bytes signed with it, in the form the
// package service serves them.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "DeploymentSettings.h"
#include "Manifest.h"
#include "Md5.h"
#include "MinisignSign.h"
#include "MinisignVerify.h"
#include "Sha256.h"

struct TestPublisher {
    PublicKey pub;
    SecretKey sec;

    TestPublisher()
    {
        InitCrypto();
        GenerateKeyPair(pub, sec);
    }
    // This publisher's key becomes the installer's built-in one.
    void Trust() const { SetPublisherKey(PublicKeyText(pub)); }

    std::string Sign(const std::string& data) const
    {
        std::string signature, err;
        SignData(data, sec, "timestamp:0\tfile:test.meta4\thashed", signature, err);
        return signature;
    }
};

inline std::string Md5Hex(const std::string& data)
{
    Md5Context ctx;
    Md5Init(ctx);
    Md5Update(ctx, data.data(), data.size());
    unsigned char digest[16];
    Md5Final(digest, ctx);
    char hex[33];
    for (int i = 0; i < 16; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return std::string(hex, 32);
}

inline std::string Sha256Hex(const std::string& data)
{
    Sha256 hash;
    hash.Update(data.data(), data.size());
    return Sha256::Hex(hash.Final());
}

// The manifest of `archive` as the publisher's tool writes it for the
// package information's Version `version` and the section `variant`.
inline Manifest ManifestOf(const std::string& archive, const std::string& version, const std::string& variant,
                           uint64_t pieceLength, const std::vector<std::string>& mirrors)
{
    Manifest m;
    m.fileName = "Orvane.zip";
    m.name = version + variant;
    m.version = version;
    m.variant = variant;
    m.product = "Orvane";
    m.startProgram = "StartOrvane.exe";
    // Signed now, good for the publisher's default 30 days.
    m.signedAt = static_cast<int64_t>(std::time(nullptr));
    m.expiresAt = m.signedAt + 30 * 86400;
    m.size = archive.size();
    m.sha256 = Sha256Hex(archive);
    m.md5 = Md5Hex(archive);
    m.unpackedSize = archive.size();
    m.pieceLength = pieceLength;
    for (uint64_t at = 0; at < archive.size(); at += pieceLength)
        m.pieces.push_back(Sha256Hex(archive.substr(at, pieceLength)));
    int priority = 1;
    for (const std::string& url : mirrors)
        m.mirrors.push_back(Mirror{url, "", priority++});
    return m;
}
