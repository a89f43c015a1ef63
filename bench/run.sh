#!/usr/bin/env bash
# Download benchmark: orvane-fetch against aria2c, axel and curl on a local nginx.
#
#   bash bench/run.sh                 # full run: 3 runs per client and case, results into bench/README.md
#                                     # and the transfer-shape picture into bench/transfer-shape.png
#   bash bench/run.sh --quick         # smoke run: smaller files, one run, README left alone
#   bash bench/run.sh --runs 5 --cases bd --clients engine,aria2c
#
# Options are those of bench/bench.py (see --help), plus:
#   --engine PATH   use this orvane-fetch instead of building build-bench/tools/orvane-fetch
#   --no-build      do not (re)build orvane-fetch
#   --no-readme     print the table only (the default for --quick); no picture unless --plot is given
#
# Needs nginx, aria2c, axel, curl, GNU time and python3-matplotlib (scripts/debian-packages.txt).
# When it may (root, or unprivileged user namespaces), the run moves into a
# network namespace of its own, so that its loopback counters and connections
# are its own; otherwise it runs in the host's namespace.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
cmdline="bash bench/run.sh${*:+ $*}"

if [[ -z "${ORVANE_BENCH_NETNS:-}" ]]; then
    if unshare --net true 2>/dev/null; then
        exec unshare --net env ORVANE_BENCH_NETNS=private bash "$0" "$@"
    elif unshare --user --map-root-user --net true 2>/dev/null; then
        exec unshare --user --map-root-user --net env ORVANE_BENCH_NETNS=private bash "$0" "$@"
    fi
    ORVANE_BENCH_NETNS=host
fi
if [[ "$ORVANE_BENCH_NETNS" == private ]]; then
    ip link set lo up 2>/dev/null || python3 - <<'EOF'
import fcntl, socket, struct
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
req = struct.pack("16sH", b"lo", 0)
flags = struct.unpack("16sH", fcntl.ioctl(s, 0x8913, req))[1]          # SIOCGIFFLAGS
fcntl.ioctl(s, 0x8914, struct.pack("16sH", b"lo", flags | 1))          # SIOCSIFFLAGS, IFF_UP
EOF
    netns_note="Run in a network namespace of its own (private loopback)"
else
    netns_note="Run in the host's network namespace (loopback counters may include other traffic)"
fi

engine="" build=1 readme="$here/README.md" quick=0 pass=()
while [[ $# -gt 0 ]]; do
    case "$1" in
        --engine) engine="$(realpath "$2")"; build=0; shift 2 ;;
        --engine=*) engine="$(realpath "${1#*=}")"; build=0; shift ;;
        --no-build) build=0; shift ;;
        --no-readme) readme=""; shift ;;
        --quick) quick=1; pass+=("$1"); shift ;;
        *) pass+=("$1"); shift ;;
    esac
done
[[ $quick == 1 ]] && readme=""

for tool in nginx aria2c axel curl /usr/bin/time cmp python3; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is missing (bash scripts/setup.sh)" >&2; exit 2; }
done

if [[ -z "$engine" ]]; then
    engine="$root/build-bench/tools/orvane-fetch"
    if [[ $build == 1 ]]; then
        if [[ ! -f "$root/build-bench/build.ninja" ]]; then
            cmake -S "$root" -B "$root/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
        fi
        ninja -C "$root/build-bench" -j2 orvane-fetch >/dev/null
    fi
fi

args=(--engine "$engine" --command "$cmdline" --netns "$netns_note")
[[ -n "$readme" ]] && args+=(--readme "$readme" --plot "$here/transfer-shape.png")
# Debian's interpreter, which sees Debian's python3-matplotlib (a python3 earlier
# in PATH, e.g. a private install, may not).
python=python3
[[ -x /usr/bin/python3 ]] && python=/usr/bin/python3
exec "$python" "$here/bench.py" "${args[@]}" "${pass[@]}"
