#!/usr/bin/env bash
# Starts and stops Debian's nginx on 127.0.0.1 as a read-only web server for the
# extension's web-folder tests: it serves DIR/tree over http and https, with a CA and a
# server certificate for 127.0.0.1 and localhost that it makes at each start. Its config,
# pid file, logs, temporary files, keys and certificates are all in DIR; it uses neither
# /etc/nginx nor /var/log/nginx nor /var/lib/nginx nor a service manager. Needs Debian's
# nginx, openssl and curl.
#
# Usage: tools/nginx_server.sh start DIR   a fresh server in DIR (absent, empty, or an
#                                          earlier stopped one's), then writes DIR/env
#        tools/nginx_server.sh stop DIR    stops DIR's server; succeeds if none runs
# Environment: BFILE_WEB_HTTP_PORT   http port (default 7581)
#              BFILE_WEB_HTTPS_PORT  https port (default 7582)
# Two servers at once need two pairs of ports.
#
# DIR/env holds BFILE_WEB_HTTP_URL (http://127.0.0.1:PORT/), BFILE_WEB_HTTPS_URL
# (https://127.0.0.1:PORT/), BFILE_WEB_CA_FILE (the PEM of the CA that signed the
# server's certificate: the one a client trusts) and BFILE_WEB_TREE (the directory served
# at /): `set -a; . DIR/env; set +a`. Tests put their files into a folder of their own
# under the tree, so that they run in parallel.
#
# Whom it runs as: the master process runs as the caller (root in CI); it reads the config
# and the key, binds the ports and opens the logs. As root, the workers, which serve every
# request, run as nobody:nogroup (the config's `user`): a file that others cannot read is
# then refused with 403 as on a real host, where root would read every file. So the tree
# must be reachable by others: where DIR is not (a build folder under root's home), the
# tree is a folder of its own under /tmp, removed at the stop; the files tests put there
# must be readable by others (mode 0644, or set them so). Run by another user, the config has
# no `user` and the workers run as that user. The whole of nginx as nobody (setpriv) would
# need DIR writable by nobody and the server's key readable by it; this way the key, the
# logs and DIR stay the caller's.
#
# Measured here (15 cores, nginx 1.22.1): a start, certificates included, takes 0.1-0.2 s,
# a stop under 0.5 s.
#
# The config turns off what would change the bytes or reach outside the tree: no gzip
# (a client asking for it gets the file as it is), no directory listings (a folder's URL
# is a 403), no symbolic links followed (a link as the last part of a name is a 403, a
# link to a folder inside a name a 404). A folder's name without its final '/' is a 301
# to the same URL plus '/'. extension/tests/web_server_test.py shows each answer.
set -euo pipefail

readonly START_TIMEOUT=30   # seconds for the whole start
readonly STOP_TIMEOUT=10    # seconds between TERM and KILL
readonly MARK='# made by tools/nginx_server.sh'
readonly WORKER_USER=nobody
readonly WORKER_GROUP=nogroup
readonly CERT_DAYS=30

readonly SCRIPT_NAME=nginx_server.sh
readonly SERVER=server
# shellcheck source-path=SCRIPTDIR source=test_server_lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/test_server_lib.sh"

# Prints the pid in DIR/run/nginx.pid when that is the live master of DIR's server.
master_pid() { config_pid "$dir/run/nginx.pid"; }

# Prints the pids of the processes whose parent is $1: the master's workers.
children_of() {
    local status
    for status in /proc/[0-9]*/status; do
        grep -qx "PPid:[[:space:]]*$1" "$status" 2>/dev/null && basename "${status%/status}"
    done
    return 0
}

# Whether one of the pids is a live process. A zombie has exited; here it may wait a second
# to be reaped by a pid 1 that is slow to.
alive_any() {
    local pid state
    for pid in "$@"; do
        state=$(sed -n 's/^State:[[:space:]]*//p' "/proc/$pid/status" 2>/dev/null) || continue
        [[ -n $state && $state != Z* ]] && return 0
    done
    return 1
}

gone_within() {   # TENTHS_OF_A_SECOND PID...
    local i
    for ((i = 0; i < $1; i++)); do
        alive_any "${@:2}" || return 0
        sleep 0.1
    done
    ! alive_any "${@:2}"
}

