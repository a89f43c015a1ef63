// Window handles, the posted-message queue, message loops, timers and the
// dialog-procedure windows, on the GLib main loop.

#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "LittleEndian.h"
#include "UIInternalGtk.h"
#include "UIWindow.h"

namespace uikit {
namespace {

// call_once runs GTK's start-up a single time. g_gtkOk keeps its result, so a failed start is not
// tried again and later EnsureGtk calls return the same false.
std::once_flag g_gtkOnce;
bool g_gtkOk = false;
std::thread::id g_mainThread;

// Live handles. IsWindow and PostMessage read it from any thread.
std::mutex g_regMutex;
std::map<HWND, WindowRec*> g_windows;
// Handles are counted up by 0x10 and are not pointers: 0x10000, then 0x10010, then 0x10020. None
// is given out twice, so a stale handle finds no record instead of a newer window.
uintptr_t g_nextHandle = 0x10000;

// One posted message, copied by value. A null hwnd together with WM_QUIT marks a quit request.
// PostMessage refuses null handles, so that pair comes from PostQuitMessage alone.
struct QueuedMessage {
    HWND hwnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};
std::mutex g_queueMutex;
std::deque<QueuedMessage> g_queue;
std::once_flag g_sourceOnce;

// Message loops, innermost last.
struct LoopFrame {
    GMainLoop* loop = nullptr;
    HWND modal = nullptr;  // ShowModal's window, null for MessageLoop
    // For example, a posted WM_CLOSE with wParam 2 leaves 2 here, and RunModalLoop returns it. It
    // stays 0 when the window closes in another way, such as a direct DestroyWindow.
    UINT closeParam = 0;   // wParam of the WM_CLOSE to `modal` this loop delivered
    bool quit = false;     // ended by WM_QUIT
    int quitCode = 0;
};
// The frames live on the stacks of the functions that called RunLoop. RunLoop pushes and pops them
// in strict nesting, so back() is the loop now running.
std::vector<LoopFrame*> g_loops;
bool g_quitPending = false;  // WM_QUIT arrived while no loop ran
int g_quitPendingCode = 0;

HWND g_capture = nullptr;

bool QueueEmpty()
{
    std::lock_guard<std::mutex> lock(g_queueMutex);
    return g_queue.empty();
}

// Ends the innermost loop only. With no loop running the code is kept, and the next RunLoop takes
// it and returns at once. A modal loop that is ended this way passes the quit outwards, see
// RunModalLoop.
void DeliverQuit(int code)
{
    if (g_loops.empty()) {
        g_quitPending = true;
        g_quitPendingCode = code;
        return;
    }
    LoopFrame* frame = g_loops.back();
    frame->quit = true;
    frame->quitCode = code;
    g_main_loop_quit(frame->loop);
}

// A timeout of -1 lets the main loop sleep without limit. That works because both posting
// functions wake the context after adding to the queue, which makes GLib ask here again.
gboolean QueuePrepare(GSource*, gint* timeout)
{
    *timeout = -1;
    return !QueueEmpty();
}
gboolean QueueCheck(GSource*)
{
    return !QueueEmpty();
}
// Delivers a single message per call and returns to GLib, so sources of higher priority, such as
// redraw, get their turn between two messages.
gboolean QueueDispatch(GSource*, GSourceFunc, gpointer)
{
    // The message is copied out and the lock released before anything is delivered. A handler may
    // post again or run a nested loop, and both take g_queueMutex, which is not recursive.
    QueuedMessage m;
    {
        std::lock_guard<std::mutex> lock(g_queueMutex);
        if (g_queue.empty())
            return G_SOURCE_CONTINUE;
        m = g_queue.front();
        g_queue.pop_front();
    }
    if (m.msg == WM_QUIT && m.hwnd == nullptr) {
        DeliverQuit(static_cast<int>(m.wParam));
        return G_SOURCE_CONTINUE;
    }
    if (!IsWindow(m.hwnd))
        return G_SOURCE_CONTINUE;  // the window is gone: dropped
    // Noted before the delivery, because the handler may destroy the window and so end the loop.
    // Only posted WM_CLOSE messages pass here; those from Alt+F4 or the window manager go straight
    // to SendMessage.
    if (m.msg == WM_CLOSE && !g_loops.empty() && g_loops.back()->modal == m.hwnd)
        g_loops.back()->closeParam = static_cast<UINT>(m.wParam);
    SendMessage(m.hwnd, m.msg, m.wParam, m.lParam);
    return G_SOURCE_CONTINUE;
}
GSourceFuncs g_queueFuncs = {QueuePrepare, QueueCheck, QueueDispatch, nullptr, nullptr, nullptr};

// Both posting functions and RunLoop call this, so the source exists whichever comes first.
// call_once makes that hold for posts from several threads too.
void EnsureQueueSource()
{
    std::call_once(g_sourceOnce, [] {
        GSource* source = g_source_new(&g_queueFuncs, sizeof(GSource));
        // Below GTK's layout and redraw, so a busy worker cannot starve painting.
        g_source_set_priority(source, G_PRIORITY_DEFAULT_IDLE);
        // A handler may run a nested loop (a modal window) that must go on
        // delivering messages.
        g_source_set_can_recurse(source, TRUE);
        g_source_attach(source, nullptr);
        // The main context holds its own reference after the attach, so dropping ours does not
        // free the source.
        g_source_unref(source);
    });
}

// Runs a nested GLib loop for the frame and returns when something quits it: DeliverQuit, or
// DestroyWindow for a modal window. If a quit was kept from earlier, it is used up here and no
// loop starts, so frame->loop stays null.
void RunLoop(LoopFrame* frame)
{
    EnsureQueueSource();
    if (g_quitPending) {
        g_quitPending = false;
        frame->quit = true;
        frame->quitCode = g_quitPendingCode;
        return;
    }
    frame->loop = g_main_loop_new(nullptr, FALSE);
    g_loops.push_back(frame);
    g_main_loop_run(frame->loop);
    g_loops.pop_back();
    g_main_loop_unref(frame->loop);
    frame->loop = nullptr;
}

// A timer keeps the handle and not the record. The record may be deleted while a tick is under
// way, whereas a handle can be looked up again.
struct TimerRef {
    HWND hwnd;
    UINT_PTR id;
};
gboolean TimerFired(gpointer data)
{
    auto* t = static_cast<TimerRef*>(data);
    if (!IsWindow(t->hwnd))
        return G_SOURCE_REMOVE;
    // The handler may kill this timer or destroy the window, so `t` is not read after this call.
    SendMessage(t->hwnd, WM_TIMER, t->id, 0);
    return G_SOURCE_CONTINUE;
}

void ApplyVisibility(WindowRec* rec);

// Looks at the owner's minimised state. An owner that was merely hidden with SW_HIDE does not hide
// its owned windows.
bool OwnerHides(const WindowRec* rec)
{
    if (!rec->owner)
        return false;
    WindowRec* owner = FindRec(rec->owner);
    return owner && owner->minimized;
}

// Brings the widget in line with the record: visible when the program asked for it and the owner
// is not minimised. `shown` keeps the program's wish while the owner is minimised, so the window
// can come back by itself afterwards.
void ApplyVisibility(WindowRec* rec)
{
    bool visible = rec->shown && !OwnerHides(rec);
    if (visible == static_cast<bool>(gtk_widget_get_visible(rec->window)))
        return;
    if (visible) {
        // The recorded position is given again before each show, since a window manager need not
        // remember where a hidden window was.
        gtk_window_move(GTK_WINDOW(rec->window), rec->rect.left, rec->rect.top);
        gtk_widget_show(rec->window);
    } else {
        gtk_widget_hide(rec->window);
    }
}

// Returns a copy of the list, made under the lock. Callers then show, hide or destroy the windows,
// which takes g_regMutex again and can change the map.
std::vector<WindowRec*> OwnedBy(HWND owner)
{
    std::vector<WindowRec*> out;
    std::lock_guard<std::mutex> lock(g_regMutex);
    for (auto& [h, rec] : g_windows)
        if (rec->owner == owner)
            out.push_back(rec);
    return out;
}

// GDK numbers the middle button 2 and the right button 3, hence the order of the tests.
WPARAM KeyFlags(guint state)
{
    WPARAM flags = 0;
    if (state & GDK_BUTTON1_MASK)
        flags |= MK_LBUTTON;
    if (state & GDK_BUTTON3_MASK)
        flags |= MK_RBUTTON;
    if (state & GDK_BUTTON2_MASK)
        flags |= MK_MBUTTON;
    if (state & GDK_SHIFT_MASK)
        flags |= MK_SHIFT;
    if (state & GDK_CONTROL_MASK)
        flags |= MK_CONTROL;
    return flags;
}

// Fractions are cut off and each coordinate keeps 16 bits, x in the low half: (12.7, 40.2) is sent
// as 12 and 40.
LPARAM PackPoint(double x, double y)
{
    return MAKELPARAM(static_cast<int>(x), static_cast<int>(y));
}

// Alt+F4 becomes WM_CLOSE. The few keys in the switch go out as WM_KEYDOWN, and a nonzero answer
// stops GTK from handling the key further. Any other key returns FALSE and is left to GTK.
gboolean OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer data)
{
    HWND hwnd = static_cast<HWND>(data);
    if (event->keyval == GDK_KEY_F4 && (event->state & GDK_MOD1_MASK)) {
        SendMessage(hwnd, WM_CLOSE, 0, 0);
        return TRUE;
    }
    WPARAM vk = 0;
    switch (event->keyval) {
    case GDK_KEY_Tab:
    case GDK_KEY_KP_Tab:
    // X sends this keysym for Shift+Tab. It maps to plain VK_TAB, and a handler learns of the
    // shift through GetKeyState.
    case GDK_KEY_ISO_Left_Tab:
        vk = VK_TAB;
        break;
    case GDK_KEY_space:
    case GDK_KEY_KP_Space:
        vk = VK_SPACE;
        break;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
        vk = VK_RETURN;
        break;
    case GDK_KEY_Escape:
        vk = VK_ESCAPE;
        break;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
        vk = VK_LEFT;
        break;
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up:
        vk = VK_UP;
        break;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
        vk = VK_RIGHT;
        break;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down:
        vk = VK_DOWN;
        break;
    default:
        return FALSE;
    }
    return SendMessage(hwnd, WM_KEYDOWN, vk, 0) != 0;
}

gboolean OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer data)
{
    SendMessage(static_cast<HWND>(data), WM_CLOSE, 0, 0);
    return TRUE;  // the handler decides; GTK never destroys the window by itself
}

