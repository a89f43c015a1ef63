/*
 * Writes the data to a temporary file beside the target, flushes it to disk and only then renames
 * it over the target.
 */
#include "AtomicFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

bool WriteFileAtomically(const std::string& path, const std::string& data, mode_t mode)
{
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // rename() cannot cross file systems, hence the same directory: "a/b.txt" gives
    // "a/.b.txt.XXXXXX", whose X's mkostemp replaces.
    std::string pattern = dir + "." + name + ".XXXXXX";
    std::vector<char> temp(pattern.begin(), pattern.end());
    temp.push_back('\0');
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = fchmod(fd, mode) == 0;
    size_t done = 0;
    while (ok && done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<size_t>(n);
    }
    ok = ok && fsync(fd) == 0;
    // close() comes first in the expression so that it runs even after an earlier failure.
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temp.data(), path.c_str()) == 0;
    if (!ok)
        unlink(temp.data());
    return ok;
}
