// Repair and update of an installed game, without the engine: the record,
// the check of the installed files, the plan, and its application with the
// archive's ranges copied from an archive the publisher's code made (a local
// stand-in for the mirrors that can hand out a wrong range or stop half-way).
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Files.h"
#include "FolderSwap.h"
#include "InstallRecord.h"
#include "InstalledFiles.h"
#include "Manifest.h"
#include "PublishedPackage.h"
#include "Repair.h"
#include "RepairEntry.h"
#include "RepairPlan.h"
#include "TempDir.h"
#include "TestMirror.h"

namespace fs = std::filesystem;

namespace {

// The archive's bytes at their offsets in the download's file, range by range.
struct LocalMirror {
    std::string archive;
    int wrongRanges = 0;     // ranges sent with one byte wrong, once each
    size_t stopAfter = ~0u;  // ranges handed out before the download stops
    uint64_t fetchedBytes = 0;
    int refetched = 0;

    RangeFetcher Fetcher()
    {
        return [this](const ByteRanges& ranges, const std::string& target, const RangeCheck& check,
                      std::string& reason) {
            {
                std::ofstream create(target, std::ios::binary | std::ios::trunc);
            }
            fs::resize_file(target, archive.size());
            std::fstream file(target, std::ios::binary | std::ios::in | std::ios::out);
            for (size_t k = 0; k < ranges.size(); ++k) {
                if (k >= stopAfter) {
                    reason = "stopped";
                    return false;
                }
                const uint64_t first = ranges[k].first, length = ranges[k].second - first + 1;
                std::string bytes = archive.substr(first, length);
                const bool wrong = wrongRanges > 0;
                if (wrong) {
                    --wrongRanges;
                    bytes[bytes.size() - 90] ^= 0x20;  // in the data, before the slack
                }
                for (int attempt = 0;; ++attempt) {
                    file.seekp(static_cast<std::streamoff>(first));
                    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
                    file.flush();
                    fetchedBytes += length;
                    if (check(target, ranges[k].first, ranges[k].second))
                        break;
                    if (attempt > 0) {
                        reason = "refused twice";
                        return false;
                    }
                    // Another mirror has the right bytes.
                    ++refetched;
                    bytes = archive.substr(first, length);
                }
            }
            return true;
        };
    }
};

void Damage(const fs::path& path, const std::string& how)
{
    if (how == "truncate") {
        fs::resize_file(path, fs::file_size(path) / 2);
    } else if (how == "change a byte") {
        std::string data = ReadFile(path);
        data[data.size() / 2] ^= 1;
        WriteFile(path, data);
    } else if (how == "remove") {
        fs::remove_all(path);
    }
}

std::vector<std::string> TemporariesIn(const fs::path& dir)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (IsRepairTemporaryName(entry.path().filename().string()))
            found.push_back(entry.path().string());
    return found;
}

class Repair : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_publisher.Trust();
        m_v1 = m_root.path() / "v1";
        const std::map<std::string, std::string> files = {
            {"StartOrvane.exe", "#!/bin/sh\necho started\n"},
            {"config/game.ini", "volume=5\n"},
            {"data/blob.bin", TestMirror::Generate(200000, 1)},
            {"data/small.txt", "small file\n"},
            {"data/empty.txt", ""},
            {"docs/readme.txt", "read me\n"},
            {"docs/changes.txt", "changes\n"},
        };
        for (const auto& file : files) {
            fs::create_directories((m_v1 / file.first).parent_path());
            WriteFile(m_v1 / file.first, file.second);
        }
        fs::permissions(m_v1 / "StartOrvane.exe", fs::perms::owner_all);
        m_package = PublishFolder(m_v1, m_root.path() / "v1.zip", "1.0.3", "标准版", m_publisher, {},
                                  {"config/*.ini"});
        m_game = m_root.path() / "game";
        fs::copy(m_v1, m_game, fs::copy_options::recursive);
        std::string err;
        ASSERT_TRUE(SaveInstallRecord(m_game.string(), *m_package.verified, err)) << err;
        WriteFile(m_game / "save.dat", "the player's save");
        m_mirror.archive = m_package.archive;
    }

    // Checks, plans and runs a repair or update to `offered`; returns the plan.
    RepairPlan Run(const PublishedPackage& offered, RepairOutcome* outcome = nullptr)
    {
        const InstalledGame installed = FindInstalledGame(m_game.string(), *offered.verified);
        EXPECT_NE(installed.record, nullptr) << installed.detail;
        WorkProgress progress;
        const InstalledFilesCheck check = CheckInstalledFiles(m_game.string(), offered.manifest, progress);
        EXPECT_TRUE(check.complete);
        EXPECT_EQ(progress.doneBytes, progress.totalBytes);
        const RepairPlan plan = PlanRepair(m_game.string(), offered.manifest, check,
                                           installed.record ? &installed.record->manifest : nullptr);
        m_mirror.archive = offered.archive;
        const RepairOutcome result =
            RunRepair(m_game.string(), *offered.verified, plan, m_mirror.Fetcher(), progress);
        if (outcome)
            *outcome = result;
        else
            EXPECT_TRUE(result.done) << result.reason;
        return plan;
    }

    std::map<std::string, EntryState> States(const Manifest& manifest)
    {
        WorkProgress progress;
        const InstalledFilesCheck check = CheckInstalledFiles(m_game.string(), manifest, progress);
        std::map<std::string, EntryState> states;
        for (size_t i = 0; i < manifest.entries.size(); ++i)
            states[manifest.entries[i].name] = check.states[i];
        return states;
    }

    TempDir m_root;
    TestPublisher m_publisher;
    fs::path m_v1, m_game;
    PublishedPackage m_package;
    LocalMirror m_mirror;
};

