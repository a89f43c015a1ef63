/*
 * Creates single folders with mkdir, ignoring failures, and tests existence with stat.
 */
#include <sys/stat.h>

#include "FileSystem.h"

void MakeOneFolder(const std::string& path)
{
    mkdir(path.c_str(), 0777);
}

bool FileExists(const std::string& path)
{
    struct stat info;
    return !path.empty() && stat(path.c_str(), &info) == 0;
}