gboolean OnConfigure(GtkWidget*, GdkEventConfigure* event, gpointer data)
{
    HWND hwnd = static_cast<HWND>(data);
    WindowRec* rec = FindRec(hwnd);
    if (!rec || rec->destroying)
        return FALSE;
    // Moves made by the window manager (ours are recorded when made).
    if (event->x != rec->rect.left || event->y != rec->rect.top) {
        int w = rec->rect.right - rec->rect.left, h = rec->rect.bottom - rec->rect.top;
        // Only the position is taken from the event; the size stays as recorded. A rect of {100,
        // 50, 500, 350} and an event at (120, 80) give {120, 80, 520, 380}.
        rec->rect = {event->x, event->y, event->x + w, event->y + h};
        SendMessage(hwnd, WM_MOVE, 0, MAKELPARAM(event->x, event->y));
    }
    return FALSE;
}

// The window manager restored a window the program had minimised (the
// taskbar button, say): its owned windows come back with it, and the window
// hears of it as WM_SIZE with SIZE_RESTORED.
gboolean OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data)
{
    HWND hwnd = static_cast<HWND>(data);
    WindowRec* rec = FindRec(hwnd);
    if (!rec || rec->destroying || !(event->changed_mask & GDK_WINDOW_STATE_ICONIFIED))
        return FALSE;
    // `minimized` is set by ShowWindow alone. When ShowWindow itself restores the window, it
    // clears the flag first, so the later event fails this test and no WM_SIZE is sent from here.
    if (!(event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) && rec->minimized &&
        gtk_widget_get_visible(rec->window)) {
        // Must be cleared before the loop, because ApplyVisibility reads it through OwnerHides to
        // decide whether the owned windows may show.
        rec->minimized = false;
        for (WindowRec* owned : OwnedBy(hwnd))
            ApplyVisibility(owned);
        RECT rc = rec->rect;
        SendMessage(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(rc.right - rc.left, rc.bottom - rc.top));
    }
    return FALSE;
}

