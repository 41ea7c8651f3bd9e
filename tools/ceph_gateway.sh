#!/usr/bin/env bash
# Starts and stops a one-node Ceph object gateway (radosgw, S3 API) on 127.0.0.1 for the
# extension's object-store tests and benchmarks: one monitor, one OSD on memstore (kept in
# RAM, 2 GiB at most), no cephx, pools of size 1, and radosgw with the beast frontend.
# Everything it makes (config, data, logs, admin sockets, pid files) is in DIR; it uses
# neither /etc/ceph nor /var/lib/ceph nor systemd. Needs Debian's ceph-mon, ceph-osd,
# radosgw and curl.
#
# Usage: tools/ceph_gateway.sh start DIR   a fresh gateway in DIR (absent, empty, or an
#                                          earlier stopped one's), then writes DIR/env
#        tools/ceph_gateway.sh stop DIR    stops DIR's daemons; succeeds if none runs
# Environment: BFILE_GATEWAY_PORT      S3 port (default 7480)
#              BFILE_GATEWAY_MON_PORT  monitor port (default S3 port + 9309: 16789)
# Two gateways at once need two S3 ports.
#
# DIR/env holds BFILE_GATEWAY_ENDPOINT, AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY lines:
# `set -a; . DIR/env; set +a`. The keys are test fixtures, fixed and public, of the S3
# user bfile-test: the gateway listens on 127.0.0.1 only and holds only test data. Never
# use them anywhere else.
#
# Measured here (15 cores, Ceph 16.2.15): a cold start takes 1.7-5 s, mostly 2-3.5 s (13 s
# with the monitor's default paxos_propose_interval of 1 s), a stop under 1 s. A small GET
# on a kept-alive connection takes 2-3 ms; beast needs tcp_nodelay=1 for that (44 ms
# without it). The three daemons use about 120 MiB of memory, plus the objects stored.
set -euo pipefail

readonly ACCESS_KEY=BFILETESTACCESSKEY00                    # test fixture, not a secret
readonly SECRET_KEY=bfile-test-secret-key-not-for-production # test fixture, not a secret
readonly START_TIMEOUT=120   # seconds for the whole start
readonly STOP_TIMEOUT=10     # seconds between TERM and KILL
readonly MARK='# made by tools/ceph_gateway.sh'
readonly DAEMONS='client.rgw osd.0 mon.a'   # in the order they are stopped

readonly SCRIPT_NAME=ceph_gateway.sh
readonly SERVER=gateway
# shellcheck source-path=SCRIPTDIR source=test_server_lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/test_server_lib.sh"

# Only this script's config file: no CEPH_CONF or CEPH_ARGS from the caller.
unset CEPH_CONF CEPH_ARGS

# Prints the pid in DIR/run/NAME.pid when that is a live daemon of DIR's cluster.
daemon_pid() { config_pid "$dir/run/$1.pid"; }

gone_within() {   # NAME TENTHS_OF_A_SECOND
    local i
    for ((i = 0; i < $2; i++)); do
        daemon_pid "$1" >/dev/null || return 0
        sleep 0.1
    done
    ! daemon_pid "$1" >/dev/null
}

stop_daemon() {
    local pid
    if pid=$(daemon_pid "$1"); then
        kill -TERM "$pid" 2>/dev/null || true
        if ! gone_within "$1" $((STOP_TIMEOUT * 10)); then
            say "$1 (pid $pid) ignored TERM for ${STOP_TIMEOUT}s: killing it"
            kill -KILL "$pid" 2>/dev/null || true
            gone_within "$1" 50 || say "$1 (pid $pid) is still there after KILL"
        fi
    fi
    rm -f "$dir/run/$1.pid"
}

stop_all() {
    local name
    for name in $DAEMONS; do stop_daemon "$name"; done
}

show_logs() {
    local f
    for f in "$dir"/log/*; do
        [[ -s $f && $f != */cluster.* ]] || continue
        echo "--- last lines of $f"
        tail -n 15 "$f"
    done
}

# ceph and radosgw-admin, each bounded in time, their output to the setup log.
cli() { timeout 30 "$1" -c "$conf" "${@:2}" >>"$dir/log/setup.out" 2>&1; }

server_runs() {
    local name
    for name in $DAEMONS; do
        ! daemon_pid "$name" >/dev/null || return 0
    done
    return 1
}

