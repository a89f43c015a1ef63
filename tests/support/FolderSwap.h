// A folder swapped for a link to another folder and back, over and over, on a
// thread of its own, while the code under test works in it: each swap is one
// atomic exchange of the two names (Linux's RENAME_EXCHANGE), so at every
// moment the name is either the folder or the link, never missing.
// Which operation meets which is left to the race; a test asserts what must
// hold whichever wins (nothing made or removed where the link leads).
#pragma once

#include <fcntl.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "Files.h"

class FolderSwap
{
public:
    // Swaps `folder` with a link to `target` once `folder` exists.
    FolderSwap(const std::filesystem::path& folder, const std::filesystem::path& target)
        : m_folder(folder), m_link(folder.string() + ".link")
    {
        std::filesystem::create_directory_symlink(target, m_link);
        m_thread = std::thread([this] { Swap(); });
    }
    ~FolderSwap() { Stop(); }

    // Ends the swaps, with the folder back under its name and the link gone.
    void Stop()
    {
        if (!m_thread.joinable())
            return;
        m_stop = true;
        m_thread.join();
        std::error_code ec;
        if (std::filesystem::is_symlink(std::filesystem::symlink_status(m_folder, ec)))
            Exchange();
        std::filesystem::remove(m_link, ec);
    }
    unsigned Swaps() const { return m_swaps; }

private:
    bool Exchange()
    {
        return renameat2(AT_FDCWD, m_folder.c_str(), AT_FDCWD, m_link.c_str(), RENAME_EXCHANGE) == 0;
    }
    void Swap()
    {
        while (!m_stop) {
            if (!Exchange()) {
                std::this_thread::yield();  // the folder is not made yet
                continue;
            }
            Exchange();
            ++m_swaps;
        }
    }

    const std::filesystem::path m_folder, m_link;
    std::atomic<bool> m_stop{false};
    std::atomic<unsigned> m_swaps{0};
    std::thread m_thread;
};

// Every file below `folder` with its bytes, to compare before and after.
inline std::map<std::string, std::string> FolderContents(const std::filesystem::path& folder)
{
    std::map<std::string, std::string> contents;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder))
        contents[std::filesystem::relative(item.path(), folder).generic_string()] =
            item.is_regular_file() ? ReadFile(item.path()) : std::string("<folder>");
    return contents;
}