// Dialog windows: mouse messages to the dialog procedure.
gboolean OnDialogButton(GtkWidget*, GdkEventButton* event, gpointer data)
{
    HWND hwnd = static_cast<HWND>(data);
    // GDK reports a double click as extra event types on top of the ordinary presses. Those extras
    // are dropped, so a double click arrives as two down and up pairs.
    if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE)
        return FALSE;
    UINT msg;
    WPARAM flags = KeyFlags(event->state);
    if (event->button == 1) {
        msg = event->type == GDK_BUTTON_PRESS ? WM_LBUTTONDOWN : WM_LBUTTONUP;
        // GDK's state describes the buttons just before the event. The button itself is therefore
        // added on a press and removed on a release: a lone left press has no button in its state
        // but is sent with MK_LBUTTON.
        flags = event->type == GDK_BUTTON_PRESS ? (flags | MK_LBUTTON) : (flags & ~MK_LBUTTON);
    } else if (event->button == 3) {
        msg = event->type == GDK_BUTTON_PRESS ? WM_RBUTTONDOWN : WM_RBUTTONUP;
        flags = event->type == GDK_BUTTON_PRESS ? (flags | MK_RBUTTON) : (flags & ~MK_RBUTTON);
    } else {
        return FALSE;
    }
    SendMessage(hwnd, msg, flags, PackPoint(event->x, event->y));
    return TRUE;
}

