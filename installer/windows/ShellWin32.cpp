// The shell's Windows part: the program's entry, the shell window made from
// dialog template 900 with the outline picture as its per-pixel-alpha content,
// the XOR drag frame on the screen and the notification-area icon.

#include "Shell.h"

#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BrowserDirWnd.h"
#include "QuietInstall.h"
#include "Resources.h"
#include "ShellSystem.h"

namespace {

// Whether the notification area took the icon, and the tip it was last given:
// the icon as the desktop has it.
bool g_trayIconAdded = false;
char g_trayTipShown[TRAY_TIP_SIZE] = {};

void RememberTrayTip()
{
    std::memcpy(g_trayTipShown, g_nidTray.szTip, TRAY_TIP_SIZE);
    g_trayTipShown[TRAY_TIP_SIZE - 1] = 0;
}

// The shell window's taskbar button and its progress bar. The taskbar's
// object is made once the taskbar announces the button; without one (no
// taskbar, a shell without progress on its buttons) the button shows nothing
// and the program runs as before.
ITaskbarList3* g_taskbar = nullptr;
HWND g_taskbarButtonWnd = nullptr;
std::vector<std::string> g_taskbarCalls;

UINT TaskbarButtonCreatedMessage()
{
    static const UINT message = RegisterWindowMessageA("TaskbarButtonCreated");
    return message;
}

void RecordTaskbarCall(const std::string& call, HRESULT result)
{
    char text[16];
    std::snprintf(text, sizeof text, " %08lx", static_cast<unsigned long>(result));
    g_taskbarCalls.push_back(call + text);
}

void SetTaskbarState(TaskbarState state)
{
    struct {
        TBPFLAG flag;
        const char* name;
    } const states[] = {{TBPF_NOPROGRESS, "NOPROGRESS"},
                        {TBPF_NORMAL, "NORMAL"},
                        {TBPF_PAUSED, "PAUSED"},
                        {TBPF_ERROR, "ERROR"}};
    const auto& chosen = states[static_cast<int>(state)];
    RecordTaskbarCall(std::string("SetProgressState ") + chosen.name,
                      g_taskbar->SetProgressState(g_taskbarButtonWnd, chosen.flag));
}

void SetTaskbarValue(uint64_t done, uint64_t total)
{
    RecordTaskbarCall("SetProgressValue " + std::to_string(done) + "/" + std::to_string(total),
                      g_taskbar->SetProgressValue(g_taskbarButtonWnd, done, total));
}

// The taskbar (re)made the button: after start-up, and after the group comes
// back from the tray. The new button is given what the old one showed.
void OnTaskbarButtonCreated(HWND hWnd)
{
    g_taskbarButtonWnd = hWnd;
    if (!g_taskbar) {
        ITaskbarList3* taskbar = nullptr;
        HRESULT created = CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                           IID_ITaskbarList3, reinterpret_cast<void**>(&taskbar));
        RecordTaskbarCall("CoCreateInstance", created);
        if (FAILED(created) || !taskbar)
            return;
        HRESULT initialised = taskbar->HrInit();
        RecordTaskbarCall("HrInit", initialised);
        if (FAILED(initialised)) {
            taskbar->Release();
            return;
        }
        g_taskbar = taskbar;
    }
    const TaskbarProgress shown = TaskbarProgressShown();
    if (shown.state == TaskbarState::None)
        return;
    if (shown.total > 0)
        SetTaskbarValue(shown.done, shown.total);
    SetTaskbarState(shown.state);
}

void ReleaseTaskbar()
{
    if (g_taskbar)
        g_taskbar->Release();
    g_taskbar = nullptr;
}

// The outline at the scale of the screen the program opens on: the picture
// drawn at twice the resolution above a scale of 1.5 where the program has
// it, resampled only where the scale is neither 1 nor 2 (1.25, 1.75...).
ResourceBlock OutlineForScale(const ResourceBlock& outline, double scale, int* drawnAt)
{
    ResourceBlock sharp{nullptr, 0};
    if (scale > 1.5 && FindResourceBlock(IDR_OUTLINE_PNG_2X, RES_TYPE_PNG, &sharp)) {
        *drawnAt = 2;
        return sharp;
    }
    *drawnAt = 1;
    return outline;
}

Gdiplus::Bitmap* Resampled(Gdiplus::Bitmap* bitmap, double factor)
{
    const int width = static_cast<int>(bitmap->GetWidth()), height = static_cast<int>(bitmap->GetHeight());
    const int toWidth = static_cast<int>(width * factor + 0.5),
              toHeight = static_cast<int>(height * factor + 0.5);
    if (width <= 0 || height <= 0 || (toWidth == width && toHeight == height))
        return nullptr;
    auto* resampled = new Gdiplus::Bitmap(toWidth, toHeight, PixelFormat32bppPARGB);
    Gdiplus::Graphics graphics(resampled);
    graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
    graphics.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
    graphics.DrawImage(bitmap, 0, 0, toWidth, toHeight);
    return resampled;
}

