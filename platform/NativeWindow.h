// A toplevel window as the system itself knows it: an HWND on Windows, a
// GtkWindow* on Linux. Services that put a window of the system's over the
// program's (the folder dialog) take their owner as one.
#pragma once

// Opaque: platform needs no kit, callers no system header; the kit converts (UIGetNativeWindow).
typedef struct NativeWindow_* NativeWindow;
