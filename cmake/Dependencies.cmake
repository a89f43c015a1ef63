# Every outside library the tree builds against, looked up once (Debian's
# packages on Linux; the Windows build's own cache of them, see
# scripts/build-windows-deps.sh). Targets are GLOBAL so that every folder
# links the same imported target.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(CURL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(pugixml REQUIRED)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET GLOBAL minizip)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET GLOBAL libsodium)

if(WIN32)
  return()
endif()
# SHA-256 on Linux (Windows uses BCrypt).
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
# The desktop: GTK 3 with its X11 side, GIO for the desktop's proxy settings,
# the StatusNotifierItem tray, Pango and cairo for the skin generator.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET GLOBAL gtk+-3.0)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET GLOBAL x11)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET GLOBAL gio-2.0)
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET GLOBAL glib-2.0)
pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET GLOBAL ayatana-appindicator3-0.1)
pkg_check_modules(PANGOCAIRO REQUIRED IMPORTED_TARGET GLOBAL pangocairo)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET GLOBAL cairo)