typedef BOOL(WINAPI* UpdateLayeredWindowFunction)(HWND, HDC, POINT*, SIZE*, HDC, POINT*, COLORREF,
                                                  BLENDFUNCTION*, DWORD);

// A windowed program has no console of its own: the quiet install prints to
// the console of the program that started it (a command prompt, a script),
// and output the caller redirected (a file, a pipe) goes there as it is.
void UseParentConsole()
{
    const bool outGiven = GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) != FILE_TYPE_UNKNOWN;
    const bool errGiven = GetFileType(GetStdHandle(STD_ERROR_HANDLE)) != FILE_TYPE_UNKNOWN;
    if (outGiven && errGiven)
        return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    SetConsoleOutputCP(CP_UTF8);
    if (!outGiven)
        std::freopen("CONOUT$", "w", stdout);
    if (!errGiven)
        std::freopen("CONOUT$", "w", stderr);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int)
{
    const CommandLine line = ParseWindowsCommandLine(commandLine ? commandLine : "");
    if (line.silent || line.help || !line.error.empty())
        UseParentConsole();
    const int quiet = StartFromCommandLine(line);
    if (quiet >= 0)
        return quiet;

    CoInitialize(nullptr);
    CPaintManagerUI::SetInstance(instance);

    // The skin archive stays in the program image for the whole run: no copy.
    ResourceBlock skin{nullptr, 0};
    FindResourceBlock(IDR_SKIN_ZIP, RES_TYPE_ZIP, &skin);
    CPaintManagerUI::SetResourceZip(skin.data, static_cast<unsigned int>(skin.size));
    ResourceBlock skin2x{nullptr, 0};
    FindResourceBlock(IDR_SKIN_ZIP_2X, RES_TYPE_ZIP, &skin2x);
    CPaintManagerUI::SetResourceZip2x(skin2x.data, static_cast<unsigned int>(skin2x.size));
    CPaintManagerUI::SetResourceLanguageFolder(SkinLanguageFolder());

    ResourceBlock found{nullptr, 0};
    if (FindResourceBlock(IDR_OUTLINE_PNG, RES_TYPE_PNG, &found)) {
        Gdiplus::GdiplusStartupInput startup;  // version 1, no debug callback, nothing suppressed
        ULONG_PTR gdiplusToken = 0;
        Gdiplus::GdiplusStartup(&gdiplusToken, &startup, nullptr);
        // The program is DPI aware: the outline is as large as the monitor's
        // scale makes the stage windows over it.
        const double scale = GetDpiForSystem() / 96.0;
        int drawnAt = 1;
        const ResourceBlock outline = OutlineForScale(found, scale, &drawnAt);

        // GDI+ reads the picture from a stream; the stream's block must outlive the bitmap.
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, outline.size);
        IStream* stream = nullptr;
        if (void* bytes = block ? GlobalLock(block) : nullptr) {
            std::memcpy(bytes, outline.data, outline.size);
            GlobalUnlock(block);
            CreateStreamOnHGlobal(block, FALSE, &stream);
        }
        Gdiplus::Bitmap* bitmap = stream ? new Gdiplus::Bitmap(stream, TRUE) : nullptr;
        Gdiplus::Bitmap* scaled = bitmap ? Resampled(bitmap, scale / drawnAt) : nullptr;

        g_hShellWnd = CreateShellWindow(scaled ? scaled : bitmap);
        delete scaled;
        if (g_hShellWnd) {
            SetWindowTextA(g_hShellWnd, WindowTitle());
            ShowWindow(g_hShellWnd, SW_SHOWNORMAL);
        }

        delete bitmap;
        if (stream)
            stream->Release();
        if (block)
            GlobalFree(block);
        Gdiplus::GdiplusShutdown(gdiplusToken);
    } else {
        WriteLog("装载不规则背景图片失败");
    }

    RunStageWindows();
    ReleaseTaskbar();
    CoUninitialize();
    return 0;
}

HWND CreateShellWindow(ShellPicture* outline)
{
    if (!outline)
        return nullptr;
    ResourceBlock dialog{nullptr, 0};
    if (!FindResourceBlock(IDD_SHELL, RES_TYPE_DIALOG, &dialog))
        return nullptr;
    HWND hwnd =
        CreateDialogIndirectParamA(GetModuleHandleA(nullptr), reinterpret_cast<LPCDLGTEMPLATEA>(dialog.data),
                                   nullptr, ShellDialogProc, 0);
    if (!hwnd)
        return nullptr;
    // The taskbar runs without elevation: its message must reach an elevated
    // program too.
    ChangeWindowMessageFilterEx(hwnd, TaskbarButtonCreatedMessage(), MSGFLT_ALLOW, nullptr);
    // A picture that did not decode has no size: the window is there, empty.
    int width = static_cast<int>(outline->GetWidth());
    int height = static_cast<int>(outline->GetHeight());
    int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    MoveWindow(hwnd, x, y, width, height, TRUE);
    ApplyLayeredImage(hwnd, outline);
    return hwnd;
}

