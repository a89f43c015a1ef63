/*
 * Finds the program's path and the user's folders from /proc, the environment, user-dirs.dirs and
 * the password database. The desktop and download getters share ReadUserDir and fall back to a
 * fixed name under Home. The install folder goes through ExpandUserPath, which can also ask the
 * password database. Nothing is cached, so a changed environment or file shows at the next call.
 */
#include "Paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

std::string GetModuleFileNameA()
{
    std::vector<char> buffer(4096);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return std::string();
        // readlink adds no terminating zero and does not report a cut path. A completely filled
        // buffer is therefore taken as possibly cut and the read repeated with double the size,
        // 4096 and then 8192.
        if (static_cast<size_t>(n) < buffer.size())
            return std::string(buffer.data(), static_cast<size_t>(n));
        buffer.resize(buffer.size() * 2);
    }
}

void PathRemoveExtensionA(std::string& path)
{
    size_t nameStart = path.find_last_of("/\\");
    nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
    // A dot before the name belongs to a folder: in "/opt/v1.2/game" the name starts at 10 and the
    // last dot is at 7, so nothing is removed. "game.tar.gz" loses only ".gz".
    size_t dot = path.rfind('.');
    if (dot != std::string::npos && dot >= nameStart)
        path.erase(dot);
}

namespace {

// Unset and empty HOME look alike to callers; ExpandUserPath is the one that then turns to the
// password database.
std::string Home()
{
    const char* home = std::getenv("HOME");
    return home ? home : "";
}

// The home folder of a user from the password database, or "" when unknown.
std::string HomeOfUser(const char* name)
{
    // The strings of the entry point into this buffer, so the folder is returned as a copy.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    int rc = name ? getpwnam_r(name, &entry, buffer.data(), buffer.size(), &found)
                  : getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    // An unknown user is not an error for these calls: rc is 0 and found stays null.
    if (rc != 0 || !found || !found->pw_dir)
        return std::string();
    return found->pw_dir;
}

// Reads XDG_<NAME>_DIR from user-dirs.dirs. Lines have the form XDG_NAME_DIR="$HOME/Path"
// or XDG_NAME_DIR="/absolute/path"; a value of "$HOME/" alone means the home folder.
std::string ReadUserDir(const std::string& name)
{
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    std::string config = configHome && *configHome ? configHome : Home() + "/.config";
    // A file that cannot be opened ends the loop at once and gives "", which sends the callers to
    // their fallback.
    std::ifstream in(config + "/user-dirs.dirs");
    std::string wanted = "XDG_" + name + "_DIR";
    std::string line;
    std::string result;
    while (std::getline(in, line)) {
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#')
            continue;
        if (line.compare(start, wanted.size(), wanted) != 0)
            continue;
        size_t eq = start + wanted.size();
        // The '=' must follow directly, so a longer name that merely begins with the wanted one
        // does not match.
        if (eq >= line.size() || line[eq] != '=')
            continue;
        std::string value = line.substr(eq + 1);
        // The value is double-quoted; inside, a backslash escapes the next character.
        if (value.size() < 2 || value.front() != '"')
            continue;
        std::string unquoted;
        bool closed = false;
        for (size_t i = 1; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size()) {
                unquoted += value[++i];
            } else if (value[i] == '"') {
                closed = true;
                break;
            } else {
                unquoted += value[i];
            }
        }
        if (!closed)
            continue;
        // The character after $HOME is checked so that "$HOMEX/a" is not expanded; it fails the
        // next test and the line is skipped. With HOME=/home/u, "$HOME/Pictures/" becomes
        // "/home/u/Pictures/" and loses its last slash below.
        if (unquoted.compare(0, 5, "$HOME") == 0 && (unquoted.size() == 5 || unquoted[5] == '/'))
            unquoted = Home() + unquoted.substr(5);
        else if (unquoted.empty() || unquoted[0] != '/')
            continue;
        // Stops at one character so that the root folder "/" survives.
        while (unquoted.size() > 1 && unquoted.back() == '/')
            unquoted.pop_back();
        result = unquoted;  // the last definition counts, as when the file is sourced
    }
    return result;
}

}  // namespace

std::string GetDesktopFolder()
{
    std::string dir = ReadUserDir("DESKTOP");
    return dir.empty() ? Home() + "/Desktop" : dir;
}

std::string GetDownloadFolder()
{
    std::string dir = ReadUserDir("DOWNLOAD");
    return dir.empty() ? Home() + "/Downloads" : dir;
}

std::string GetDefaultInstallFolder()
{
    std::string home = ExpandUserPath("~");
    // An unchanged "~" means that no home folder was found; kept, it would name a folder called
    // "~" in the working folder.
    if (home == "~")
        home.clear();
    return home + "/Games/Orvane";
}

std::string ExpandUserPath(const std::string& path)
{
    if (path.empty() || path[0] != '~')
        return path;
    size_t slash = path.find('/');
    // For "~name/x" the slash is at 5 and the four characters "name" are taken; for "~/x" the text
    // is empty and means the current user.
    std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    std::string home;
    if (user.empty()) {
        home = Home();
        if (home.empty())
            home = HomeOfUser(nullptr);
    } else {
        home = HomeOfUser(user.c_str());
    }
    if (home.empty())
        return path;
    // "/" as a home folder would otherwise give "//x".
    if (home.size() > 1 && home.back() == '/')
        home.pop_back();
    // With "/" as home, "~/x" must give "/x", so the home part is dropped; a bare "~" still gives
    // "/".
    if (home == "/" && slash != std::string::npos)
        home.clear();
    return home + (slash == std::string::npos ? std::string() : path.substr(slash));
}

bool IsFullPath(const std::string& path)
{
    return !path.empty() && path[0] == '/';
}

bool IsWritableFolder(const std::string& dir)
{
    struct stat st;
    // stat follows symbolic links, so a link to a folder counts. euidaccess judges by the
    // effective user, as creating a file does, where plain access would use the real one.
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && euidaccess(dir.c_str(), W_OK | X_OK) == 0;
}
