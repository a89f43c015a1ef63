/* The demo client's start program for Windows: stands in for the real game's
 * StartOrvane.exe. It appends "game started in <working folder>" to
 * game-started.txt in its working folder, which is how the demo walk and the
 * tests see that the installer started it where it should, and shows a small
 * window for half a minute. */

#include <windows.h>

#include <stdio.h>
#include <string.h>

static const wchar_t kTitle[] = L"Orvane";
static wchar_t g_line[MAX_PATH + 64];

/* The record is UTF-8, like everything the installer writes, so that a
 * Chinese install folder reads the same on every system code page. */
static void AppendRecord(const wchar_t* line)
{
    char utf8[4 * (MAX_PATH + 64)];
    int n = WideCharToMultiByte(CP_UTF8, 0, line, -1, utf8, sizeof utf8, NULL, NULL);
    if (n <= 0)
        return;
    FILE* f = _wfopen(L"game-started.txt", L"ab");
    if (!f)
        return;
    SYSTEMTIME t;
    GetLocalTime(&t);
    fprintf(f, "%04u-%02u-%02u %02u:%02u:%02u %s \r\n", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
            t.wSecond, utf8);
    fclose(f);
}

static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT r;
        GetClientRect(hwnd, &r);
        SetBkMode(dc, TRANSPARENT);
        SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
        r.top += 24;
        DrawTextW(dc, L"Orvane demo client is running.", -1, &r, DT_CENTER | DT_TOP | DT_SINGLELINE);
        r.top += 24;
        DrawTextW(dc, g_line, -1, &r, DT_CENTER | DT_TOP | DT_WORDBREAK);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_TIMER:
        DestroyWindow(hwnd);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE prev, LPSTR cmdLine, int show)
{
    wchar_t cwd[MAX_PATH];
    DWORD n = GetCurrentDirectoryW(MAX_PATH, cwd);
    if (n == 0 || n >= MAX_PATH)
        wcscpy(cwd, L"?");
    _snwprintf(g_line, sizeof g_line / sizeof g_line[0] - 1, L"game started in %ls", cwd);
    AppendRecord(g_line);

    WNDCLASSW wc = {0};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursor(NULL, IDC_ARROW);
    wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    wc.lpszClassName = L"OrvaneDemoClient";
    if (!RegisterClassW(&wc))
        return 1;
    // In the middle of the screen, where the installer was.
    const int width = 420, height = 140;
    HWND hwnd = CreateWindowW(wc.lpszClassName, kTitle, WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU,
                              (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
                              (GetSystemMetrics(SM_CYSCREEN) - height) / 2, width, height, NULL, NULL,
                              instance, NULL);
    if (!hwnd)
        return 1;
    ShowWindow(hwnd, show);
    UpdateWindow(hwnd);
    SetTimer(hwnd, 1, 30 * 1000, NULL);
    MSG msg;
    while (GetMessageW(&msg, NULL, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