TEST_F(Repair, DamagedFilesAreFoundAndOnlyTheyAreFetched)
{
    const struct {
        const char* path;
        const char* damage;
        EntryState state;
    } cases[] = {
        {"data/blob.bin", "truncate", EntryState::WrongSize},
        {"data/small.txt", "change a byte", EntryState::WrongContent},
        {"StartOrvane.exe", "remove", EntryState::Missing},
        {"docs/", "remove", EntryState::Missing},
        {"docs/readme.txt", "", EntryState::Missing},
        {"config/game.ini", "change a byte", EntryState::WrongContent},  // the player's: kept
    };
    for (const auto& c : cases)
        Damage(m_game / c.path, c.damage);
    WriteFile(m_game / "config" / "game.ini", "volume=9\n");
    const std::map<std::string, EntryState> before = States(m_package.manifest);
    for (const auto& c : cases)
        EXPECT_EQ(before.at(c.path), c.state) << c.path;
    EXPECT_EQ(before.at("data/empty.txt"), EntryState::Intact);
    EXPECT_EQ(before.at("data/"), EntryState::Intact);

    const RepairPlan plan = Run(m_package);
    EXPECT_EQ(plan.fetch.size(), 5u);  // blob, small, start program, readme, changes
    EXPECT_EQ(plan.keptPlayerFiles, 1u);
    EXPECT_TRUE(plan.remove.empty());
    EXPECT_EQ(m_mirror.fetchedBytes, plan.rangeBytes);
    // The fetched entries, their headers and a little slack: nothing else.
    uint64_t entryBytes = 0;
    for (size_t i : plan.fetch) {
        const StoredEntry& e = m_package.manifest.entries[i];
        entryBytes += 30 + e.name.size() + e.compressedSize;
    }
    EXPECT_GE(plan.rangeBytes, entryBytes);
    EXPECT_LE(plan.rangeBytes, entryBytes + plan.fetch.size() * kEntryRangeSlack);

    for (const char* path : {"StartOrvane.exe", "data/blob.bin", "data/small.txt", "docs/readme.txt",
                             "docs/changes.txt", "data/empty.txt"})
        EXPECT_TRUE(ReadFile(m_game / path) == ReadFile(m_v1 / path)) << path;
    EXPECT_EQ(fs::status(m_game / "StartOrvane.exe").permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);
    EXPECT_EQ(ReadFile(m_game / "config" / "game.ini"), "volume=9\n");
    EXPECT_EQ(ReadFile(m_game / "save.dat"), "the player's save");
    EXPECT_TRUE(TemporariesIn(m_game).empty());
    EXPECT_FALSE(fs::exists(RepairDownloadPath(m_game.string())));

    // Now only the player's settings differ, and nothing is to be done.
    m_mirror.fetchedBytes = 0;
    const RepairPlan again = Run(m_package);
    EXPECT_TRUE(again.NothingToDo());
    EXPECT_EQ(m_mirror.fetchedBytes, 0u);

    // A player's file that is missing is installed again.
    fs::remove(m_game / "config" / "game.ini");
    const RepairPlan restore = Run(m_package);
    EXPECT_EQ(restore.fetch.size(), 1u);
    EXPECT_EQ(ReadFile(m_game / "config" / "game.ini"), "volume=5\n");
}

