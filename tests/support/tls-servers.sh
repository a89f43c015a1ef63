#!/usr/bin/env bash
# HTTPS servers on loopback for tests: nginx with certificates made here by the
# openssl command, so that no key lives in the tree.
#
#   tls-servers.sh <dir> <port> <port> <port>
#                                     # makes the files below, then runs nginx
#                                     # in the foreground (its pid is this one)
#   tls-servers.sh - <command> ...    # the same in a folder of its own around one
#                                     # command, which finds the folder in
#                                     # ORVANE_TEST_TLS_DIR; ends with its status
#
# In the folder:
#   ca.pem      a test CA that only a test trusts
#   www/        the files served (a query string is ignored, ranges work)
#   access.log  "<port> <status> <request line>" for every request nginx read
#   ports       shell lines, written before nginx starts:
#     TRUSTED=p     a certificate for 127.0.0.1 and localhost signed by the test CA
#     UNTRUSTED=p   a self-signed certificate for the same names
#     OTHER_NAME=p  a certificate signed by the test CA for another host only
set -euo pipefail
dir=$1
shift

if [[ $dir == - ]]; then
    dir=$(mktemp -d "${TMPDIR:-/tmp}/orvane-tls-XXXXXX")
    nginx_pid=
    # shellcheck disable=SC2317 # called by the trap
    cleanup()
    {
        [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
        rm -rf "$dir"
    }
    trap cleanup EXIT
    # shellcheck disable=SC2046
    bash "${BASH_SOURCE[0]}" "$dir" $(python3 -c 'import socket
ss = [socket.socket() for _ in range(3)]
for s in ss: s.bind(("127.0.0.1", 0))
print(*[s.getsockname()[1] for s in ss])') &
    nginx_pid=$!
    up=false
    for _ in $(seq 200); do
        if [[ -f $dir/ports ]] && (exec 3<>"/dev/tcp/127.0.0.1/$(sed -n 's/^OTHER_NAME=//p' "$dir/ports")") 2>/dev/null; then
            up=true && break
        fi
        sleep 0.1
    done
    if ! $up; then
        echo "tls-servers: nginx did not start; its log:" >&2
        cat "$dir/error.log" >&2 2>/dev/null || true
        exit 1
    fi
    export ORVANE_TEST_TLS_DIR=$dir
    set +e
    "$@"
    status=$?
    exit "$status"
fi

mkdir -p "$dir/www" "$dir/tmp"
cd "$dir"
days=7
key=(-newkey ec -pkeyopt ec_paramgen_curve:P-256) # quick to make, unlike RSA
server_ext()
{
    printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" \
        "extendedKeyUsage=serverAuth" "subjectKeyIdentifier=hash" "authorityKeyIdentifier=keyid" \
        "subjectAltName=$1"
}
# The CA, and two certificates it signs: one for this machine's names, one for
# a host that is not this one.
openssl req -x509 "${key[@]}" -nodes -keyout ca.key -out ca.pem -days $days -subj "/CN=Orvane Test CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
for name in trusted other-name; do
    if [[ $name == trusted ]]; then
        # The address also as a DNS name: Wine's name check, and libcurl's over
        # Schannel, compare DNS names only (OpenSSL takes only the IP entry).
        cn=127.0.0.1 san="IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost"
    else
        cn=other.invalid san="DNS:other.invalid"
    fi
    openssl req "${key[@]}" -nodes -keyout "$name.key" -out "$name.csr" -subj "/CN=$cn" 2>/dev/null
    openssl x509 -req -in "$name.csr" -CA ca.pem -CAkey ca.key -set_serial "0x$(openssl rand -hex 8)" \
        -days $days -out "$name.pem" -extfile <(server_ext "$san") 2>/dev/null
done
# Right names, but signed by nobody anyone trusts.
openssl req -x509 "${key[@]}" -nodes -keyout untrusted.key -out untrusted.pem -days $days \
    -subj "/CN=127.0.0.1" -addext "subjectAltName=IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost" 2>/dev/null

trusted=$1 untrusted=$2 other=$3
{
    echo "daemon off; master_process off; worker_processes 1; pid $dir/nginx.pid;"
    echo "error_log $dir/error.log; events { worker_connections 64; }"
    echo "http { log_format line '\$server_port \$status \"\$request\"'; access_log $dir/access.log line;"
    echo "  client_body_temp_path $dir/tmp; proxy_temp_path $dir/tmp;"
    echo "  fastcgi_temp_path $dir/tmp; uwsgi_temp_path $dir/tmp; scgi_temp_path $dir/tmp;"
    echo "  default_type application/octet-stream;"
    for pair in "$trusted:trusted" "$untrusted:untrusted" "$other:other-name"; do
        echo "  server { listen 127.0.0.1:${pair%%:*} ssl; root $dir/www;"
        echo "    ssl_certificate $dir/${pair#*:}.pem; ssl_certificate_key $dir/${pair#*:}.key;"
        # Redirects: /to-http/PORT/PATH to plain HTTP on loopback, /to-here/PATH
        # to /PATH on the same server (a relative Location).
        echo '    location ~ ^/to-http/([0-9]+)/(.*)$ { return 302 http://127.0.0.1:$1/$2; }'
        echo '    location ~ ^/to-here/(.*)$ { absolute_redirect off; return 302 /$1; } }'
    done
    echo "}"
} >nginx.conf
printf 'TRUSTED=%s\nUNTRUSTED=%s\nOTHER_NAME=%s\n' "$trusted" "$untrusted" "$other" >ports.new
mv ports.new ports
exec /usr/sbin/nginx -p "$dir/" -c "$dir/nginx.conf" -e "$dir/error.log"