gboolean OnDialogMotion(GtkWidget*, GdkEventMotion* event, gpointer data)
{
    SendMessage(static_cast<HWND>(data), WM_MOUSEMOVE, KeyFlags(event->state), PackPoint(event->x, event->y));
    return TRUE;
}

}  // namespace

// GDK writes a window's WM_NAME in the locale's own encoding; where that
// cannot hold the title (LANG=C and a Chinese title), it writes none, and
// window lists and tools that read WM_NAME show no title. The title then goes
// there as UTF-8, which they read in every locale (_NET_WM_NAME has it anyway).
static void WriteUtf8WmName(GtkWidget* widget)
{
    if (!GTK_IS_WINDOW(widget))
        return;
    GdkWindow* gdkWin = gtk_widget_get_window(widget);
    const char* title = gtk_window_get_title(GTK_WINDOW(widget));
    // Before realize there is no X window to write to. The title is not lost: AfterRealize calls
    // this again once the window exists.
    if (!gdkWin || !GDK_IS_X11_WINDOW(gdkWin) || !title)
        return;
    bool ascii = true;
    for (const char* c = title; *c; ++c)
        ascii &= static_cast<unsigned char>(*c) < 0x80;
    // g_get_charset returns TRUE when the locale's encoding is UTF-8. An ASCII title needs no help
    // in other locales either, so only a non-ASCII title in a non-UTF-8 locale gets past this
    // line.
    if (ascii || g_get_charset(nullptr))
        return;  // GDK's own is right
    GdkDisplay* display = gdk_window_get_display(gdkWin);
    // The format is 8 bits per item, so the length is the number of bytes and not of characters.
    XChangeProperty(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(gdkWin), XA_WM_NAME,
                    gdk_x11_get_xatom_by_name_for_display(display, "UTF8_STRING"), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title), static_cast<int>(strlen(title)));
}

// Every window's realize (which writes the title), the system's folder
// dialog's included: an emission hook runs after GTK's own handling.
static gboolean AfterRealize(GSignalInvocationHint*, guint count, const GValue* values, gpointer)
{
    if (count > 0 && G_VALUE_HOLDS_OBJECT(&values[0]))
        WriteUtf8WmName(GTK_WIDGET(g_value_get_object(&values[0])));
    // TRUE keeps the hook installed; FALSE would remove it after the first window.
    return TRUE;
}

// A later change of a kit window's title (GObject sends "notify" only to
// objects with a handler, so each toplevel connects this one).
static void OnTitleChanged(GObject* window, GParamSpec*, gpointer)
{
    WriteUtf8WmName(GTK_WIDGET(window));
}

static void KeepTitlesInEveryLocale()
{
    g_signal_add_emission_hook(g_signal_lookup("realize", GTK_TYPE_WIDGET), 0, AfterRealize, nullptr,
                               nullptr);
}

// The first thread to call this becomes the main thread for IsMainThread, so the call belongs on
// the thread that will run the loops. Without a usable display it returns false instead of ending
// the program.
bool EnsureGtk()
{
    std::call_once(g_gtkOnce, [] {
        g_mainThread = std::this_thread::get_id();
        // The kit draws on X11 (the drag frame uses the root window).
        gdk_set_allowed_backends("x11");
        g_gtkOk = gtk_init_check(nullptr, nullptr);
        if (g_gtkOk)
            KeepTitlesInEveryLocale();
    });
    return g_gtkOk;
}

// False on every thread until EnsureGtk has run, as g_mainThread then still holds an id that
// belongs to no thread.
bool IsMainThread()
{
    return std::this_thread::get_id() == g_mainThread;
}

// Creates the record and its handle. Messages go to `wnd` if it is set, otherwise to `proc`. The
// record belongs to the registry until DestroyWindow deletes it.
HWND RegisterWindow(GtkWidget* window, CWindowWnd* wnd, DLGPROC proc, HWND owner)
{
    auto* rec = new WindowRec;
    rec->window = window;
    rec->wnd = wnd;
    rec->dlgProc = proc;
    // IsWindow takes g_regMutex itself, so this runs before the lock below. An owner already being
    // destroyed counts as none.
    rec->owner = IsWindow(owner) ? owner : nullptr;
    {
        std::lock_guard<std::mutex> lock(g_regMutex);
        rec->hwnd = reinterpret_cast<HWND>(g_nextHandle);
        g_nextHandle += 0x10;
        g_windows[rec->hwnd] = rec;
    }
    return rec->hwnd;
}

