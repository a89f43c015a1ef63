#!/usr/bin/env bash
# Sets everything up, builds, starts the demo package service on loopback and
# runs the installer against it (its built-in package service address points
# there).
#
#   bash scripts/run-demo.sh [--port N] [--windows] [--headless | --interactive] [walk options]
#
# With a display, the installer opens for you; the service stops when the
# installer ends. Without one (a server, CI), the installer runs on a private
# X server (Xvfb, on a display number free at the time) and walks through a
# whole installation by itself, saving a screenshot of every stage; at the end
# it prints where the installed game, the desktop shortcuts and the
# screenshots are (all under build/demo-walk/).
#
# --port N (or ORVANE_DEMO_PORT=N) serves the demo on 127.0.0.1:N, and a port
# in use is named before anything is set up or built. Without it the service
# takes the port the installer was built for (47664) when that is free, else
# a free one; the installer is told which.
#
# --windows builds the Windows programs (scripts/build-windows.sh) and walks
# the same road with orvane-installer.exe under Wine on a private X server,
# in a Wine prefix of its own: everything under build/demo-walk-windows/.
#
# Other options are passed on to tools/demo_walk.py, e.g. --headless to get the
# walk even with a display, or --variant lite (see
# python3 tools/demo_walk.py --help).
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { sed -n '2,26p' "$0" | sed 's/^# \{0,1\}//'; }
windows=
port=${ORVANE_DEMO_PORT:-}
port_from="ORVANE_DEMO_PORT"
walk_args=()
while [[ $# -gt 0 ]]; do
  case $1 in
    --windows) windows=1 ;;
    --port)
      [[ $# -ge 2 ]] || { echo "run-demo: --port needs a port number" >&2; exit 2; }
      port=$2; port_from="--port"; shift ;;
    --port=*) port=${1#--port=}; port_from="--port" ;;
    -h|--help) usage; exit 0 ;;
    *) walk_args+=("$1") ;;
  esac
  shift
done

# A taken port is named now, not after minutes of setting up and building.
# Only a refused connection means free: a listener that never answers (its
# queue full) holds the port all the same, and must not hang the check.
port_taken() {
  local status=0
  timeout 3 bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$1"' port-check "$1" 2>/dev/null || status=$?
  [[ $status -eq 0 || $status -eq 124 ]]
}
if [[ -n $port ]]; then
  if ! [[ $port =~ ^[0-9]+$ ]] || ((10#$port < 1 || 10#$port > 65535)); then
    echo "run-demo: $port_from takes a port number from 1 to 65535, not \"$port\"" >&2
    exit 2
  fi
  port=$((10#$port))
  if port_taken "$port"; then
    echo "run-demo: port $port on 127.0.0.1 is in use (another program, or a demo that is still running);" \
      "choose another with --port N or ORVANE_DEMO_PORT=N" >&2
    exit 1
  fi
  walk_args=(--port "$port" "${walk_args[@]}")
else
  built_in=$(sed -n 's/^PackageInfoHost:[A-Z]*=127\.0\.0\.1:\([0-9]*\)$/\1/p' build/release/CMakeCache.txt \
    2>/dev/null || true)
  built_in=${built_in:-47664}
  if port_taken "$built_in"; then
    echo "run-demo: port $built_in on 127.0.0.1 is in use: the demo service will take a free one" \
      "(choose one with --port N or ORVANE_DEMO_PORT=N)" >&2
  fi
fi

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
