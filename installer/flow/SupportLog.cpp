/*
 * Writes one shared log for the installer and the download engine, and names, finds and prunes
 * such files in a per-user folder. OpenSupportLog puts the file into the slot, then points the
 * engine's hook at SupportLogEngineLine; both sources meet in WriteLine, which scrubs addresses
 * and writes a stamped line under the slot's lock. CloseSupportLog undoes this in reverse order. A
 * null file means no log is open, so lines logged before opening or after closing are dropped.
 */
#include "SupportLog.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "EngineCommon.h"
#include "FileSystem.h"
#include "Paths.h"
#include "PlayerText.h"
#include "SupportUtils.h"

namespace fs = std::filesystem;

namespace {

const char kLogSuffix[] = ".log";

// The engine's threads are detached and may log while the program ends: the
// lock and the file's slot are never destroyed.
struct LogSlot {
    std::mutex lock;
    std::FILE* file = nullptr;
    std::string path;
};
LogSlot& Slot()
{
    static LogSlot* slot = new LogSlot;
    return *slot;
}

std::string Getenv(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// "YYYYMMDD-HHMMSS.log", or "YYYYMMDD-HHMMSS-N.log" for a second run in
// the same second: the names this unit gives, and no others.
bool IsLogName(const std::string& name)
{
    auto digits = [&name](size_t from, size_t count) {
        if (from + count > name.size())
            return false;
        for (size_t i = from; i < from + count; ++i)
            if (!std::isdigit(static_cast<unsigned char>(name[i])))
                return false;
        return true;
    };
    if (!digits(0, 8) || name.size() < 19 || name[8] != '-' || !digits(9, 6))
        return false;
    std::string rest = name.substr(15);
    if (rest.size() > 1 && rest[0] == '-') {
        size_t end = rest.find('.');
        if (end == std::string::npos || end < 2)
            return false;
        for (size_t i = 1; i < end; ++i)
            if (!std::isdigit(static_cast<unsigned char>(rest[i])))
                return false;
        rest = rest.substr(end);
    }
    return rest == kLogSuffix;
}

// Deletes the oldest logs of the folder so that `keep` remain. The names
// begin with the start time, so their order is the order of the runs.
void PruneLogs(const std::string& folder, int keep)
{
    std::error_code ec;
    std::vector<fs::path> logs;
    // Errors go to ec instead of being thrown: a folder that cannot be opened ends the loop at
    // once and nothing is deleted.
    for (fs::directory_iterator it(fs::u8path(folder), ec), end; !ec && it != end; it.increment(ec)) {
        if (IsLogName(it->path().filename().u8string()) && it->is_regular_file(ec))
            logs.push_back(it->path());
    }
    std::sort(logs.begin(), logs.end());
    // Adding keep to i, rather than subtracting it from the size, avoids unsigned wraparound when
    // there are fewer logs than keep. With 7 logs and keep 4, indexes 0 to 2 go.
    for (size_t i = 0; i + keep < logs.size(); ++i)
        fs::remove(logs[i], ec);
}

// Opens for appending; on POSIX readable by the owner only (paths and the
// player's folders are in it). With `fresh`, only a file that does not exist yet.
std::FILE* OpenLogFile(const std::string& path, bool fresh)
{
#ifdef _WIN32
    if (fresh && FileExists(path)) {
        // OpenSupportLog reads errno to tell a taken name from other failures.
        errno = EEXIST;
        return nullptr;
    }
    return std::fopen(path.c_str(), "ab");
#else
    // O_EXCL makes the test and the creation one step, so two runs starting in the same second
    // cannot share a new file. O_CLOEXEC keeps the descriptor out of programs executed later.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (fresh ? O_EXCL : 0), 0600);
    if (fd < 0)
        return nullptr;
    std::FILE* file = fdopen(fd, "ab");
    if (!file)
        close(fd);
    return file;
#endif
}

void WriteLine(const char* source, const std::string& text)
{
    std::string line = ScrubAddresses(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    LogSlot& slot = Slot();
    std::lock_guard<std::mutex> guard(slot.lock);
    if (!slot.file)
        return;
    std::fprintf(slot.file, "%s %s: %s\n", LocalTimeText("%Y-%m-%d %H:%M:%S", true).c_str(), source,
                 line.c_str());
    // A crash must not take the last lines with it.
    std::fflush(slot.file);
}

}  // namespace

std::string SupportLogFolder()
{
#ifdef _WIN32
    std::string base = Getenv("LOCALAPPDATA");
    if (base.empty()) {
        const std::string profile = Getenv("USERPROFILE");
        if (profile.empty())
            return std::string();
        base = profile + "\\AppData\\Local";
    }
    return base + "\\Orvane\\logs";
#else
    std::string state = Getenv("XDG_STATE_HOME");
    if (state.empty() || state[0] != '/') {
        const std::string home = ExpandUserPath("~");
        if (home.empty() || home[0] != '/')
            return std::string();
        state = home + "/.local/state";
    }
    return state + "/orvane";
#endif
}

std::string OpenSupportLog(const std::string& chosenPath)
{
    // Opening twice would otherwise lose the first handle. If the new open fails, no log is left
    // open.
    CloseSupportLog();
    std::string path = chosenPath;
    std::FILE* file = nullptr;
    if (path.empty()) {
        const std::string folder = SupportLogFolder();
        if (folder.empty())
            return std::string();
        MakeDirs(folder + kPathSeparator);
        // Pruned before the new file exists, so it cannot be among those deleted: 4 stay and the
        // new one makes 5.
        PruneLogs(folder, kSupportLogsKept - 1);
        const std::string stamp = LocalTimeText("%Y%m%d-%H%M%S");
        // Only a taken name leads to the next suffix, "-2" up to "-99"; other errors, such as a
        // missing folder, would repeat for each name.
        for (int run = 1; !file && run < 100; ++run) {
            path = folder + kPathSeparator + stamp + (run > 1 ? "-" + std::to_string(run) : "") + kLogSuffix;
            file = OpenLogFile(path, true);
            if (!file && errno != EEXIST)
                break;
        }
    } else {
        file = OpenLogFile(path, false);
    }
    if (!file)
        return std::string();
    {
        LogSlot& slot = Slot();
        std::lock_guard<std::mutex> guard(slot.lock);
        slot.file = file;
        slot.path = path;
    }
    // Set last, so that the engine's first line finds the file in place.
    DownloadLogHook = SupportLogEngineLine;
    return path;
}

void CloseSupportLog()
{
    // The hook goes first, so no new engine lines come in. A thread already past it either writes
    // before the close or finds a null file under the lock.
    DownloadLogHook = nullptr;
    LogSlot& slot = Slot();
    std::lock_guard<std::mutex> guard(slot.lock);
    if (slot.file)
        std::fclose(slot.file);
    slot.file = nullptr;
    slot.path.clear();
}

std::string SupportLogPath()
{
    LogSlot& slot = Slot();
    std::lock_guard<std::mutex> guard(slot.lock);
    return slot.path;
}

void SupportLog(const char* format, ...)
{
    // vsnprintf cuts a longer message at 4095 bytes and still terminates it.
    char text[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    WriteLine("installer", text);
}

void SupportLogEngineLine(const char* line)
{
    if (line)
        WriteLine("engine", line);
}

std::string ScrubAddresses(const std::string& text)
{
    std::string out;
    size_t done = 0;
    for (size_t mark = text.find("://"); mark != std::string::npos; mark = text.find("://", mark + 3)) {
        size_t start = mark;
        // Walks back over the scheme's characters, but not past done: that text is already in out.
        while (start > done && (std::isalnum(static_cast<unsigned char>(text[start - 1])) ||
                                std::strchr("+.-", text[start - 1])))
            --start;
        if (start == mark)
            continue;
        // The address runs to a blank, quote or angle bracket, so a second "://" inside its query
        // belongs to it.
        size_t end = mark + 3;
        while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) &&
               !std::strchr("\"'<>", text[end]))
            ++end;
        // Punctuation after an address ("(see http://h/a?x=1)") is the
        // sentence's, not the address's: it stays when the query goes.
        size_t tail = end;
        while (tail > mark + 3 && std::strchr(")]},.;:", text[tail - 1]))
            --tail;
        out += text.substr(done, start - done);
        out += ShownUrl(text.substr(start, tail - start)) + text.substr(tail, end - tail);
        done = end;
        // The loop searches again from mark + 3, which is then end, just after this address.
        mark = end > 3 ? end - 3 : end;
    }
    return out + text.substr(done);
}

std::string ShownLogPath()
{
    const std::string path = SupportLogPath();
#ifdef _WIN32
    const std::string base = Getenv("LOCALAPPDATA");
    const char* name = "%LOCALAPPDATA%";
#else
    const std::string base = ExpandUserPath("~");
    const char* name = "~";
#endif
    const size_t n = base.size();
    // The character after the prefix must be a separator: with home "/home/a", "/home/ab/x.log"
    // stays whole and "/home/a/x.log" becomes "~/x.log". The test n > 1 leaves out an empty base
    // and "/".
    if (n > 1 && path.size() > n && path.compare(0, n, base) == 0 && std::strchr(kPathSeparators, path[n]))
        return name + path.substr(n);
    return path;
}

std::string WithLogNote(const std::string& text)
{
    const std::string shown = ShownLogPath();
    if (shown.empty())
        return text;
    return PlayerText(TextId::WithLogNote, {text, shown});
}