// Also finds a window that is being destroyed, unlike IsWindow. The lock covers the lookup only:
// the pointer stays good until DestroyWindow deletes the record, so look it up again after sending
// a message.
WindowRec* FindRec(HWND hWnd)
{
    std::lock_guard<std::mutex> lock(g_regMutex);
    auto it = g_windows.find(hWnd);
    return it == g_windows.end() ? nullptr : it->second;
}

// The handlers get the handle as their data, not the record. They can then look the window up
// afresh, and DestroyWindow can find and disconnect them by that value.
void ConnectToplevel(WindowRec* rec)
{
    gtk_widget_add_events(rec->window, GDK_KEY_PRESS_MASK | GDK_STRUCTURE_MASK);
    g_signal_connect(rec->window, "key-press-event", G_CALLBACK(OnKeyPress), rec->hwnd);
    g_signal_connect(rec->window, "delete-event", G_CALLBACK(OnDeleteEvent), rec->hwnd);
    g_signal_connect(rec->window, "configure-event", G_CALLBACK(OnConfigure), rec->hwnd);
    g_signal_connect(rec->window, "window-state-event", G_CALLBACK(OnWindowState), rec->hwnd);
    g_signal_connect(rec->window, "notify::title", G_CALLBACK(OnTitleChanged), nullptr);
    if (rec->owner) {
        WindowRec* owner = FindRec(rec->owner);
        gtk_window_set_transient_for(GTK_WINDOW(rec->window), GTK_WINDOW(owner->window));
        // The owner stands for the group on the taskbar.
        gtk_window_set_skip_taskbar_hint(GTK_WINDOW(rec->window), TRUE);
    }
}

const char* FontFamilies(const char* requested)
{
    (void)requested;
    // The layouts ask for 宋体; the CJK fonts of the system stand in for it.
    return "宋体,SimSun,Noto Sans CJK SC,WenQuanYi Zen Hei,Noto Serif CJK SC,sans-serif";
}

}  // namespace uikit

using namespace uikit;

// False as soon as destruction has passed WM_DESTROY, though the record stays in the map a little
// longer.
BOOL IsWindow(HWND hWnd)
{
    if (!hWnd)
        return FALSE;
    std::lock_guard<std::mutex> lock(g_regMutex);
    auto it = g_windows.find(hWnd);
    return it != g_windows.end() && !it->second->destroying;
}

// Can be called from any thread; the message is delivered later by the main loop. TRUE means it
// was queued. If the window goes before its turn, QueueDispatch drops the message.
BOOL PostMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (!IsWindow(hWnd))
        return FALSE;
    EnsureQueueSource();
    {
        std::lock_guard<std::mutex> lock(g_queueMutex);
        g_queue.push_back({hWnd, msg, wParam, lParam});
    }
    g_main_context_wakeup(nullptr);
    return TRUE;
}

// The quit takes its place in the queue, so messages posted earlier are delivered before the loop
// ends.
void PostQuitMessage(int exitCode)
{
    EnsureQueueSource();
    {
        std::lock_guard<std::mutex> lock(g_queueMutex);
        g_queue.push_back({nullptr, WM_QUIT, static_cast<WPARAM>(exitCode), 0});
    }
    g_main_context_wakeup(nullptr);
}

// Calls the handler directly on the calling thread and returns its answer. It looks up with
// FindRec, so a window still gets messages while it is being destroyed. An unknown handle gives 0.
LRESULT SendMessage(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    WindowRec* rec = FindRec(hWnd);
    if (!rec)
        return 0;
    if (rec->wnd)
        return rec->wnd->HandleMessage(msg, wParam, lParam);
    if (rec->dlgProc)
        return rec->dlgProc(hWnd, msg, wParam, lParam);
    return 0;
}

// Timers with a callback are not supported and return 0. Setting an id that already runs replaces
// that timer, so the interval starts afresh.
UINT_PTR SetTimer(HWND hWnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc)
{
    WindowRec* rec = FindRec(hWnd);
    if (!rec || proc)
        return 0;
    KillTimer(hWnd, id);
    GSource* source = g_timeout_source_new(elapseMs);
    // Lets the timer go on ticking while its own handler runs a nested loop, such as a modal
    // window.
    g_source_set_can_recurse(source, TRUE);
    // GLib calls the deleter when the source is destroyed, whether by KillTimer, by DestroyWindow
    // or by TimerFired returning G_SOURCE_REMOVE.
    g_source_set_callback(source, TimerFired, new TimerRef{hWnd, id},
                          [](gpointer p) { delete static_cast<TimerRef*>(p); });
    rec->timers[id] = g_source_attach(source, nullptr);
    g_source_unref(source);
    return id == 0 ? 1 : id;
}

