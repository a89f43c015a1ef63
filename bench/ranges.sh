#!/usr/bin/env bash
# Ranged download: orvane-fetch --range for 150 scattered ranges of about
# 700 KiB of a 2 GiB file on a local nginx, against the time of the same
# number of bytes as one range, and the bytes checked against curl -r.
#
#   bash bench/ranges.sh [--engine PATH] [--runs N]
#
# The goal: the ranged download takes about the time of its bytes, not of
# its request count, and nginx sends about the ranges' bytes, nothing of the
# gaps between them.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
engine="$root/build/release/tools/orvane-fetch"
runs=3
while [[ $# -gt 0 ]]; do
  case "$1" in
    --engine) engine="$(realpath "$2")"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    *) echo "usage: bash bench/ranges.sh [--engine PATH] [--runs N]" >&2; exit 64 ;;
  esac
done
for tool in nginx curl python3 cmp /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 2; }
done
[[ -x "$engine" ]] || { echo "bench: no orvane-fetch at $engine (build it first)" >&2; exit 2; }

out="$root/build/bench-ranges"
www="$out/www"
mkdir -p "$www" "$out/nginx"
size=$((2 * 1024 * 1024 * 1024))
file="$www/game.zip"
if [[ ! -f "$file" || $(stat -c %s "$file") != "$size" ]]; then
  head -c "$size" /dev/urandom > "$file"
fi
cat "$file" > /dev/null  # into the page cache

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat > "$out/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $out/nginx/nginx.pid;
error_log $out/nginx/error.log warn;
events { worker_connections 256; }
http {
    log_format bytes '\$connection \$status \$body_bytes_sent';
    access_log $out/nginx/access.log bytes;
    client_body_temp_path $out/nginx/body;
    proxy_temp_path $out/nginx/proxy;
    fastcgi_temp_path $out/nginx/fastcgi;
    uwsgi_temp_path $out/nginx/uwsgi;
    scgi_temp_path $out/nginx/scgi;
    sendfile on;
    server {
        listen 127.0.0.1:$port;
        location / { root $www; }
    }
}
CONF
nginx -p "$out/nginx" -c "$out/nginx/nginx.conf" &
nginx_pid=$!
trap 'kill $nginx_pid 2>/dev/null; wait $nginx_pid 2>/dev/null || true' EXIT
for _ in $(seq 50); do curl -sf -o /dev/null -r 0-0 "http://127.0.0.1:$port/game.zip" && break; sleep 0.1; done
url="http://127.0.0.1:$port/game.zip"

# 150 ranges of 650 to 750 KiB, scattered over the file (a fixed seed).
mapfile -t ranges < <(python3 - "$size" <<'EOF'
import random, sys
size = int(sys.argv[1]); rng = random.Random(7); n = 150
step = size // n
for i in range(n):
    length = rng.randint(650 * 1024, 750 * 1024)
    start = i * step + rng.randint(0, step - length - 1)
    print(f"{start}-{start + length - 1}")
EOF
)
total=0
args=()
for r in "${ranges[@]}"; do
  args+=(--range "$r")
  total=$((total + ${r#*-} - ${r%-*} + 1))
done

timed() {  # timed <command...>: wall seconds
  /usr/bin/time -f '%e' -o "$out/time.txt" "$@" > /dev/null 2> "$out/stderr.txt" || {
    cat "$out/stderr.txt" >&2; exit 1; }
  cat "$out/time.txt"
}
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

ranged=() single=()
for ((i = 0; i < runs; i++)); do
  rm -f "$out/ranged.zip"*
  : > "$out/nginx/access.log"
  ranged+=("$(timed "$engine" --no-resolve --size "$size" "${args[@]}" -o "$out/ranged.zip" "$url")")
  sent=$(awk '$2 == 206 || $2 == 200 {s += $3} END {print s}' "$out/nginx/access.log")
  requests=$(awk '$2 == 206 {n++} END {print n}' "$out/nginx/access.log")
  connections=$(awk '{print $1}' "$out/nginx/access.log" | sort -u | wc -l)
  rm -f "$out/single.bin"*
  single+=("$(timed "$engine" --no-resolve --size "$size" --range "0-$((total - 1))" -o "$out/single.bin" "$url")")
done

# Every range's bytes against curl's, and zeros between them.
python3 - "$out/ranged.zip" "$size" "${ranges[@]}" <<'EOF' > "$out/gaps.txt"
import sys
path, size, ranges = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
spans = sorted(tuple(map(int, r.split("-"))) for r in ranges)
with open(path, "rb") as f:
    at = 0
    for first, last in spans + [(size, size)]:
        f.seek(at)
        left = first - at
        while left > 0:
            chunk = f.read(min(left, 1 << 22))
            if chunk.count(0) != len(chunk):
                print(f"non-zero byte between ranges before {first}"); sys.exit(1)
            left -= len(chunk)
        at = last + 1
print("zeros between the ranges")
EOF
for r in "${ranges[@]}"; do
  first=${r%-*}; last=${r#*-}
  curl -sf -r "$r" -o "$out/curl.part" "$url"
  cmp -s "$out/curl.part" <(tail -c +$((first + 1)) "$out/ranged.zip" | head -c $((last - first + 1))) ||
    { echo "range $r differs from curl -r" >&2; exit 1; }
done

mr=$(median "${ranged[@]}"); ms=$(median "${single[@]}")
printf '150 ranges, %d bytes (%.1f MiB) of a 2 GiB file, %d runs (medians):\n' "$total" \
  "$(echo "$total / 1048576" | bc -l)" "$runs"
printf '  ranged download  %6.2f s  (%d range requests on %d connections, %s bytes sent by nginx: %.3fx the ranges)\n' \
  "$mr" "$requests" "$connections" "$sent" "$(echo "$sent / $total" | bc -l)"
printf '  same bytes as one range  %6.2f s\n' "$ms"
printf '  ratio  %.2f\n' "$(echo "$mr / $ms" | bc -l)"
echo "  every range equals curl -r; $(cat "$out/gaps.txt")"
