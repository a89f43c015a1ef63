#!/usr/bin/env bash
# Sets everything up, builds, starts the demo package service on loopback and
# runs the installer against it (its built-in package service address points
# there).
#
# With a display, the installer opens for you; the service stops when the
# installer ends. Without one (a server, CI), the installer runs on a private
# X server and walks through a whole installation by itself, saving a
# screenshot of every stage; at the end it prints where the installed game,
# the desktop shortcuts and the screenshots are (all under build/demo-walk/).
#
# --windows builds the Windows programs (scripts/build-windows.sh) and walks
# the same road with orvane-installer.exe under Wine on a private X server,
# in a Wine prefix of its own: everything under build/demo-walk-windows/.
#
# Other options are passed on to tools/demo_walk.py, e.g. --headless to get the
# walk even with a display, or --variant lite (see tools/demo_walk.py --help).
set -euo pipefail
cd "$(dirname "$0")/.."

windows=
walk_args=()
for arg in "$@"; do
  if [[ $arg == --windows ]]; then
    windows=1
  else
    walk_args+=("$arg")
  fi
done

bash scripts/setup.sh
# The demo service packs its archives with orvane-publish, a Linux program in
# either case.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release --parallel "$(nproc)" --target orvane-publish
export ORVANE_PUBLISH=$PWD/build/release/tools/orvane-publish
if [[ -n $windows ]]; then
  bash scripts/build-windows.sh --no-setup orvane-installer orvane-demo-game
  installer=build/windows/installer/orvane-installer.exe
  # The walk on a private X server, unless the player asks to click through it.
  [[ " ${walk_args[*]} " == *" --interactive "* ]] || walk_args=(--headless "${walk_args[@]}")
  walk_args=(--windows "${walk_args[@]}")
else
  cmake --build build/release --parallel "$(nproc)" --target orvane-installer
  installer=build/release/installer/orvane-installer
fi
if [[ ! -e $installer ]]; then
  echo "run-demo: $installer was not built" >&2
  exit 1
fi
python=/usr/bin/python3
[[ -x $python ]] || python=python3
exec "$python" tools/demo_walk.py --installer "$installer" "${walk_args[@]}"
