# Cross-builds the Windows program (x64, Windows 10 and later) on Debian with
# MinGW-w64's posix-thread compilers, linked statically into one .exe that
# needs no DLLs beside it. The third-party libraries come from a prefix built
# by scripts/build-windows-deps.sh; see docs/windows-dependencies.md.
#
#   cmake -S . -B build/windows -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 10.0)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(ORVANE_MINGW_TRIPLET x86_64-w64-mingw32)
# The -posix compilers give std::thread and std::mutex (over winpthread); the
# -win32 ones have neither in this GCC.
set(CMAKE_C_COMPILER ${ORVANE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORVANE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ORVANE_MINGW_TRIPLET}-windres)
# CMake cannot derive the binutils' prefix from a compiler name ending in
# -posix, so name them.
set(CMAKE_AR ${ORVANE_MINGW_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${ORVANE_MINGW_TRIPLET}-ranlib CACHE FILEPATH "")

get_filename_component(_orvane_source_dir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

# Where scripts/build-windows-deps.sh put the libraries: a -D setting wins,
# then the environment, then the build folder of this source tree.
if(NOT ORVANE_WINDOWS_DEPS)
    if(DEFINED ENV{ORVANE_WINDOWS_DEPS} AND NOT "$ENV{ORVANE_WINDOWS_DEPS}" STREQUAL "")
        set(ORVANE_WINDOWS_DEPS "$ENV{ORVANE_WINDOWS_DEPS}")
    else()
        set(ORVANE_WINDOWS_DEPS "${_orvane_source_dir}/build/windows-deps")
    endif()
endif()
set(ORVANE_WINDOWS_DEPS "${ORVANE_WINDOWS_DEPS}" CACHE PATH
    "Prefix of the Windows third-party libraries (scripts/build-windows-deps.sh)")
# try_compile projects read this file again without the cache.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORVANE_WINDOWS_DEPS)

# Look for libraries, headers and packages only in the deps prefix and the
# MinGW sysroot, never among the host's Linux ones; programs come from the host.
set(CMAKE_FIND_ROOT_PATH "${ORVANE_WINDOWS_DEPS}" /usr/${ORVANE_MINGW_TRIPLET})
list(APPEND CMAKE_PREFIX_PATH "${ORVANE_WINDOWS_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config (the host's program) reads only the prefix's .pc files, so a
# Linux gtk+-3.0 or minizip can never slip into the Windows build.
set(ENV{PKG_CONFIG_LIBDIR} "${ORVANE_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Windows 10 API level. UNICODE stays undefined: the code calls the A or W
# functions by name.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
set(CMAKE_RC_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
# libgcc, libstdc++ and winpthread go into the .exe instead of DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs (try_run, gtest_discover_tests, ctest) run under Wine with a
# private prefix of this source tree, set up on first use.
set(CMAKE_CROSSCOMPILING_EMULATOR /bin/bash "${_orvane_source_dir}/scripts/wine-env.sh")
