#include <sys/stat.h>

#include "FileSystem.h"

void MakeOneFolder(const std::string& path)
{
    mkdir(path.c_str(), 0777);
}

bool MakeInstallFolder(const std::string& path)
{
    // A home folder is the user's own; elsewhere the folder takes the rights
    // the user's umask gives, as every other program's does.
    MakeDirs(path + "/");
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool FileExists(const std::string& path)
{
    struct stat info;
    return !path.empty() && stat(path.c_str(), &info) == 0;
}