# TERM asks nginx for a fast shutdown, in which the master ends its workers and then
# itself; a master that does not, and its workers, are killed.
stop_all() {
    local pid pids
    if pid=$(master_pid); then
        # shellcheck disable=SC2207
        pids=("$pid" $(children_of "$pid"))
        kill -TERM "$pid" 2>/dev/null || true
        if ! gone_within $((STOP_TIMEOUT * 10)) "${pids[@]}"; then
            say "nginx (pid $pid) ignored TERM for ${STOP_TIMEOUT}s: killing it and its workers"
            kill -KILL "${pids[@]}" 2>/dev/null || true
            gone_within 50 "${pids[@]}" || say "nginx (pids ${pids[*]}) is still there after KILL"
        fi
    fi
    rm -f "$dir/run/nginx.pid"
    remove_tree_elsewhere
}

show_logs() {
    [ -s "$dir/log/error.log" ] || return 0
    echo "--- last lines of $dir/log/error.log"
    tail -n 15 "$dir/log/error.log"
}

server_runs() { master_pid >/dev/null; }

# Whether the workers can enter folder $1 and read it: as root they run as nobody, who must
# be able to enter every folder down to it.
workers_reach() {
    ((EUID == 0)) || return 0
    setpriv --reuid="$WORKER_USER" --regid="$WORKER_GROUP" --clear-groups test -x "$1" -a -r "$1"
}

# The folder served, in tree: DIR/tree, or, where the workers cannot enter DIR (a build
# folder under root's home, say), a folder of its own under /tmp, named in
# DIR/tree_elsewhere and removed at the stop.
make_tree() {
    tree=$dir/tree
    mkdir -m 755 "$tree"
    workers_reach "$tree" && return 0
    rmdir "$tree"
    tree=$(mktemp -d /tmp/bfile-web-tree.XXXXXX)
    chmod 755 "$tree"
    printf '%s\n' "$tree" >"$dir/tree_elsewhere"
    workers_reach "$tree" ||
        die "$WORKER_USER, whom the server's workers run as, can enter neither $dir nor $tree"
}

# Removes the folder that make_tree made under /tmp, if it made one.
remove_tree_elsewhere() {
    local elsewhere
    [ -f "$dir/tree_elsewhere" ] || return 0
    elsewhere=$(cat "$dir/tree_elsewhere")
    case $elsewhere in
        /tmp/bfile-web-tree.*) rm -rf "$elsewhere" ;;
    esac
    rm -f "$dir/tree_elsewhere"
}

# A CA, and a server certificate it signs for 127.0.0.1 (an IP SAN) and localhost. The
# CA's key is removed once it has signed: nothing else can be made that a client
# trusting DIR/tls/ca.pem would accept.
make_certificates() {
    local tls=$dir/tls
    mkdir -m 700 "$tls"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days "$CERT_DAYS" \
        -subj "/CN=BFILE test CA" -keyout "$tls/ca.key" -out "$tls/ca.pem" \
        -addext basicConstraints=critical,CA:TRUE \
        -addext keyUsage=critical,keyCertSign,cRLSign >>"$dir/log/setup.out" 2>&1
    openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
        -subj "/CN=localhost" -keyout "$tls/server.key" -out "$tls/server.csr" \
        >>"$dir/log/setup.out" 2>&1
    printf '%s\n' 'basicConstraints=critical,CA:FALSE' \
        'keyUsage=critical,digitalSignature' 'extendedKeyUsage=serverAuth' \
        'subjectAltName=IP:127.0.0.1,DNS:localhost' >"$tls/server.ext"
    openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" \
        -set_serial "0x$(openssl rand -hex 16)" -days "$CERT_DAYS" -extfile "$tls/server.ext" \
        -out "$tls/server.pem" >>"$dir/log/setup.out" 2>&1
    rm -f "$tls/ca.key" "$tls/server.csr" "$tls/server.ext"
    chmod 755 "$tls"
    chmod 644 "$tls/ca.pem" "$tls/server.pem"
}

