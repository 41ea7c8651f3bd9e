# shellcheck shell=bash
# Shell functions shared by the scripts that start and stop the tests' servers on
# 127.0.0.1 (tools/ceph_gateway.sh, tools/nginx_server.sh): sourced, not run.
#
# The sourcing script sets SCRIPT_NAME (its file name, which starts every message),
# SERVER (what its messages call the server), MARK (the first line of the config files
# it writes), START_TIMEOUT (seconds for a whole start), and dir (the server's DIR); the
# functions set conf, the server's config file, which every daemon of it is started with
# as `-c CONF`. It defines server_runs (whether a daemon of DIR runs), show_logs (prints
# the logs' last lines) and stop_all (stops every daemon of DIR, succeeding when none
# runs).

say() { echo "$SCRIPT_NAME: $*" >&2; }
die() { say "$*"; exit 1; }
usage() { echo "usage: tools/$SCRIPT_NAME start|stop DIR" >&2; exit 2; }

# check_packages PROGRAM:PACKAGE...: fails with status 2, naming the Debian packages whose
# programs are missing.
check_packages() {
    local missing='' prog pkg
    for prog in "$@"; do
        pkg=${prog#*:}
        command -v "${prog%%:*}" >/dev/null || [[ " $missing " == *" $pkg "* ]] ||
            missing="$missing $pkg"
    done
    if [ -n "$missing" ]; then
        say "missing packages:$missing (apt-get install$missing)"
        exit 2
    fi
}

# check_port SETTING VALUE: fails unless VALUE is an unprivileged port number.
check_port() {
    if ! [[ $2 =~ ^[0-9]+$ ]] || (($2 < 1024 || $2 > 65535)); then
        die "$1 must be a port number from 1024 to 65535, not '$2'"
    fi
}

# port_in_use PORT: whether something accepts connections on 127.0.0.1:PORT.
port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# config_pid PID_FILE: prints the pid in PID_FILE when that is a live process started
# with `-c $conf`, a daemon of DIR's server; fails otherwise.
config_pid() {
    local pid command
    pid=$(cat "$1" 2>/dev/null) || return 1   # a daemon removes it as it exits
    [[ $pid =~ ^[0-9]+$ ]] || return 1
    command=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null) || return 1
    [[ $command == *" -c $conf "* ]] || return 1
    echo "$pid"
}

# prepare_dir CONFIG_NAME FILE...: makes DIR absolute and sets conf to DIR/CONFIG_NAME;
# fails unless DIR is empty or an earlier stopped server's, whose config and FILEs (names
# in DIR) it removes.
prepare_dir() {
    local file
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd -P)
    conf=$dir/$1
    # Ceph expands $ in its config and cuts values at # and ;, nginx at blanks and ;.
    [[ $dir =~ ^[A-Za-z0-9._/+-]+$ ]] ||
        die "DIR may hold only letters, digits and ._/+- : $dir"
    if [ -e "$conf" ]; then
        grep -qxF "$MARK" "$conf" || die "$conf was not made by this script: choose another DIR"
        ! server_runs || die "a $SERVER still runs in $dir: tools/$SCRIPT_NAME stop $dir"
        rm -f "$conf"
        for file in "${@:2}"; do rm -rf "${dir:?}/$file"; done
    fi
    [ -z "$(ls -A "$dir")" ] ||
        die "$dir is neither empty nor an earlier $SERVER's: choose another DIR"
}

# wait_for WHAT COMMAND...: polls COMMAND every 0.2 s until it succeeds, failing once the
# start has taken too long.
wait_for() {
    local what=$1
    shift
    until "$@"; do
        ((SECONDS < START_TIMEOUT)) || die "gave up after ${START_TIMEOUT}s waiting for $what"
        sleep 0.2
    done
}

# stop_if_start_fails: from here until `started=1`, a start that exits, fails or is
# interrupted shows the logs and stops what it started.
stop_if_start_fails() {
    started=0
    trap on_start_exit EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
}

on_start_exit() {
    local status=$?
    [ "$started" = 0 ] || return 0
    trap - EXIT
    ((status != 0)) || status=1
    show_logs >&2
    say "start failed: stopping what it started in $dir"
    stop_all
    exit "$status"
}

# stop_dir CONFIG_NAME: stops DIR's server when DIR/CONFIG_NAME is one MARK made;
# succeeds if there is none.
stop_dir() {
    [ -d "$dir" ] || return 0
    dir=$(cd "$dir" && pwd -P)
    conf=$dir/$1
    ! grep -qxF "$MARK" "$conf" 2>/dev/null || stop_all
}