TEST_F(Repair, AWrongRangeIsRefusedAndFetchedAgain)
{
    Damage(m_game / "data" / "blob.bin", "change a byte");
    m_mirror.wrongRanges = 1;
    Run(m_package);
    EXPECT_EQ(m_mirror.refetched, 1);
    EXPECT_TRUE(ReadFile(m_game / "data" / "blob.bin") == ReadFile(m_v1 / "data" / "blob.bin"));
}

TEST_F(Repair, AStoppedRepairLeavesEachFileOldOrNewAndTheNextRunFinishes)
{
    const char* damaged[] = {"StartOrvane.exe", "data/blob.bin", "docs/changes.txt"};
    std::map<std::string, std::string> old;
    for (const char* path : damaged) {
        Damage(m_game / path, "change a byte");
        old[path] = ReadFile(m_game / path);
    }
    m_mirror.stopAfter = 1;
    RepairOutcome outcome;
    const RepairPlan first = Run(m_package, &outcome);
    ASSERT_FALSE(outcome.done);
    ASSERT_GE(first.ranges.size(), 2u);
    for (const char* path : damaged)
        EXPECT_TRUE(ReadFile(m_game / path) == old[path]) << path << " is neither old nor new";
    EXPECT_FALSE(TemporariesIn(m_game).empty()) << "what was fetched waits for the next run";

    m_mirror.stopAfter = ~0u;
    m_mirror.fetchedBytes = 0;
    const RepairPlan second = Run(m_package);
    EXPECT_EQ(second.fetch.size(), first.fetch.size());
    EXPECT_LT(m_mirror.fetchedBytes, first.rangeBytes) << "the entries fetched before are not fetched again";
    for (const char* path : damaged)
        EXPECT_TRUE(ReadFile(m_game / path) == ReadFile(m_v1 / path)) << path;
    EXPECT_TRUE(TemporariesIn(m_game).empty());
}

TEST_F(Repair, UpdateFetchesChangedAndNewEntriesAndRemovesOnlyUnchangedOldFiles)
{
    const fs::path v2 = m_root.path() / "v2";
    fs::copy(m_v1, v2, fs::copy_options::recursive);
    WriteFile(v2 / "data" / "small.txt", "small file, version 2\n");
    WriteFile(v2 / "data" / "new.bin", TestMirror::Generate(50000, 2));
    WriteFile(v2 / "config" / "game.ini", "volume=7\n");
    fs::remove_all(v2 / "docs");
    const PublishedPackage update =
        PublishFolder(v2, m_root.path() / "v2.zip", "1.0.4", "标准版", m_publisher, {}, {"config/*.ini"});
    WriteFile(m_game / "docs" / "changes.txt", "the player's notes\n");
    WriteFile(m_game / "config" / "game.ini", "volume=9\n");

    EXPECT_EQ(FindInstalledGame(m_game.string(), *update.verified).verdict, InstalledVersion::Older);
    RepairOutcome outcome;
    const RepairPlan plan = Run(update, &outcome);
    ASSERT_TRUE(outcome.done) << outcome.reason;
    EXPECT_EQ(plan.fetch.size(), 2u);  // small.txt and new.bin
    EXPECT_EQ(outcome.removed, 1u);    // readme.txt
    EXPECT_TRUE(ReadFile(m_game / "data" / "small.txt") == ReadFile(v2 / "data" / "small.txt"));
    EXPECT_TRUE(ReadFile(m_game / "data" / "new.bin") == ReadFile(v2 / "data" / "new.bin"));
    EXPECT_FALSE(fs::exists(m_game / "docs" / "readme.txt"));
    EXPECT_EQ(ReadFile(m_game / "docs" / "changes.txt"), "the player's notes\n");
    EXPECT_EQ(ReadFile(m_game / "config" / "game.ini"), "volume=9\n");
    EXPECT_EQ(ReadFile(m_game / "save.dat"), "the player's save");
    EXPECT_EQ(FindInstalledGame(m_game.string(), *update.verified).verdict, InstalledVersion::Same);
    // Going back is a downgrade.
    EXPECT_EQ(FindInstalledGame(m_game.string(), *m_package.verified).verdict, InstalledVersion::Newer);
}