BOOL KillTimer(HWND hWnd, UINT_PTR id)
{
    WindowRec* rec = FindRec(hWnd);
    if (!rec)
        return FALSE;
    auto it = rec->timers.find(id);
    if (it == rec->timers.end())
        return FALSE;
    g_source_remove(it->second);
    rec->timers.erase(it);
    return TRUE;
}

// Tears a window down in a fixed order: owned windows, WM_DESTROY while the handle is still valid,
// then timers, capture, modal loops and the widget, and last the record. A second call returns
// FALSE once `destroying` is set.
BOOL DestroyWindow(HWND hWnd)
{
    WindowRec* rec = FindRec(hWnd);
    if (!rec || rec->destroying)
        return FALSE;
    // Owned windows go first.
    for (WindowRec* owned : OwnedBy(hWnd))
        DestroyWindow(owned->hwnd);
    SendMessage(hWnd, WM_DESTROY, 0, 0);
    {
        std::lock_guard<std::mutex> lock(g_regMutex);
        rec->destroying = true;  // IsWindow is false from here on
    }
    for (auto& [id, source] : rec->timers)
        g_source_remove(source);
    rec->timers.clear();
    if (g_capture == hWnd)
        ReleaseCapture();
    // Only asks the modal loop to end. RunLoop pops the frame itself when control gets back to it,
    // which for an outer loop is after the inner ones have returned.
    for (LoopFrame* frame : g_loops)
        if (frame->modal == hWnd)
            g_main_loop_quit(frame->loop);
    // Done before the widget is destroyed, so that no signal sent during its destruction reaches a
    // handler with this handle.
    g_signal_handlers_disconnect_matched(rec->window, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, hWnd);
    gtk_widget_destroy(rec->window);
    {
        std::lock_guard<std::mutex> lock(g_regMutex);
        g_windows.erase(hWnd);
    }
    // The pointer is saved because the record is deleted next. The object is told last, when the
    // handle can no longer be found.
    CWindowWnd* wnd = rec->wnd;
    delete rec;
    if (wnd) {
        UIWindowAccess::Detach(wnd);
        UIWindowAccess::Final(wnd, hWnd);
    }
    return TRUE;
}

BOOL ShowWindow(HWND hWnd, int nCmdShow)
{
    WindowRec* rec = FindRec(hWnd);
    if (!rec)
        return FALSE;
    BOOL wasVisible = gtk_widget_get_visible(rec->window);
    GtkWindow* win = GTK_WINDOW(rec->window);
    switch (nCmdShow) {
    case SW_HIDE:
        rec->shown = false;
        ApplyVisibility(rec);
        break;
    // Owned windows are hidden through ApplyVisibility but keep their `shown` flag, which brings
    // them back on restore.
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
        rec->minimized = true;
        for (WindowRec* owned : OwnedBy(hWnd))
            ApplyVisibility(owned);
        if (gtk_widget_get_visible(rec->window))
            gtk_window_iconify(win);
        break;
    case SW_SHOWNOACTIVATE:
        // Applies only while the window is being mapped, so it is switched off around the show and
        // then put back for later ones.
        gtk_window_set_focus_on_map(win, FALSE);
        rec->shown = true;
        ApplyVisibility(rec);
        gtk_window_set_focus_on_map(win, TRUE);
        break;
    default: {  // SW_SHOWNORMAL, SW_SHOW
        bool restore = rec->minimized;
        rec->minimized = false;
        rec->shown = true;
        ApplyVisibility(rec);
        if (restore) {
            gtk_window_deiconify(win);
            for (WindowRec* owned : OwnedBy(hWnd))
                ApplyVisibility(owned);
        }
        // gtk_window_present would show a hidden window. The test keeps an owned window hidden
        // while its owner is minimised.
        if (gtk_widget_get_visible(rec->window))
            gtk_window_present(win);
        break;
    }
    }
    return wasVisible;
}

BOOL IsWindowVisible(HWND hWnd)
{
    WindowRec* rec = FindRec(hWnd);
    return rec && gtk_widget_get_visible(rec->window);
}

