// The installer program.

#include <gtk/gtk.h>

#include <cstdio>

#include "Shell.h"

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "orvane-installer: cannot open the display\n");
    return 1;
  }
  static char emptyCommandLine[] = "";
  static int module;  // its address stands for the program's module
  return WinMain(reinterpret_cast<HINSTANCE>(&module), nullptr, emptyCommandLine, SW_SHOWNORMAL);
}
