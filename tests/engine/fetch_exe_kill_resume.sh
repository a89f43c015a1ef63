#!/usr/bin/env bash
# orvane-fetch.exe under Wine against nginx on loopback: a download from
# three mirrors is killed halfway (SIGKILL, no chance to save anything more),
# then the same command resumes it, and the result must be byte-exact. The
# target's name has Chinese characters and the locale is English, so the
# name must travel as UTF-16 from the command line to the file system.
#
#   fetch_exe_kill_resume.sh <orvane-fetch.exe> <source dir>
set -euo pipefail
fetch=$1
root=$2
nginx=/usr/sbin/nginx
[[ -x $nginx ]] || { echo "nginx is not installed"; exit 1; }

work=$(mktemp -d /tmp/orvane-fetch-exe-XXXXXX)
nginx_pid=
fetch_pid=
cleanup()
{
    [[ -n $fetch_pid ]] && kill -9 "$fetch_pid" 2>/dev/null
    [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

free_port()
{
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

mkdir -p "$work/www" "$work/tmp" "$work/out"
head -c $((48 * 1024 * 1024)) /dev/urandom >"$work/www/game.zip"
ports=($(free_port) $(free_port) $(free_port))
{
    echo "daemon off; master_process off; worker_processes 1; pid $work/nginx.pid;"
    echo "error_log $work/error.log; events { worker_connections 64; }"
    echo "http { access_log off; client_body_temp_path $work/tmp; proxy_temp_path $work/tmp;"
    echo "  fastcgi_temp_path $work/tmp; uwsgi_temp_path $work/tmp; scgi_temp_path $work/tmp;"
    # Slow enough that the kill lands mid-download.
    for port in "${ports[@]}"; do
        echo "  server { listen 127.0.0.1:$port; root $work/www; limit_rate 2m; }"
    done
    echo "}"
} >"$work/nginx.conf"
"$nginx" -p "$work/" -c "$work/nginx.conf" -e "$work/error.log" &
nginx_pid=$!
for _ in $(seq 100); do
    python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', ${ports[2]}), 1)" 2>/dev/null && break
    sleep 0.1
done

urls=()
for port in "${ports[@]}"; do
    urls+=("http://127.0.0.1:$port/game.zip")
done
# Wine sees the Linux file system as drive Z:.
target="$work/out/游戏 包.zip"
wine_target="Z:${target//\//\\}"
export LC_ALL=C.UTF-8 LANG=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY
# shellcheck source=/dev/null
source "$root/scripts/wine-env.sh"

# First run: killed once a quarter of the file has arrived.
"$ORVANE_WINE" "$fetch" -o "$wine_target" "${urls[@]}" >"$work/first.out" 2>&1 &
fetch_pid=$!
killed=false
for _ in $(seq 600); do
    if grep -qE ' (2[5-9]|[3-9][0-9])\.[0-9]%' "$work/first.out"; then
        kill -9 "$fetch_pid"
        killed=true
        break
    fi
    kill -0 "$fetch_pid" 2>/dev/null || break
    sleep 0.1
done
wait "$fetch_pid" 2>/dev/null || true
fetch_pid=
if ! $killed; then
    echo "FAIL: the first run was not killed mid-download; its output:"
    cat "$work/first.out"
    exit 1
fi
[[ -f "$target.at" && -f "$target.at.cfg2" ]] || {
    echo "FAIL: no data file and resume record after the kill"; ls -la "$work/out"; exit 1; }
echo "killed at: $(grep -oE '[0-9]+\.[0-9]%' "$work/first.out" | tail -n 1)"

# Second run: resumes and completes. Its log names a fresh start, which must
# not happen here.
if ! timeout 180 "$ORVANE_WINE" "$fetch" --log -o "$wine_target" "${urls[@]}" >"$work/second.out" 2>&1; then
    echo "FAIL: the resumed run did not complete; its output:"
    cat "$work/second.out"
    exit 1
fi
if grep -q "进行全新下载" "$work/second.out"; then
    echo "FAIL: the second run started from the beginning; its output:"
    cat "$work/second.out"
    exit 1
fi
cmp "$work/www/game.zip" "$target" || { echo "FAIL: the file differs from the mirrors'"; exit 1; }
[[ ! -e "$target.at.cfg2" && ! -e "$target.at" ]] || { echo "FAIL: the record or data file stayed"; exit 1; }
echo "1 passed, 0 failed"