// Entries around the unpacking buffer's size: runs of one byte (as padded data
// files end) make zlib take all of the input while output is still to come;
// entries of several buffers are hashed and written on a thread of their own.
TEST_F(Repair, EntriesAroundTheBufferSizeAreUnpackedWhole)
{
    const fs::path v2 = m_root.path() / "v2";
    fs::copy(m_v1, v2, fs::copy_options::recursive);
    fs::create_directories(v2 / "pad");
    constexpr size_t kBuffer = 256 << 10;
    std::vector<std::string> added;
    auto add = [&](const std::string& name, const std::string& data) {
        WriteFile(v2 / "pad" / name, data);
        added.push_back("pad/" + name);
    };
    for (size_t size = kBuffer - 2; size < kBuffer + 40; ++size)
        add("zeros-" + std::to_string(size), std::string(size, '\0'));
    add("zeros-3-buffers", std::string(3 * kBuffer + 7, '\0'));
    add("noise-3-buffers", TestMirror::Generate(3 * kBuffer + 7, 3));
    const PublishedPackage update =
        PublishFolder(v2, m_root.path() / "v2.zip", "1.0.4", "标准版", m_publisher);

    RepairOutcome outcome;
    const RepairPlan plan = Run(update, &outcome);
    ASSERT_TRUE(outcome.done) << outcome.reason;
    EXPECT_EQ(plan.fetch.size(), added.size());
    for (const std::string& name : added)
        EXPECT_TRUE(ReadFile(m_game / name) == ReadFile(v2 / name)) << name;
}

TEST_F(Repair, ALinkOutOfTheFolderIsNeitherReadNorWritten)
{
    const fs::path outside = m_root.path() / "outside";
    fs::rename(m_game / "data", outside);
    WriteFile(outside / "small.txt", "outside\n");
    fs::create_directory_symlink(outside, m_game / "data");
    fs::remove(m_game / "StartOrvane.exe");
    fs::create_symlink(outside / "small.txt", m_game / "StartOrvane.exe");

    const std::map<std::string, EntryState> states = States(m_package.manifest);
    EXPECT_EQ(states.at("data/small.txt"), EntryState::Unreachable);
    EXPECT_EQ(states.at("StartOrvane.exe"), EntryState::WrongContent);
    RepairOutcome outcome;
    const RepairPlan plan = Run(m_package, &outcome);
    EXPECT_EQ(plan.unreachable, 3u);
    // Not a whole repair: what was left alone is told, by count and first name.
    EXPECT_TRUE(outcome.done) << outcome.reason;
    EXPECT_EQ(outcome.leftAlone, 3u);
    EXPECT_EQ(outcome.firstLeftAlone.compare(0, 5, "data/"), 0) << outcome.firstLeftAlone;
    EXPECT_EQ(ReadFile(outside / "small.txt"), "outside\n");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(m_game / "StartOrvane.exe")));
    EXPECT_TRUE(ReadFile(m_game / "StartOrvane.exe") == ReadFile(m_v1 / "StartOrvane.exe"));
}

// The record folder made a link to another folder, where a valid record and
// someone's download lie: nothing there is trusted, read into a repair,
// removed or written.
TEST_F(Repair, ARecordFolderThatIsALinkIsNeitherTrustedNorWritten)
{
    const fs::path outside = m_root.path() / "outside";
    fs::rename(m_game / kRecordFolderName, outside);
    WriteFile(outside / "partial.zip", "someone's download");
    WriteFile(outside / "partial.zip.pieces", "its pieces");
    fs::create_directory_symlink(outside, m_game / kRecordFolderName);
    const std::map<std::string, std::string> before = FolderContents(outside);

    EXPECT_TRUE(HasInstallRecord(m_game.string()));
    const InstalledGame installed = FindInstalledGame(m_game.string(), *m_package.verified);
    EXPECT_EQ(installed.verdict, InstalledVersion::Untrusted);
    EXPECT_EQ(installed.record, nullptr);
    EXPECT_NE(installed.detail.find("link"), std::string::npos) << installed.detail;

    Damage(m_game / "data" / "small.txt", "change a byte");
    WorkProgress progress;
    const InstalledFilesCheck check = CheckInstalledFiles(m_game.string(), m_package.manifest, progress);
    const RepairPlan plan = PlanRepair(m_game.string(), m_package.manifest, check, nullptr);
    ASSERT_FALSE(plan.fetch.empty());
    const RepairOutcome outcome =
        RunRepair(m_game.string(), *m_package.verified, plan, m_mirror.Fetcher(), progress);
    EXPECT_FALSE(outcome.done);
    EXPECT_NE(outcome.reason.find(kRecordFolderName), std::string::npos) << outcome.reason;
    EXPECT_EQ(m_mirror.fetchedBytes, 0u);
    EXPECT_EQ(FolderContents(outside), before);

    // A save puts a folder of ours in the link's place, and leaves the other folder alone.
    std::string err;
    ASSERT_TRUE(SaveInstallRecord(m_game.string(), *m_package.verified, err)) << err;
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(m_game / kRecordFolderName)));
    EXPECT_EQ(FolderContents(outside), before);
    EXPECT_EQ(FindInstalledGame(m_game.string(), *m_package.verified).verdict, InstalledVersion::Same);
}

