#include "FileSystem.h"

// Creates one directory; an existing one is no failure of interest here.
// FileSystemPosix.cpp and FileSystemWin32.cpp hold it.
void MakeOneFolder(const std::string& path);

int MakeDirs(const std::string& path)
{
    // Every prefix ending before a separator is a directory to create. The
    // system's own limit (ENAMETOOLONG) stops prefixes that are too long;
    // cutting them short here would create directories under wrong names.
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '/' && path[i] != '\\')
            continue;
        if (i == 0)
            continue;  // the file system root exists
        MakeOneFolder(path.substr(0, i));
    }
    return 1;
}