write_conf() {
    local user_line="user $WORKER_USER $WORKER_GROUP;"
    ((EUID == 0)) || user_line="# not root: the workers run as the caller"
    cat >"$conf" <<EOF
$MARK
# A read-only web server of $tree on http://127.0.0.1:$http_port/ and
# https://127.0.0.1:$https_port/
$user_line
worker_processes 2;
pid $dir/run/nginx.pid;
lock_file $dir/run/nginx.lock;
error_log $dir/log/error.log notice;

events {
    worker_connections 256;
}

http {
    client_body_temp_path $dir/temp/body;
    proxy_temp_path $dir/temp/proxy;
    fastcgi_temp_path $dir/temp/fastcgi;
    uwsgi_temp_path $dir/temp/uwsgi;
    scgi_temp_path $dir/temp/scgi;
    # Each request with the headers a web store's answers depend on.
    log_format bfile '\$remote_addr "\$request" \$status \$body_bytes_sent '
                     'range="\$http_range" if_match="\$http_if_match" '
                     'if_unmodified_since="\$http_if_unmodified_since" '
                     'accept_encoding="\$http_accept_encoding"';
    access_log $dir/log/access.log bfile;

    types {
        text/html html;
        text/plain txt;
        image/jpeg jpg;
    }
    default_type application/octet-stream;
    server_tokens off;
    sendfile on;
    gzip off;
    gzip_static off;
    autoindex off;
    disable_symlinks on;

    server {
        listen 127.0.0.1:$http_port;
        listen 127.0.0.1:$https_port ssl;
        server_name 127.0.0.1 localhost;
        ssl_certificate $dir/tls/server.pem;
        ssl_certificate_key $dir/tls/server.key;
        root $tree;
        location / {
        }
    }
}
EOF
}

# Any answer at all, over http and over https with the CA, means the server is up.
server_answers() {
    master_pid >/dev/null || die "nginx exited (see $dir/log/error.log)"
    curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$http_port/" &&
        curl -s -o /dev/null --max-time 2 --cacert "$dir/tls/ca.pem" \
            "https://127.0.0.1:$https_port/"
}

start() {
    check_packages nginx:nginx openssl:openssl curl:curl
    check_port BFILE_WEB_HTTP_PORT "$http_port"
    check_port BFILE_WEB_HTTPS_PORT "$https_port"
    [ "$http_port" != "$https_port" ] || die "the http and https ports must differ"
    # An earlier server of DIR that ended without a stop may have left its tree under /tmp.
    if grep -qxF "$MARK" "$dir/nginx.conf" 2>/dev/null && ! conf=$dir/nginx.conf server_runs; then
        remove_tree_elsewhere
    fi
    prepare_dir nginx.conf env tls tree run log temp
    local p
    for p in "$http_port" "$https_port"; do
        ! port_in_use "$p" ||
            die "127.0.0.1:$p is taken: set BFILE_WEB_HTTP_PORT and BFILE_WEB_HTTPS_PORT"
    done
    stop_if_start_fails
    # Marked at once, so that a start that fails before the config is written leaves a DIR
    # that the next start takes for its own.
    printf '%s\n' "$MARK" >"$conf"
    mkdir "$dir"/{run,log,temp}
    make_tree
    make_certificates
    write_conf
    # -e: the log of the start itself, before the config is read, goes to DIR too.
    nginx -p "$dir/" -c "$conf" -e "$dir/log/error.log" >>"$dir/log/setup.out" 2>&1 ||
        die "nginx did not start (see $dir/log/error.log)"
    wait_for "nginx to answer on 127.0.0.1:$http_port and :$https_port (see $dir/log/error.log)" \
        server_answers
    printf '%s\n' "BFILE_WEB_HTTP_URL=http://127.0.0.1:$http_port/" \
        "BFILE_WEB_HTTPS_URL=https://127.0.0.1:$https_port/" \
        "BFILE_WEB_CA_FILE=$dir/tls/ca.pem" "BFILE_WEB_TREE=$tree" >"$dir/env"
    started=1
    say "web server of $tree on http://127.0.0.1:$http_port/ and" \
        "https://127.0.0.1:$https_port/, up in ${SECONDS}s; its CA in $dir/tls/ca.pem"
}

[ $# -eq 2 ] || usage
dir=$2
http_port=${BFILE_WEB_HTTP_PORT:-7581}
https_port=${BFILE_WEB_HTTPS_PORT:-7582}
PATH=$PATH:/usr/sbin   # nginx lives there, outside some users' PATH
case $1 in
    start) start ;;
    stop) stop_dir nginx.conf ;;
    *) usage ;;
esac
