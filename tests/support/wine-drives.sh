#!/usr/bin/env bash
# Runs one case of a Windows test program under Wine with drives that the
# shared test prefix lacks, in a private prefix that goes afterwards:
#
#   wine-drives.sh <source dir> <program.exe> <gtest filter> [--drive-d fixed|cdrom|none] [--display]
#                  [--log-pixels DPI]
#
#   T:  a tmpfs of 1 MiB (ORVANE_TEST_FULL_DRIVE=T:\)
#   R:  a read-only tmpfs (ORVANE_TEST_READONLY_DRIVE=R:\)
#   D:  with --drive-d: a folder Wine reports as a fixed disk, the same folder
#       reported as a CD-ROM drive, or no D: at all (ORVANE_TEST_DRIVE_D)
#
# --display keeps DISPLAY, for a windowed case; otherwise the program runs
# without one. --log-pixels gives the prefix's user that screen DPI (192: a
# display scaled by 2).
#
# Mounting needs root. Without it R: is a folder without write permission and
# there is no T:; the program is told why (ORVANE_TEST_DRIVES_NOTE) and names
# it in its skip. A skipped case ends this script with 77 and the program's
# reason as the last line.
#
# The private prefix holds its own registry (a copy of the shared one's) and
# dosdevices; C: is the shared prefix's drive_c, so no second set-up is made.
# It has a wine server of its own, which ends with the run. The shared prefix
# (scripts/wine-env.sh) is not changed.
set -euo pipefail
root=$1 program=$2 filter=$3
shift 3
drive_d=
display=false
log_pixels=
while (($#)); do
    case $1 in
        --drive-d) drive_d=$2 && shift 2 ;;
        --display) display=true && shift ;;
        --log-pixels) log_pixels=$2 && shift 2 ;;
        *) echo "wine-drives: unknown option $1" >&2 && exit 64 ;;
    esac
done
$display || unset DISPLAY WAYLAND_DISPLAY
# shellcheck source=/dev/null
source "$root/scripts/wine-env.sh" # the shared prefix, made once under its lock
shared=$WINEPREFIX
wineserver=$(dirname "$ORVANE_WINE")/wineserver

prefix=$(mktemp -d "${TMPDIR:-/tmp}/orvane-wine-drives-XXXXXX")
mounts=()
cleanup()
{
    WINEPREFIX=$prefix "$wineserver" -k 2>/dev/null || true
    local m
    for m in "${mounts[@]}"; do
        umount -l "$m" 2>/dev/null || true
    done
    [[ -d $prefix/readonly ]] && chmod 755 "$prefix/readonly"
    rm -rf "$prefix"
}
trap cleanup EXIT

cp "$shared/system.reg" "$shared/user.reg" "$shared/userdef.reg" "$shared/.update-timestamp" "$prefix/"
touch "$prefix/.orvane-ready"
mkdir "$prefix/dosdevices" "$prefix/full" "$prefix/readonly"
ln -s "$shared/drive_c" "$prefix/dosdevices/c:"
ln -s / "$prefix/dosdevices/z:"

note=
if mount -t tmpfs -o size=1m orvane-full "$prefix/full" 2>/dev/null; then
    mounts+=("$prefix/full")
    ln -s "$prefix/full" "$prefix/dosdevices/t:"
    export ORVANE_TEST_FULL_DRIVE='T:\'
    mount -t tmpfs -o size=64k orvane-readonly "$prefix/readonly"
    mounts+=("$prefix/readonly")
    mount -o remount,ro "$prefix/readonly"
    ln -s "$prefix/readonly" "$prefix/dosdevices/r:"
    export ORVANE_TEST_READONLY_DRIVE='R:\'
else
    note="no tmpfs could be mounted (not root), so there is no full drive"
    chmod 555 "$prefix/readonly"
    if [[ -w $prefix/readonly ]]; then
        note="$note, and no read-only one: this user may write into a folder without write permission"
        unset ORVANE_TEST_READONLY_DRIVE
    else
        ln -s "$prefix/readonly" "$prefix/dosdevices/r:"
        export ORVANE_TEST_READONLY_DRIVE='R:\'
    fi
fi
export ORVANE_TEST_DRIVES_NOTE=$note

case $drive_d in
    "") ;;
    fixed | cdrom)
        mkdir "$prefix/d-drive"
        ln -s "$prefix/d-drive" "$prefix/dosdevices/d:"
        if [[ $drive_d == cdrom ]]; then
            # Wine takes a drive's type from this key when its wine server
            # starts; without an entry a folder is a fixed disk.
            printf '\n[Software\\\\Wine\\\\Drives] 1700000000\n"d:"="cdrom"\n' >>"$prefix/system.reg"
        fi
        ;;
    none) ;;
    *)
        echo "wine-drives: --drive-d takes fixed, cdrom or none" >&2
        exit 64
        ;;
esac
export ORVANE_TEST_DRIVE_D=$drive_d

if [[ -n $log_pixels ]]; then
    # Read by Wine when the program starts, as Windows' display scale.
    printf '\n[Control Panel\\\\Desktop] 1700000000\n"LogPixels"=dword:%08x\n' "$log_pixels" >>"$prefix/user.reg"
fi

export WINEPREFIX=$prefix
log=$prefix/output.log
set +e
python3 "$root/scripts/wine-verdict.py" "$ORVANE_WINE" "$program" "--gtest_filter=$filter" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
set -e
if grep -q '^\[==========\] 0 tests from' "$log"; then
    echo "wine-drives: no case matches $filter"
    exit 1
fi
if ((status == 0)) && grep -q '^\[  SKIPPED \]' "$log"; then
    reason=$(tr -d '\r' <"$log" | sed -n '/: Skipped$/{n;p;q}')
    echo "skipped: ${reason:-(no reason printed)}"
    exit 77
fi
exit "$status"
