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
# Options are passed on to tools/demo_walk.py, e.g. --headless to get the walk
# even with a display, or --variant lite (see tools/demo_walk.py --help).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release --parallel "$(nproc)" --target orvane-installer

installer=build/release/installer/orvane-installer
if [[ ! -x $installer ]]; then
  echo "run-demo: $installer was not built" >&2
  exit 1
fi
python=/usr/bin/python3
[[ -x $python ]] || python=python3
exec "$python" tools/demo_walk.py --installer "$installer" "$@"