// Marks the whole window and its children for redraw and sends pending requests to the X server.
// The painting itself happens when the main loop next runs.
BOOL UpdateWindow(HWND hWnd)
{
    WindowRec* rec = FindRec(hWnd);
    if (!rec)
        return FALSE;
    GdkWindow* gdkWin = gtk_widget_get_window(rec->window);
    if (gdkWin)
        gdk_window_invalidate_rect(gdkWin, nullptr, TRUE);
    gdk_display_flush(gdk_display_get_default());
    return TRUE;
}

BOOL SetForegroundWindow(HWND hWnd)
{
    WindowRec* rec = FindRec(hWnd);
    if (!rec)
        return FALSE;
    if (gtk_widget_get_visible(rec->window))
        gtk_window_present(GTK_WINDOW(rec->window));
    return TRUE;
}

// Answers from the recorded rect without asking the X server. MoveWindow and OnConfigure keep that
// rect up to date.
BOOL GetWindowRect(HWND hWnd, RECT* rect)
{
    WindowRec* rec = FindRec(hWnd);
    if (!rec || !rect)
        return FALSE;
    *rect = rec->rect;
    return TRUE;
}

BOOL MoveWindow(HWND hWnd, int x, int y, int width, int height, BOOL repaint)
{
    WindowRec* rec = FindRec(hWnd);
    if (!rec)
        return FALSE;
    bool moved = x != rec->rect.left || y != rec->rect.top;
    bool resized = width != rec->rect.right - rec->rect.left || height != rec->rect.bottom - rec->rect.top;
    // Recorded before GTK is told. The configure event that follows then matches and sends no
    // second WM_MOVE, and a WM_SIZE handler that calls GetWindowRect sees the new values.
    rec->rect = {x, y, x + width, y + height};
    GtkWindow* win = GTK_WINDOW(rec->window);
    if (resized) {
        // A window that is not resizable takes its size from the size request, so a resize alone
        // would not change it. GTK needs at least 1 pixel each way.
        gtk_widget_set_size_request(rec->window, width > 0 ? width : 1, height > 0 ? height : 1);
        gtk_window_resize(win, width > 0 ? width : 1, height > 0 ? height : 1);
    }
    gtk_window_move(win, x, y);
    if (repaint)
        gtk_widget_queue_draw(rec->window);
    if (resized)
        SendMessage(hWnd, WM_SIZE, 0, MAKELPARAM(width, height));
    if (moved)
        SendMessage(hWnd, WM_MOVE, 0, MAKELPARAM(x, y));
    return TRUE;
}

// The change raises "notify::title", through which OnTitleChanged rewrites WM_NAME where needed. A
// null text clears the title.
BOOL SetWindowTextA(HWND hWnd, const char* text)
{
    WindowRec* rec = FindRec(hWnd);
    if (!rec)
        return FALSE;
    gtk_window_set_title(GTK_WINDOW(rec->window), text ? text : "");
    return TRUE;
}

// Answers for VK_SHIFT alone, from the state stored in the event now being handled. Outside an
// event it returns 0. A pressed key sets the high bit, which makes the short negative.
short GetKeyState(int virtualKey)
{
    GdkModifierType state = static_cast<GdkModifierType>(0);
    if (virtualKey != static_cast<int>(VK_SHIFT) || !gtk_get_current_event_state(&state))
        return 0;
    return (state & GDK_SHIFT_MASK) ? static_cast<short>(0x8000) : 0;
}

int GetSystemMetrics(int index)
{
    if (!EnsureGtk())
        return 0;
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // X may have no monitor marked as primary; the first one is used then.
    if (!monitor)
        monitor = gdk_display_get_monitor(display, 0);
    GdkRectangle geometry{0, 0, 0, 0};
    if (monitor)
        gdk_monitor_get_geometry(monitor, &geometry);
    if (index == SM_CXSCREEN)
        return geometry.width;
    if (index == SM_CYSCREEN)
        return geometry.height;
    return 0;
}

HWND SetCapture(HWND hWnd)
{
    HWND previous = g_capture;
    WindowRec* rec = FindRec(hWnd);
    if (!rec)
        return previous;
    GdkWindow* gdkWin = gtk_widget_get_window(rec->window);
    if (gdkWin) {
        GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
        // FALSE for owner_events sends all pointer events to this window, even those over other
        // windows of the program.
        gdk_seat_grab(seat, gdkWin, GDK_SEAT_CAPABILITY_ALL_POINTING, FALSE, nullptr, nullptr, nullptr,
                      nullptr);
    }
    g_capture = hWnd;
    return previous;
}

BOOL ReleaseCapture()
{
    if (g_capture) {
        g_capture = nullptr;
        GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
        gdk_seat_ungrab(seat);
    }
    return TRUE;
}

