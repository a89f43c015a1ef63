// The one road both front ends walk, from the package query to the running
// game: its steps, what a step can end with, the turn each outcome takes, the
// exit code of each outcome, and the work of a step that both front ends share.
//
// The windows walk it event by event: a stage window runs its step on a thread
// of its own and, at the step's end, asks NextRoadStep where to go (GoOnRoad
// in Stages.h maps that step to its stage window). The quiet install walks it
// step after step on one thread: it takes the same turns while they lead on,
// and ends at the first outcome that has an exit code other than 0, where the
// windows would tell the player and let them choose again.
//
// A step added at the end of every road (an uninstall entry, say) goes into
// FinishInstallation (UnzipWorker.h): the extraction window, the check window
// after a repair or update (through FinishRepairedGame) and the quiet install
// all end there.
#pragma once

#include <cstdint>
#include <string>

#include "EngineWait.h"
#include "InstallFolder.h"
#include "InstallRecord.h"
#include "UnzipWorker.h"

struct Manifest;
struct RepairPlan;

enum class RoadStep {
    Query,     // the package information: the variants on offer
    Folder,    // the install folder chosen and checked (and made, when asked)
    Trust,     // the package's signed manifest, and the installation it may find there
    Download,  // the whole archive
    Check,     // the archive against its manifest or MD5
    Extract,   // the archive into the folder
    Repair,    // the installed game checked, and repaired or updated in place
    Finish,    // the end of every road: FinishRoad
    End,       // nothing is left to do
};

enum class RoadOutcome {
    Done,              // the step did its work
    ArchiveOnDisk,     // Download: the archive is on disk already, so it is checked first
    ArchiveStale,      // Check: the archive found on disk does not match: it is downloaded
    InstalledHere,     // Trust: the folder holds this game, same or older: repaired or updated
    QueryFailed,       // no usable package information, or no such variant
    FolderRefused,     // the folder cannot be used (or holds files the player keeps)
    NoSpace,           // the disk has not enough free space
    TrustRefused,      // the package's signature or manifest is refused
    NewerInstalled,    // the folder holds a newer version: nothing changes
    DownloadFailed,    // the engine gave up (the download can be continued)
    ArchiveMismatch,   // Check: the archive just downloaded does not match
    ArchiveDamaged,    // Extract: the archive is broken: it is downloaded again
    ExtractionFailed,  // Extract: a file cannot be written (the archive is sound)
    EntryNameRefused,  // Extract: an entry's name does not fit this disk: another folder
    RepairFailed,      // Repair: not every file could be checked or put in place
    NotStarted,        // Finish: the game is in place but holds no start program or did not start
    Interrupted,       // stopped on request: what was fetched is kept for the next run
};

// Where the road goes after `step` ended with `outcome`. A failure leads back
// to the step the player can do something about (the folder choice, the
// download's continue, the extraction again); End when nothing is left.
RoadStep NextRoadStep(RoadStep step, RoadOutcome outcome);

// The program's exit code for a road that ends with `outcome` (ExitCodes.h);
// 0 for every outcome that leads on by itself.
int RoadExitCode(RoadOutcome outcome);

// How a step that did not lead on ended: its outcome, why in English (what
// the quiet install prints and the log keeps) and in the player's words.
struct RoadEnd {
    RoadOutcome outcome = RoadOutcome::Done;
    std::string english;
    std::string words;
};

// ---- the steps' shared work ----

// Whether the checked folder may hold this game's installation, to be
// compared with the signed manifest (repair, update, or no downgrade) before
// the folder's own question is asked.
bool FolderMayHoldThisGame(const FolderCheck& check);

// The turn an installation found by FindInstalledGame takes: InstalledHere
// (same or older version), NewerInstalled, or Done (nothing of this package:
// the folder's own question follows).
RoadOutcome InstalledGameOutcome(const InstalledGame& installed);

// The bytes a repair's plan writes on the disk before any is freed: the
// ranges it downloads and the entries it puts in place.
uint64_t RepairSpaceNeeded(const Manifest& offered, const RepairPlan& plan);

// Whether a download ended because the disk was full.
bool EndedForWantOfSpace(const EngineDownloadEnd& end);

// The end of a download that did not complete (`interrupted`: the stop was
// asked for). `failed` heads the player's words (the download's or the
// repair's failure), the engine's reason in brackets after it; the English
// names the engine's reason.
RoadEnd DownloadEnded(const EngineDownloadEnd& end, bool interrupted, const std::string& failed);

// The end of the road of an installed game that was repaired or updated in
// `dir`: FinishInstallation as after an extraction, with nothing extracted,
// the record already kept and the start program taken from `manifest`.
// Starts the game when `start`.
FinishOutcome FinishRepairedGame(const std::string& dir, const Manifest& manifest, bool start);