void ApplyLayeredImage(HWND hWnd, ShellPicture* outline)
{
    if (!outline)
        return;
    RECT rc;
    GetWindowRect(hWnd, &rc);
    SIZE size = {rc.right - rc.left, rc.bottom - rc.top};

    HDC windowDc = GetDC(hWnd);
    HDC memoryDc = CreateCompatibleDC(windowDc);
    // Over opaque black GDI+ hands out the pixels premultiplied with their
    // alpha kept, as a per-pixel-alpha layered window takes them.
    HBITMAP picture = nullptr;
    outline->GetHBITMAP(Gdiplus::Color(0xFF000000), &picture);
    HGDIOBJ previous = picture ? SelectObject(memoryDc, picture) : nullptr;

    // Looked up at run time, as the systems the program was first written for may lack it.
    HMODULE user32 = LoadLibraryA("User32.DLL");
    FARPROC found = user32 ? GetProcAddress(user32, "UpdateLayeredWindow") : nullptr;
    if (found && picture) {
        auto updateLayeredWindow =
            reinterpret_cast<UpdateLayeredWindowFunction>(reinterpret_cast<void (*)()>(found));
        POINT source = {0, 0};
        BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
        updateLayeredWindow(hWnd, windowDc, nullptr, &size, memoryDc, &source, 0, &blend, ULW_ALPHA);
    }
    if (user32)
        FreeLibrary(user32);

    if (previous)
        SelectObject(memoryDc, previous);
    DeleteDC(memoryDc);
    if (picture)
        DeleteObject(picture);
    ReleaseDC(hWnd, windowDc);
}

void DrawDragFrame(const RECT& rc)
{
    HDC screen = GetDC(nullptr);
    if (!screen)
        return;
    int previousMode = SetROP2(screen, R2_XORPEN);
    HGDIOBJ previousBrush = SelectObject(screen, GetStockObject(HOLLOW_BRUSH));
    HGDIOBJ previousPen = SelectObject(screen, GetStockObject(WHITE_PEN));
    Rectangle(screen, rc.left - 1, rc.top - 1, rc.right + 1, rc.bottom + 1);
    SelectObject(screen, previousPen);
    SelectObject(screen, previousBrush);
    SetROP2(screen, previousMode);
    ReleaseDC(nullptr, screen);
}

void FillTrayRecord()
{
    // The record's first version; on x64 that is 104 bytes (88 for a 32-bit program).
    g_nidTray.cbSize = NOTIFYICONDATAA_V1_SIZE;
    g_nidTray.hWnd = g_hShellWnd;
    g_nidTray.uID = 0;
    g_nidTray.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    g_nidTray.uCallbackMessage = WM_TRAYICON;
    g_nidTray.hIcon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDI_MAIN));
}

// The group goes to the notification area whether or not the shell took the icon.
bool TrayAdd()
{
    g_trayIconAdded = Shell_NotifyIconA(NIM_ADD, &g_nidTray) != FALSE;
    if (g_trayIconAdded)
        RememberTrayTip();
    return true;
}

bool CanMinimizeWithoutTray()
{
    return true;
}

void TrayModify()
{
    if (Shell_NotifyIconA(NIM_MODIFY, &g_nidTray))
        RememberTrayTip();
}

void TrayDelete()
{
    Shell_NotifyIconA(NIM_DELETE, &g_nidTray);
    g_trayIconAdded = false;
    g_trayTipShown[0] = 0;
}

bool IsTrayIconShown()
{
    return g_trayIconAdded;
}

void ShowAwayNotice(const char* title, const std::string& text, bool failure)
{
    if (!g_trayIconAdded)
        return;
    // The icon's record in its first version has no room for a notice: this
    // one call uses the whole record.
    NOTIFYICONDATAA notice = g_nidTray;
    notice.cbSize = sizeof notice;
    notice.uFlags = NIF_INFO;
    std::snprintf(notice.szInfoTitle, sizeof notice.szInfoTitle, "%s", title);
    std::snprintf(notice.szInfo, sizeof notice.szInfo, "%s", text.c_str());
    notice.dwInfoFlags = failure ? NIIF_ERROR : NIIF_INFO;
    Shell_NotifyIconA(NIM_MODIFY, &notice);
}

const char* GetTrayIconTooltip()
{
    return g_trayTipShown;
}

void TaskbarShow(bool stateChanged, bool valueChanged)
{
    if (!g_taskbar)
        return;
    const TaskbarProgress shown = TaskbarProgressShown();
    if (stateChanged)
        SetTaskbarState(shown.state);
    if (valueChanged && shown.state == TaskbarState::Normal && shown.total > 0)
        SetTaskbarValue(shown.done, shown.total);
}

bool ShellSystemMessage(HWND hWnd, UINT msg, WPARAM, LPARAM)
{
    if (msg != TaskbarButtonCreatedMessage())
        return false;
    OnTaskbarButtonCreated(hWnd);
    return true;
}

std::vector<std::string> TaskbarCalls()
{
    return g_taskbarCalls;
}
