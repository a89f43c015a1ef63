/* A start program for the Windows tests of the quiet install: appends
 * "started in <working folder>" to started.txt in its working folder and
 * ends at once. */
#include <windows.h>

#include <stdio.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show)
{
    (void)instance;
    (void)previous;
    (void)commandLine;
    (void)show;
    wchar_t folder[MAX_PATH];
    char utf8[4 * MAX_PATH];
    if (!GetCurrentDirectoryW(MAX_PATH, folder) ||
        WideCharToMultiByte(CP_UTF8, 0, folder, -1, utf8, sizeof utf8, NULL, NULL) <= 0)
        return 1;
    FILE* f = _wfopen(L"started.txt", L"ab");
    if (!f)
        return 1;
    fprintf(f, "started in %s\n", utf8);
    fclose(f);
    return 0;
}