// An update that removes old files from bin/ and writes new ones there,
// while bin/ is swapped for a link to another folder and back: whichever
// operation meets the link, nothing in that folder is created or removed
// (its files bear the names of those removed, and of a leftover temporary).
TEST_F(Repair, AFolderSwappedForALinkDuringAnUpdateLeavesTheOtherFolderAlone)
{
    const fs::path base = m_root.path() / "base", v2 = m_root.path() / "v2";
    fs::copy(m_v1, base, fs::copy_options::recursive);
    fs::copy(m_v1, v2, fs::copy_options::recursive);
    fs::create_directories(base / "bin");
    fs::create_directories(v2 / "bin");
    const fs::path outside = m_root.path() / "outside";
    fs::create_directories(outside);
    for (int i = 0; i < 200; ++i) {
        WriteFile(base / "bin" / ("old" + std::to_string(i) + ".dll"), "old " + std::to_string(i));
        WriteFile(outside / ("old" + std::to_string(i) + ".dll"), "not the game's");
    }
    for (int i = 0; i < 5; ++i) {
        WriteFile(v2 / "bin" / ("new" + std::to_string(i) + ".dll"), TestMirror::Generate(3000, i));
        WriteFile(outside / ("new" + std::to_string(i) + ".dll"), "not the game's");
    }
    WriteFile(outside / ".orvane-0123456789abcdef.new", "not the game's");
    const PublishedPackage old =
        PublishFolder(base, m_root.path() / "base.zip", "1.0.3", "标准版", m_publisher);
    const PublishedPackage update =
        PublishFolder(v2, m_root.path() / "v2.zip", "1.0.4", "标准版", m_publisher);
    const std::map<std::string, std::string> before = FolderContents(outside);

    for (int run = 0; run < 50; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        fs::remove_all(m_game);
        fs::copy(base, m_game, fs::copy_options::recursive);
        std::string err;
        ASSERT_TRUE(SaveInstallRecord(m_game.string(), *old.verified, err)) << err;
        WorkProgress progress;
        const InstalledFilesCheck check = CheckInstalledFiles(m_game.string(), update.manifest, progress);
        const RepairPlan plan = PlanRepair(m_game.string(), update.manifest, check, &old.manifest);
        ASSERT_EQ(plan.remove.size(), 200u);
        m_mirror.archive = update.archive;
        {
            FolderSwap swap(m_game / "bin", outside);
            RunRepair(m_game.string(), *update.verified, plan, m_mirror.Fetcher(), progress);
        }
        ASSERT_EQ(FolderContents(outside), before);
        ASSERT_TRUE(fs::is_directory(fs::symlink_status(m_game / "bin")));
    }
}

