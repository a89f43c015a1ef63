#!/usr/bin/env bash
# Wine for the Windows build's programs: a private prefix, quiet, headless.
#
#   source scripts/wine-env.sh            # exports the environment, prefix ready
#   bash scripts/wine-env.sh prog.exe ... # runs one program under Wine
#   bash scripts/wine-env.sh --test prog.exe ...  # a test program: its verdict
#                                                 # decides (scripts/wine-verdict.py)
#
# The third form is the toolchain file's CMAKE_CROSSCOMPILING_EMULATOR, so
# ctest and gtest_discover_tests start the .exe files through it.
# Settings already in the environment win: WINEPREFIX, WINEDEBUG,
# WINEDLLOVERRIDES, ORVANE_WINE (the wine64 loader).

_orvane_wine_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export ORVANE_WINE=${ORVANE_WINE:-/usr/lib/wine/wine64}
export WINEPREFIX=${WINEPREFIX:-$_orvane_wine_root/build/wine-prefix}
export WINEARCH=win64
export WINEDEBUG=${WINEDEBUG:--all}
# Wine names files on the Linux side in the locale's character set: only a UTF-8
# locale can hold every Windows name (Chinese ones too). C.UTF-8 is always there
# and Wine takes it for US English, so the Windows side runs with code page 1252.
export LC_ALL=${ORVANE_WINE_LOCALE:-C.UTF-8}
# No Mono and no Gecko: their install prompts would wait for a click. No menu
# builder either: it would turn every shortcut a test makes into a launcher in
# the user's real menus.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml,winemenubuilder.exe=}

# Creates the prefix once. Test runs start many programs at a time, so the
# first one does the set-up under a lock and the others wait for it.
orvane_wine_init()
{
    local ready=$WINEPREFIX/.orvane-ready
    [[ -f $ready ]] && return 0
    mkdir -p "$(dirname "$WINEPREFIX")" || return 1
    (
        flock 9 || exit 1
        [[ -f $ready ]] && exit 0
        log=$WINEPREFIX.log
        # wineboot needs no display; without one it cannot open any window.
        if ! env -u DISPLAY -u WAYLAND_DISPLAY "$ORVANE_WINE" wineboot --init >"$log" 2>&1; then
            echo "wine-env: setting up the Wine prefix $WINEPREFIX failed; its log ($log):" >&2
            tail -n 30 "$log" >&2
            exit 1
        fi
        # Wine links the Windows user's Desktop, Documents, Downloads and the
        # like to the Linux home folder; a test's shortcut or download would
        # land there. The prefix gets folders of its own instead.
        for link in "$WINEPREFIX"/drive_c/users/*/*; do
            if [[ -L $link ]]; then
                rm -f "$link" && mkdir -p "$link"
            fi
        done
        touch "$ready"
    ) 9>"$WINEPREFIX.lock"
}

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
    orvane_wine_init || exit 1
    if [[ ${1:-} == --test ]]; then
        shift
        exec python3 "$_orvane_wine_root/scripts/wine-verdict.py" "$ORVANE_WINE" "$@"
    fi
    exec "$ORVANE_WINE" "$@"
fi
orvane_wine_init