write_conf() {
    cat >"$conf" <<EOF
$MARK
# A one-node test cluster whose S3 gateway is http://127.0.0.1:$port
[global]
fsid = $fsid
mon_host = [v2:127.0.0.1:$mon_port]
public_addr = 127.0.0.1
ms_bind_ipv4 = true
ms_bind_ipv6 = false
ms_bind_msgr1 = false
# No cephx; radosgw would otherwise ask for a secure monitor connection.
auth_cluster_required = none
auth_service_required = none
auth_client_required = none
ms_mon_client_mode = crc
# No keyring is needed; this one, never made, keeps /etc/ceph's out.
keyring = $dir/keyring
run_dir = $dir/run
pid_file = $dir/run/\$name.pid
log_file = $dir/log/\$name.log
crash_dir = $dir/crash
mon_cluster_log_file = default=$dir/log/cluster.\$channel.log cluster=$dir/log/cluster.log
# One OSD: pools of size 1 with few placement groups, and no warnings about it.
osd_pool_default_size = 1
osd_pool_default_min_size = 1
osd_pool_default_pg_num = 8
osd_pool_default_pgp_num = 8
osd_pool_default_pg_autoscale_mode = off
osd_crush_chooseleaf_type = 0
mon_allow_pool_size_one = true
mon_warn_on_pool_no_redundancy = false
mon_warn_on_insecure_global_id_reclaim_allowed = false
mon_data_avail_warn = 2
mon_data_avail_crit = 1
# Each pool that radosgw creates (at its start, for the first bucket and the first object)
# waits for a proposal of the monitor: 1 s apart by default.
paxos_propose_interval = 0.05

[mon]
mon_data = $dir/mon.a
admin_socket = $dir/run/\$name.asok

[osd]
osd_data = $dir/osd.0
admin_socket = $dir/run/\$name.asok
osd_objectstore = memstore
memstore_device_bytes = 2147483648

[client.rgw]
rgw_data = $dir/rgw
admin_socket = $dir/run/\$name.asok
rgw_frontends = beast endpoint=127.0.0.1:$port tcp_nodelay=1
# Only errors in the log: a line for each request slows the benchmarks.
debug_rgw = 0/5
EOF
}

# Monitor, then OSD: both return once their daemon has initialized.
start_mon() {
    monmaptool --create --fsid "$fsid" --addv a "[v2:127.0.0.1:$mon_port]" "$dir/monmap" \
        >>"$dir/log/setup.out" 2>&1
    ceph-mon -c "$conf" -i a --mkfs --monmap "$dir/monmap" >>"$dir/log/setup.out" 2>&1
    ceph-mon -c "$conf" -i a >>"$dir/log/mon.a.out" 2>&1
}

osd_up() { timeout 10 ceph -c "$conf" osd stat 2>/dev/null | grep -q ' 1 up'; }

start_osd() {
    local uuid
    uuid=$(cat /proc/sys/kernel/random/uuid)
    cli ceph osd new "$uuid" 0
    ceph-osd -c "$conf" -i 0 --mkfs --osd-uuid "$uuid" >>"$dir/log/setup.out" 2>&1
    ceph-osd -c "$conf" -i 0 >>"$dir/log/osd.0.out" 2>&1
    wait_for "the OSD to be up" osd_up
}

rgw_answers() {
    if ! daemon_pid client.rgw >/dev/null; then
        # Its pid file comes a moment after radosgw has put itself in the background, and
        # may be read between being made and being written: only a pid whose process is
        # gone, or 10 s without one, means that radosgw exited.
        local pid
        pid=$(cat "$dir/run/client.rgw.pid" 2>/dev/null) || pid=
        if { [[ $pid =~ ^[0-9]+$ ]] && [ ! -e "/proc/$pid" ]; } || ((SECONDS >= rgw_started + 10)); then
            die "radosgw exited"
        fi
        return 1
    fi
    curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$port/"
}

start_rgw() {
    radosgw -c "$conf" -n client.rgw >>"$dir/log/client.rgw.out" 2>&1
    rgw_started=$SECONDS
    wait_for "radosgw to answer on 127.0.0.1:$port" rgw_answers
    cli radosgw-admin user create --uid=bfile-test --display-name="BFILE test user" \
        --access-key="$ACCESS_KEY" --secret="$SECRET_KEY"
}

start() {
    check_packages ceph-mon:ceph-mon ceph-osd:ceph-osd radosgw:radosgw monmaptool:ceph-base \
        ceph:ceph-common radosgw-admin:ceph-common curl:curl
    check_port BFILE_GATEWAY_PORT "$port"
    mon_port=${BFILE_GATEWAY_MON_PORT:-$((port + 9309))}
    check_port BFILE_GATEWAY_MON_PORT "$mon_port"
    [ "$port" != "$mon_port" ] || die "the S3 and monitor ports must differ"
    prepare_dir ceph.conf monmap env mon.a osd.0 rgw run log crash
    local p
    for p in "$port" "$mon_port"; do
        ! port_in_use "$p" ||
            die "127.0.0.1:$p is taken: set BFILE_GATEWAY_PORT (and BFILE_GATEWAY_MON_PORT)"
    done
    stop_if_start_fails
    mkdir "$dir"/{mon.a,osd.0,rgw,run,log,crash}
    fsid=$(cat /proc/sys/kernel/random/uuid)
    write_conf
    start_mon
    start_osd
    start_rgw
    printf '%s\n' "BFILE_GATEWAY_ENDPOINT=http://127.0.0.1:$port" \
        "AWS_ACCESS_KEY_ID=$ACCESS_KEY" "AWS_SECRET_ACCESS_KEY=$SECRET_KEY" >"$dir/env"
    started=1
    say "S3 gateway on http://127.0.0.1:$port, up in ${SECONDS}s; keys in $dir/env"
}

[ $# -eq 2 ] || usage
dir=$2
port=${BFILE_GATEWAY_PORT:-7480}
case $1 in
    start) start ;;
    stop) stop_dir ceph.conf ;;
    *) usage ;;
esac
