// One entry of a repair or update, from the archive's bytes to a checked
// temporary file beside its place. The bytes come from any file holding the
// archive's bytes at their offsets (the whole archive, or a download of only
// some of its ranges). Each entry has one temporary name in its folder,
// ".orvane-<16 hex digits>.new", made from its name and SHA-256: short, so it
// fits wherever the entry's own name fits, and the same in every run, so that
// a run stopped half-way leaves files the next run checks and uses.
#pragma once

#include <cstdint>
#include <string>

#include "InstalledFiles.h"

struct StoredEntry;

// The temporary file of an entry below the install folder; "" when the
// entry's path is refused (see EntryPathWithin).
std::string TemporaryPathOf(const InstallPaths& paths, const StoredEntry& entry);

// Whether a name is one of those temporary names (of any entry).
bool IsRepairTemporaryName(const std::string& fileName);

// Writes the entry into its temporary file: reads its local header at its
// offset in `archiveFile` (the name must be the manifest's), inflates (raw
// deflate) or copies (stored) its data, which must end before `availableEnd`
// (the end of the bytes present), and checks the size and SHA-256 against the
// manifest. The file is made new, never through a link, with the entry's
// mode bits as extraction sets them. False with a reason (and no temporary
// file) otherwise; *localFailure (may be null) then tells whether the cause
// is this disk's (the file cannot be created or written) rather than the
// bytes': fetching them again would not help. Entries of different files may
// be written on several threads at once.
bool WriteEntryTemporary(const std::string& archiveFile, uint64_t availableEnd, const StoredEntry& entry,
                         const InstallPaths& paths, const std::string& startProgram, std::string& err,
                         bool* localFailure = nullptr);

// An empty entry needs no bytes of the archive.
bool WriteEmptyTemporary(const StoredEntry& entry, const InstallPaths& paths, const std::string& startProgram,
                         std::string& err);
