// The installation's record: after a successful installation the signed
// manifest it came from stays in the install folder, in a hidden folder of
// ours (".orvane/", marked hidden on Windows), as the exact bytes fetched
// with their signature. A later run reads it back, checks the signature with
// the publisher's key again (a file on disk is outside input like any other)
// and compares it with the manifest the package service offers now.
#pragma once

#include <memory>
#include <string>

struct Manifest;
struct VerifiedManifest;

// The record's folder and files, relative to the install folder.
inline constexpr const char kRecordFolderName[] = ".orvane";
inline constexpr const char kRecordManifestName[] = "manifest.meta4";
inline constexpr const char kRecordSignatureName[] = "manifest.meta4.minisig";

// What the install folder holds, against the manifest on offer.
enum class InstalledVersion {
    NoRecord,      // no record: nothing of ours, or a game installed before records were kept
    Untrusted,     // a record that cannot be read, or whose signature the publisher's key refuses
    OtherPackage,  // a record of another package: another variant, or another game
    Same,          // the version on offer: check and repair
    Older,         // an older version: update (versions in the order of CompareVersions, Manifest.h)
    Newer,         // a newer version than the one on offer: change nothing (no downgrade)
};

// "no record", "untrusted record", ..., for the log.
const char* InstalledVersionName(InstalledVersion verdict);

struct InstalledGame {
    InstalledVersion verdict = InstalledVersion::NoRecord;
    std::shared_ptr<const VerifiedManifest> record;  // the installed version's manifest, once trusted
    std::string detail;                              // for the log (English)
};

// The install folder's record folder ("<dir>/.orvane/"), dir with or without
// its trailing separator.
std::string RecordFolderOf(const std::string& dir);

// Whether the folder holds a record at all (trusted or not).
bool HasInstallRecord(const std::string& dir);

// Reads the record back and tells what it is against `offered`. Two
// manifests are of the same package when their variants are equal and their
// package names are equal once each name's first occurrence of its own
// version is taken out ("Orvane1.0.3完整版" and "Orvane1.0.4完整版").
InstalledGame FindInstalledGame(const std::string& dir, const VerifiedManifest& offered);

// The folder's record, read back and its signature checked as
// FindInstalledGame does, before any manifest is on offer (the directory
// window names what is installed); null when there is none it can trust.
std::shared_ptr<const VerifiedManifest> ReadInstallRecord(const std::string& dir);

// Keeps the manifest and its signature (manifest.bytes, manifest.signature)
// as the folder's record, each written under a temporary name first (".new"),
// then the signature renamed, then the manifest. A save cut short is still
// read back whole: a ".new" pair counts only while the main pair is missing
// or does not verify, and only when it verifies and agrees with the files on
// disk (FindInstalledGame); otherwise it is ignored. False with a reason
// when it cannot be written.
bool SaveInstallRecord(const std::string& dir, const VerifiedManifest& manifest, std::string& err);