// Filters the stored handle through IsWindow, so a window under destruction is not reported as
// holding the capture.
HWND GetCapture()
{
    return IsWindow(g_capture) ? g_capture : nullptr;
}

HWND CreateDialogIndirectParamA(HINSTANCE, const void* dialogTemplate, size_t templateSize, HWND owner,
                                DLGPROC dialogProc, LPARAM initParam)
{
    const auto* t = static_cast<const unsigned char*>(dialogTemplate);
    // 26 bytes are needed because the last field read here is the 16-bit height at offset 24. The
    // checks run left to right, so the size is known before the first words are read.
    if (!t || templateSize < 26 || LoadLe16(t) != 1 || LoadLe16(t + 2) != 0xFFFF || !EnsureGtk())
        return nullptr;
    DWORD exStyle = LoadLe32(t + 8);
    DWORD style = LoadLe32(t + 12);
    // Dialog units: with the 8-point system font one unit is about 1.75 x 1.625 pixels.
    int width = LoadLe16(t + 22) * 7 / 4;
    int height = LoadLe16(t + 24) * 13 / 8;

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_widget_set_app_paintable(window, TRUE);
    if (exStyle & WS_EX_LAYERED) {
        // Per-pixel alpha where a compositor blends it.
        GdkScreen* screen = gtk_widget_get_screen(window);
        GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
        if (rgba && gdk_screen_is_composited(screen))
            gtk_widget_set_visual(window, rgba);
    }
    gtk_widget_add_events(window, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK);
    HWND hwnd = RegisterWindow(window, nullptr, dialogProc, owner);
    WindowRec* rec = FindRec(hwnd);
    ConnectToplevel(rec);
    g_signal_connect(window, "button-press-event", G_CALLBACK(OnDialogButton), hwnd);
    g_signal_connect(window, "button-release-event", G_CALLBACK(OnDialogButton), hwnd);
    g_signal_connect(window, "motion-notify-event", G_CALLBACK(OnDialogMotion), hwnd);
    gtk_widget_realize(window);
    // MoveWindow reports a size change through SendMessage, so the dialog procedure can receive
    // WM_SIZE before WM_INITDIALOG.
    MoveWindow(hwnd, 0, 0, width, height, FALSE);
    dialogProc(hwnd, WM_INITDIALOG, 0, initParam);
    // The procedure may have destroyed the window during WM_INITDIALOG, hence the check here and
    // again for the result. The caller gets null in that case.
    if (IsWindow(hwnd) && (style & WS_VISIBLE))
        ShowWindow(hwnd, SW_SHOW);
    return IsWindow(hwnd) ? hwnd : nullptr;
}

NativeWindow UIGetNativeWindow(HWND hWnd)
{
    WindowRec* rec = FindRec(hWnd);
    return rec ? reinterpret_cast<NativeWindow>(rec->window) : nullptr;
}

namespace uikit {
void RunMessageLoop()
{
    if (!EnsureGtk())
        return;
    LoopFrame frame;
    RunLoop(&frame);
}

// Blocks until the window is destroyed or a quit arrives, and returns the wParam of the last
// posted WM_CLOSE it saw for that window, or 0.
UINT RunModalLoop(HWND hWnd)
{
    if (!IsWindow(hWnd))
        return 0;
    LoopFrame frame;
    frame.modal = hWnd;
    RunLoop(&frame);
    // The quit ended only this loop, so it is posted again for the loop outside. With several
    // modal loops it travels outwards one by one, keeping its exit code.
    if (frame.quit)
        PostQuitMessage(frame.quitCode);
    return frame.closeParam;
}

HWND KeyboardWindow()
{
    std::lock_guard<std::mutex> lock(g_regMutex);
    for (const auto& [hwnd, rec] : g_windows)
        if (!rec->destroying && gtk_window_is_active(GTK_WINDOW(rec->window)))
            return hwnd;
    return nullptr;
}

// Hidden windows are left alone, because presenting one would also show it.
void GiveKeyboardTo(HWND hWnd)
{
    WindowRec* rec = IsWindow(hWnd) ? FindRec(hWnd) : nullptr;
    if (rec && gtk_widget_get_visible(rec->window))
        gtk_window_present(GTK_WINDOW(rec->window));
}

void DestroyWithoutObject(HWND hWnd)
{
    if (!IsWindow(hWnd))
        return;
    // With `wnd` cleared, WM_DESTROY no longer reaches the object, and DestroyWindow skips Detach
    // and Final for it.
    if (WindowRec* rec = FindRec(hWnd))
        rec->wnd = nullptr;
    DestroyWindow(hWnd);
}
}  // namespace uikit
