// File operations below an install folder that never leave it. The folder
// itself is opened once, following links (it is the player's choice and may
// be reached through one); below it nothing is followed: every operation
// walks from the folder's own handle one component at a time, each folder
// opened without following a link, and the final create, rename or remove
// is made relative to the handle of the folder it is in. A folder swapped
// for a link between a look and the operation then makes the operation
// fail, never move outside. Paths are given either relative to the folder
// ("bin/game.so") or as the folder's path as given to the constructor
// followed by one ("/games/orvane/bin/game.so"); anything else is refused.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "UnzipFiles.h"

class FolderWalk
{
public:
    explicit FolderWalk(const std::string& folder);
    ~FolderWalk();
    FolderWalk(const FolderWalk&) = delete;
    FolderWalk& operator=(const FolderWalk&) = delete;

    // Whether the folder could be opened; every operation fails otherwise.
    bool IsOpen() const;

    // As the unzip_files functions of the same names, below the folder.
    unzip_files::OutputFile CreateNewFile(const std::string& path, mode_t mode, bool* exists) const;
    bool MoveReplacing(const std::string& from, const std::string& to) const;
    // A file or link (never what a link leads to); false when it is still there.
    bool RemoveFile(const std::string& path) const;
    // A folder, only when empty.
    bool RemoveEmptyFolder(const std::string& path) const;
    unzip_files::OutputFile OpenRegularFile(const std::string& path, uint64_t* size) const;
    std::vector<std::string> ListFileNames(const std::string& folder) const;
    // Makes every missing folder of `path` (a trailing "/" or not): 0 when
    // the folder is there at the end, else an errno value (also left in
    // errno for unzip_files::LastFileError); a link on the way is refused.
    int MakeFolders(const std::string& path) const;

    // What is at the path, links not followed (a link on the way makes it Other).
    enum class Kind { Missing, File, Folder, Other };
    Kind KindOf(const std::string& path, uint64_t* size = nullptr) const;

private:
    // The path's components below the folder; false when it is not below it.
    bool Components(const std::string& path, std::vector<std::string>& parts) const;

    // Linux: the descriptor of the folder holding the path's last component,
    // which *leaf gets; -1 with errno set when the walk is refused.
    intptr_t OpenParentOf(const std::string& path, std::string* leaf) const;

    std::string m_base;  // the folder's path, "/" separated, ending with "/"
    intptr_t m_handle;   // the folder's descriptor (Linux); unused on Windows
};