TEST_F(Repair, TheRecordTellsWhatIsInstalled)
{
    const TestPublisher other;
    auto publish = [&](const std::string& version, const std::string& variant) {
        return PublishFolder(m_v1, m_root.path() / "other.zip", version, variant, m_publisher);
    };
    const PublishedPackage newer = publish("1.0.10", "标准版"), older = publish("1.0", "标准版"),
                           otherVariant = publish("1.0.3", "完整版"),
                           // Text after the numbers makes a pre-release: before 1.0.3, never an update of it.
        hotfix = publish("1.0.3-hotfix", "标准版"), candidate = publish("1.0.4-rc.1", "标准版");
    Manifest otherProduct = m_package.manifest;
    otherProduct.product = "Testbuild";
    const std::string otherProductXml = ManifestXml(otherProduct);
    const struct {
        const char* name;
        const PublishedPackage* offered;
        std::string recordBytes;  // "" : as saved
        std::string recordSignature;
        InstalledVersion verdict;
    } cases[] = {
        {"same", &m_package, "", "", InstalledVersion::Same},
        {"a newer offer", &newer, "", "", InstalledVersion::Older},
        {"an older offer", &older, "", "", InstalledVersion::Newer},
        {"another variant", &otherVariant, "", "", InstalledVersion::OtherPackage},
        {"a pre-release of the installed version", &hotfix, "", "", InstalledVersion::Newer},
        {"a pre-release of a newer version", &candidate, "", "", InstalledVersion::Older},
        {"another product's record", &m_package, otherProductXml, m_publisher.Sign(otherProductXml),
         InstalledVersion::OtherPackage},
        {"a changed record", &m_package, m_package.xml + " ", m_package.signature,
         InstalledVersion::Untrusted},
        {"another key", &m_package, m_package.xml, other.Sign(m_package.xml), InstalledVersion::Untrusted},
        {"no signature", &m_package, m_package.xml, "\n", InstalledVersion::Untrusted},
    };
    const std::string folder = RecordFolderOf(m_game.string());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.recordBytes.empty()) {
            WriteFile(folder + kRecordManifestName, c.recordBytes);
            WriteFile(folder + kRecordSignatureName, c.recordSignature);
        }
        const InstalledGame found = FindInstalledGame(m_game.string(), *c.offered->verified);
        EXPECT_EQ(found.verdict, c.verdict) << found.detail;
        std::string err;
        ASSERT_TRUE(SaveInstallRecord(m_game.string(), *m_package.verified, err)) << err;
    }
    // A save cut short between its two renames still reads back whole.
    fs::rename(folder + kRecordManifestName, folder + kRecordManifestName + ".new");
    WriteFile(folder + kRecordManifestName, older.xml);
    EXPECT_EQ(FindInstalledGame(m_game.string(), *m_package.verified).verdict, InstalledVersion::Same);
    fs::remove_all(folder);
    EXPECT_EQ(FindInstalledGame(m_game.string(), *m_package.verified).verdict, InstalledVersion::NoRecord);
}

