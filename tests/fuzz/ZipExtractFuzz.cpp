// libFuzzer target for the extraction's reading of an archive: local headers,
// zip64 extra fields, the central directory, entry names and the Unicode path
// field. The bytes become an archive file; it is extracted into a fresh folder
// that holds a link out of it, beside a folder that must stay empty. Built and
// run by scripts/fuzz.sh.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <unistd.h>

#include "FuzzCheck.h"
#include "UnzipWorker.h"

namespace fs = std::filesystem;

namespace {

// What the target says the disk can take: an archive declaring more is refused
// before anything is written, which keeps every run small and fast.
constexpr uint64_t kFreeBytes = 8u << 20;

const fs::path& WorkFolder()
{
    static const fs::path folder = [] {
        std::string pattern = (fs::temp_directory_path() / "orvane-zip-extract-XXXXXX").string();
        FUZZ_CHECK(mkdtemp(&pattern[0]) != nullptr);
        return fs::path(pattern);
    }();
    return folder;
}

bool IsTemporaryName(const std::string& name)
{
    return name.compare(0, 8, ".orvane-") == 0 && name.size() > 13 &&
           name.compare(name.size() - 5, 5, ".part") == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fs::path& work = WorkFolder();
    const fs::path archive = work / "package.zip", target = work / "game", outside = work / "outside";
    std::error_code ec;
    fs::remove_all(target, ec);
    fs::remove_all(outside, ec);
    fs::create_directory(target);
    fs::create_directory(outside);
    // A link of the player's out of the install folder: entries below it are
    // never written through it.
    fs::create_directory_symlink(outside, target / "link");
    {
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        FUZZ_CHECK(out.good());
    }

    auto state = std::make_shared<UnzipState>();
    state->archivePath = archive.string();
    state->targetDir = target.string() + "/";
    state->freeSpace = [](const char*, uint64_t* bytes) {
        *bytes = kFreeBytes;
        return true;
    };
    std::vector<std::pair<uintptr_t, intptr_t>> errors;
    state->notifyIsWindow = [] { return true; };
    state->notifyPost = [&errors](uintptr_t wParam, intptr_t lParam) {
        if (wParam == kUnzipErrorWParam)
            errors.emplace_back(wParam, lParam);
    };
    UnzipThread(state);

    // Success, or exactly one error of a known code that ends the run. In a
    // fresh folder with room to spare, no archive is a lack of space: a write
    // that fails there is the archive's fault and must be reported as one.
    if (errors.empty()) {
        FUZZ_CHECK(state->finished);
    } else {
        FUZZ_CHECK(errors.size() == 1 && !state->finished);
        const intptr_t code = errors.front().second;
        FUZZ_CHECK(code >= UnzipOpenArchiveFailed && code <= UnzipEntryNameRefused);
        FUZZ_CHECK(code != UnzipWriteFailed);
        FUZZ_CHECK(code != UnzipEntryNameRefused || !state->GetFailedEntry().empty());
        if (code == UnzipNotEnoughSpace)
            FUZZ_CHECK(state->totalBytes > kFreeBytes);
    }
    FUZZ_CHECK(state->doneBytes <= state->totalBytes || state->totalBytes == UINT64_MAX);

    // Nothing outside the folder; inside it, plain files and folders only (the
    // player's link may have been replaced by an entry, never followed), and no
    // temporary file left behind.
    FUZZ_CHECK(fs::is_empty(outside));
    for (auto it = fs::recursive_directory_iterator(target); it != fs::recursive_directory_iterator(); ++it) {
        const fs::file_status status = it->symlink_status();
        const std::string name = it->path().filename().string();
        if (fs::is_symlink(status)) {
            FUZZ_CHECK(it->path() == target / "link");
            continue;
        }
        FUZZ_CHECK(fs::is_regular_file(status) || fs::is_directory(status));
        FUZZ_CHECK(!IsTemporaryName(name));
    }
    for (const auto& item : fs::directory_iterator(work)) {
        const std::string name = item.path().filename().string();
        FUZZ_CHECK(name == "package.zip" || name == "game" || name == "outside");
    }
    fs::remove_all(target, ec);
    return 0;
}
