/*
 * Converts paths to wide text before asking Windows; one that converts to nothing creates no
 * folder and never exists.
 */
#include <windows.h>

#include "FileSystem.h"
#include "WideText.h"

void MakeOneFolder(const std::string& path)
{
    std::wstring wide = WideFromUtf8(path);
    if (!wide.empty())
        CreateDirectoryW(wide.c_str(), nullptr);
}

bool FileExists(const std::string& path)
{
    std::wstring wide = WideFromUtf8(path);
    return !wide.empty() && GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}