// A ".new" pair is the record only as the last step of a save of ours cut
// short: while the main pair does not verify, and when it agrees with the
// files on disk. Planted beside a whole record (a newer version, another
// variant) or without one (a version whose files are not there), it is not
// taken, so it can neither stop updates nor pass for another package.
TEST_F(Repair, ANewRecordCountsOnlyAsTheLastStepOfAnInterruptedSave)
{
    const fs::path v2 = m_root.path() / "v2";
    fs::copy(m_v1, v2, fs::copy_options::recursive);
    WriteFile(v2 / "data" / "small.txt", "small file, version 2\n");
    const PublishedPackage newerSameFiles =
        PublishFolder(m_v1, m_root.path() / "newer.zip", "1.0.10", "标准版", m_publisher);
    const PublishedPackage newerOtherFiles =
        PublishFolder(v2, m_root.path() / "v2.zip", "1.0.10", "标准版", m_publisher);
    const PublishedPackage otherVariant =
        PublishFolder(m_v1, m_root.path() / "other.zip", "1.0.3", "完整版", m_publisher);
    const std::string folder = RecordFolderOf(m_game.string());
    const std::string manifest = folder + kRecordManifestName, signature = folder + kRecordSignatureName;
    const struct {
        const char* name;
        const PublishedPackage* planted;  // as the ".new" pair
        bool mainPair;                    // the main pair stays
        bool plantedSignature;            // false: the ".new" manifest beside the main signature
        InstalledVersion verdict;         // against the version saved (1.0.3)
    } cases[] = {
        {"a newer pair beside the record", &newerSameFiles, true, true, InstalledVersion::Same},
        {"another variant's pair beside the record", &otherVariant, true, true, InstalledVersion::Same},
        {"a newer pair whose files are not there", &newerOtherFiles, false, true,
         InstalledVersion::Untrusted},
        {"a save cut short before its renames", &m_package, false, true, InstalledVersion::Same},
        {"a newer save cut short before its renames", &newerSameFiles, false, true, InstalledVersion::Newer},
        {"a save cut short after the signature's rename", &newerSameFiles, false, false,
         InstalledVersion::Newer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string err;
        ASSERT_TRUE(SaveInstallRecord(m_game.string(), *m_package.verified, err)) << err;
        WriteFile(manifest + ".new", c.planted->xml);
        if (c.plantedSignature)
            WriteFile(signature + ".new", c.planted->signature);
        else
            WriteFile(signature, c.planted->signature);
        if (!c.mainPair && c.plantedSignature)
            fs::remove(signature);
        if (!c.mainPair)
            fs::remove(manifest);
        const InstalledGame found = FindInstalledGame(m_game.string(), *m_package.verified);
        EXPECT_EQ(found.verdict, c.verdict) << found.detail;
        fs::remove(manifest + ".new");
        fs::remove(signature + ".new");
    }
}

// An entry this disk cannot take (something in the way of its temporary
// file) is told with its name and the system's words, and is not blamed on
// the mirrors: the range is not fetched again.
TEST_F(Repair, AnEntryTheDiskCannotTakeIsNamedWithItsCause)
{
    Damage(m_game / "data" / "small.txt", "change a byte");
    const StoredEntry* small = nullptr;
    for (const StoredEntry& entry : m_package.manifest.entries)
        if (entry.name == "data/small.txt")
            small = &entry;
    ASSERT_NE(small, nullptr);
    const fs::path inTheWay = TemporaryPathOf(InstallPathsOf(m_game.string()), *small);
    fs::create_directories(inTheWay / "held");
    RepairOutcome outcome;
    Run(m_package, &outcome);
    EXPECT_FALSE(outcome.done);
    EXPECT_TRUE(outcome.localFailure) << outcome.reason;
    EXPECT_EQ(outcome.failedEntry, "data/small.txt");
    EXPECT_NE(outcome.reason.find("data/small.txt"), std::string::npos) << outcome.reason;
    EXPECT_NE(outcome.reason.find("cannot create"), std::string::npos) << outcome.reason;
    EXPECT_EQ(m_mirror.refetched, 0) << "the mirrors' bytes were right";
    EXPECT_TRUE(fs::is_directory(inTheWay / "held"));
}

// Something of the player's in an entry's place, of another kind than the
// entry (a folder where a file goes, a file where a folder goes), is left as
// it is and named; every other file is still repaired, no temporary stays,
// and the next run meets the same thing and says the same.
TEST_F(Repair, WhatThePlayerPutInAnEntrysPlaceIsNamedAndTheRestIsRepaired)
{
    const struct {
        const char* what;
        const char* place;
        bool folder;  // a folder is put there, else a file
        size_t blocked;
    } cases[] = {
        {"a folder where a file goes", "data/small.txt", true, 1},
        {"a file where a folder goes", "docs", false, 3},  // the folder and its two files
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(m_game);
        fs::copy(m_v1, m_game, fs::copy_options::recursive);
        std::string err;
        ASSERT_TRUE(SaveInstallRecord(m_game.string(), *m_package.verified, err)) << err;
        Damage(m_game / "data" / "blob.bin", "truncate");
        fs::remove_all(m_game / c.place);
        if (c.folder) {
            fs::create_directories(m_game / c.place);
            WriteFile(m_game / c.place / "held.txt", "the player's");
        }
        if (!c.folder)
            WriteFile(m_game / c.place, "the player's");

        for (int run = 0; run < 2; ++run) {
            RepairOutcome outcome;
            m_mirror.fetchedBytes = 0;
            const RepairPlan plan = Run(m_package, &outcome);
            EXPECT_TRUE(outcome.done) << outcome.reason;
            EXPECT_EQ(outcome.blocked, c.blocked);
            EXPECT_EQ(outcome.firstBlocker, c.place);
            EXPECT_EQ(outcome.folderInTheWay, c.folder);
            // Only what has room is fetched: the blob (run 0), nothing after.
            uint64_t fetchable = 0;
            for (size_t i : plan.fetch) {
                const StoredEntry& e = m_package.manifest.entries[i];
                if (e.name == "data/blob.bin")
                    fetchable += EntryRange(m_package.manifest, i).second -
                                 EntryRange(m_package.manifest, i).first + 1;
            }
            EXPECT_EQ(m_mirror.fetchedBytes, fetchable);
            EXPECT_TRUE(ReadFile(m_game / "data" / "blob.bin") == ReadFile(m_v1 / "data" / "blob.bin"));
            EXPECT_EQ(ReadFile(c.folder ? m_game / c.place / "held.txt" : m_game / c.place), "the player's");
            EXPECT_TRUE(TemporariesIn(m_game).empty());
            EXPECT_FALSE(fs::exists(RepairDownloadPath(m_game.string())));
        }
    }
}

// A sanitizer's own address space is far larger than the program's: no cap on it,
// and no bound on how much its memory grows.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVANE_MEMORY_CAP 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ORVANE_MEMORY_CAP 0
#endif
#endif
#ifndef ORVANE_MEMORY_CAP
#define ORVANE_MEMORY_CAP 1
#endif

// A record far larger than any manifest (sparse: it costs no disk) is refused
// without being read, and one that never ends (a link to a device that gives
// bytes for ever) is read no further than the limit. Each look runs in a child
// process whose memory is capped, so that a reader taking the whole file fails
// there instead of taking the machine's memory; its peak memory is measured too.
TEST_F(Repair, AHugeRecordIsRefusedUnread)
{
    const fs::path record = RecordFolderOf(m_game.string()) + kRecordManifestName;
    const struct {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        {"a sparse file of 1 GiB",
         [&] {
             WriteFile(record, m_package.xml);
             fs::resize_file(record, uint64_t{1} << 30);
         }},
        {"a file that never ends", [&] { fs::create_symlink("/dev/zero", record); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(record);
        c.make();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (ORVANE_MEMORY_CAP) {
                long pages = 0;
                std::ifstream("/proc/self/statm") >> pages;
                const rlim_t cap = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (rlim_t{512} << 20);
                const rlimit limit{cap, cap};
                setrlimit(RLIMIT_AS, &limit);
            }
            rusage before{}, after{};
            getrusage(RUSAGE_SELF, &before);
            const InstalledGame found = FindInstalledGame(m_game.string(), *m_package.verified);
            getrusage(RUSAGE_SELF, &after);
            const long grewKiB = after.ru_maxrss - before.ru_maxrss;
            // A sanitizer's shadow memory grows with every byte the program
            // touches: the growth is judged without one only.
            const bool small = !ORVANE_MEMORY_CAP || grewKiB < (128 << 10);
            _exit(found.verdict == InstalledVersion::Untrusted && small ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    }
}

TEST(PlayerFiles, PatternsMatchWithinOrAcrossFolders)
{
    const struct {
        const char* pattern;
        const char* name;
        bool matches;
    } cases[] = {
        {"config/*.ini", "config/game.ini", true},
        {"config/*.ini", "config/sub/game.ini", false},
        {"config/*.ini", "config/game.ini.bak", false},
        {"*.cfg", "a.cfg", true},
        {"*.cfg", "dir/a.cfg", false},
        {"saves/**", "saves/1/slot.sav", true},
        {"**/*.ini", "a/b/c.ini", true},
        {"user?.dat", "user1.dat", true},
        {"user?.dat", "user/.dat", false},
        {"config/game.ini", "config/game.ini", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchesPlayerFilePattern(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
}

TEST(PlayerFiles, TheManifestCarriesThemAndRefusesUnusableOnes)
{
    Manifest m = ManifestOf("archive bytes", "1.0.3", "标准版", 65536, {"http://127.0.0.1/a.zip"});
    m.playerFiles = {"config/*.ini", "saves/**"};
    Manifest read;
    std::string err;
    ASSERT_TRUE(ParseManifest(ManifestXml(m), read, err)) << err;
    EXPECT_EQ(read.playerFiles, m.playerFiles);
    m.playerFiles.clear();
    ASSERT_TRUE(ParseManifest(ManifestXml(m), read = Manifest(), err)) << err;
    EXPECT_TRUE(read.playerFiles.empty()) << "a manifest without patterns reads as before";
    for (const char* bad : {"", "/etc/*.conf", "../*.ini", "config/../x", "a\\\\b", "a//b"}) {
        m.playerFiles = {bad};
        EXPECT_FALSE(ParseManifest(ManifestXml(m), read = Manifest(), err)) << bad;
        EXPECT_NE(PlayerFilePatternProblem(bad), "") << bad;
    }
    EXPECT_NE(PlayerFilePatternProblem("a\tb"), "");
}

}  // namespace
