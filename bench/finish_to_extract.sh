#!/usr/bin/env bash
# From "download finished" to "extraction started": the time the installer
# spends between the last byte of a package and the first extracted file,
# on the signed road (every piece was checked as it was written, nothing is
# read again) and on the unsigned MD5 road (the whole archive read once more).
#
#   bash bench/finish_to_extract.sh [--size MIB] [--runs N]
#
# --size   the package's size in MiB (default 2048; one incompressible file,
#          stored, so that the archive is as large as the game)
# --runs   quiet installs of each road (default 3)
# Packs the folder with orvane-publish (the demo key), serves it with nginx on
# loopback and runs the quiet install (the tests' driver, which takes the
# service's address from the environment) with --no-start; the times come
# from the support log's millisecond stamps of "downloaded ..." and
# "extracting into ...". Works in $TMPDIR (default /var/tmp: a fixed disk, as
# the installer asks for; about 3 times --size of space). Not part of
# scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
size=2048 runs=3
while [[ $# -gt 0 ]]; do
  case $1 in
    --size) size=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
nice -n 10 cmake --build build/release --target orvane-publish orvane-quiet-driver >/dev/null
publish=$PWD/build/release/tools/orvane-publish
driver=$PWD/build/release/tests/installer/quiet/orvane-quiet-driver
key=$PWD/build/demo-key/publisher
work=$(mktemp -d "${TMPDIR:-/var/tmp}/orvane-finish.XXXXXX")
nginx_pid=
cleanup() {
  [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/game/bin" "$work/run/tmp"
printf '#!/bin/sh\n' > "$work/game/bin/StartOrvane.exe"
head -c $((size * 1024 * 1024)) /dev/urandom > "$work/game/data.bin"
"$publish" pack "$work/game" --name Orvane9完整版 --version 9 --variant 完整版 --level 0 \
  --mirror "http://127.0.0.1:$port/packages/" --key "$key.key" -o "$work/www" \
  --listen "127.0.0.1:$port" --url-prefix /packages/ </dev/null >/dev/null
cat > "$work/run/nginx.conf" <<EOF
daemon off;
master_process off;
worker_processes 1;
pid $work/run/nginx.pid;
error_log $work/run/error.log warn;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $work/run/tmp/body;
  proxy_temp_path $work/run/tmp/proxy;
  fastcgi_temp_path $work/run/tmp/fastcgi;
  uwsgi_temp_path $work/run/tmp/uwsgi;
  scgi_temp_path $work/run/tmp/scgi;
  default_type application/octet-stream;
  include $work/www/nginx-server.conf;
}
EOF
nginx -p "$work/run/" -c "$work/run/nginx.conf" -e "$work/run/error.log" &
nginx_pid=$!
for _ in $(seq 100); do
  curl -fsS -o /dev/null "http://127.0.0.1:$port/Default.ashx" 2>/dev/null && break
  sleep 0.1
done
# The unsigned road: the same package information without its manifest.
# (GBK text: grep reads it as bytes.)
LC_ALL=C grep -av '^Manifest=' "$work/www/Default.ashx" > "$work/www/unsigned.ashx"

# Seconds from "downloaded" to "extracting into" in one run's log.
gap() {
  python3 - "$1" <<'EOF'
import re, sys, datetime
stamps = {}
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    m = re.match(r"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) \S+: (downloaded |extracting into )", line)
    if m:
        stamps.setdefault(m.group(2), datetime.datetime.strptime(m.group(1), "%Y-%m-%d %H:%M:%S.%f"))
print("%.3f" % (stamps["extracting into "] - stamps["downloaded "]).total_seconds())
EOF
}

run_road() {  # run_road <signed|unsigned> <run>
  local road=$1 dir=$work/install-$1-$2
  if [[ $road == unsigned ]]; then
    cp "$work/www/Default.ashx" "$work/www/signed.ashx"
    cp "$work/www/unsigned.ashx" "$work/www/Default.ashx"
  fi
  ORVANE_TEST_PACKAGE_HOST=127.0.0.1:$port ORVANE_TEST_PUBLISHER_KEY=$(sed -n 2p "$key.pub") \
    ORVANE_TEST_REQUIRE_SIGNED=$([[ $road == signed ]] && echo 1 || echo 0) \
    "$driver" --silent --dir "$dir" --no-start --log "$work/$road-$2.log" >/dev/null
  [[ $road == unsigned ]] && cp "$work/www/signed.ashx" "$work/www/Default.ashx"
  gap "$work/$road-$2.log"
  rm -rf "$dir"
}

echo "package: $size MiB; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for road in signed unsigned; do
  times=()
  for run in $(seq "$runs"); do times+=("$(run_road "$road" "$run")"); done
  median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p")
  echo "$road road: download finished -> extraction started: ${times[*]} s (median $median s)"
done
