#!/bin/bash
# Throwaway PostgreSQL cluster for the tests.
#   scripts/pg-test-cluster.sh start DIR [ZKR_DEMO]   initdb into DIR, start it on a
#       free port with its socket in DIR/sock, load the demo into database zkr_demo
#       (zkr-demo --pg; ZKR_DEMO or the second argument names the program) and
#       write the address to DIR/env (KEY=VALUE lines, then an export line).
#   scripts/pg-test-cluster.sh start-pair DIR [ZKR_DEMO]   the same primary, and
#       a streaming synchronous standby of it made with pg_basebackup in
#       DIR/standby (application name zkr_standby, synchronous_commit =
#       remote_apply) on another free port, socket in DIR/sock too; DIR/env
#       gets ZKR_PG_STANDBY_PORT as well.
#   scripts/pg-test-cluster.sh kill-primary DIR       the primary stopped as by a
#       crash (pg_ctl stop -m immediate).
#   scripts/pg-test-cluster.sh promote DIR            the standby made the primary
#       (pg_ctl promote); it then commits without waiting for a standby.
#   scripts/pg-test-cluster.sh stop DIR               fast shutdown (both of a pair).
# As root the server runs as user postgres (initdb refuses root); DIR must be
# reachable by that user (a folder under /tmp is).
set -euo pipefail

cmd=${1:-}
dir=${2:-}
if [[ -z "$cmd" || -z "$dir" ]]; then
    echo "usage: $0 start|start-pair|kill-primary|promote|stop DIR [ZKR_DEMO]" >&2
    exit 2
fi

pgbin=${PGBIN:-$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)}
if [[ -z "$pgbin" || ! -x "$pgbin/initdb" ]]; then
    echo "$0: PostgreSQL server binaries not found (set PGBIN)" >&2
    exit 1
fi

as_server() {
    if [[ $(id -u) -eq 0 ]]; then
        runuser -u postgres -- "$@"
    else
        "$@"
    fi
}

# First port from $1 (default 55432) that nothing listens on.
free_port() {
    local p
    for p in $(seq "${1:-55432}" 55632); do
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
            echo "$p"
            return 0
        fi
    done
    return 1
}

# Starts the cluster in data folder $1 (log $2, further server options $3)
# on the first free port from 55432 and prints the port. Another cluster
# starting at the same moment may take the port we found free; then the
# next free one is tried.
start_on_free_port() {
    local data=$1 log=$2 extra=${3:-} port=55431 attempt
    for attempt in 1 2 3 4 5; do
        port=$(free_port $((port + 1))) || { echo "$0: no free port" >&2; return 1; }
        if as_server "$pgbin/pg_ctl" -D "$data" -l "$log" -w -t 60 \
            -o "-p $port -k $dir/sock -c listen_addresses=127.0.0.1 $extra" start > /dev/null 2>&1; then
            echo "$port"
            return 0
        fi
        grep -q "could not bind\|could not create listen socket\|Address already in use" "$log" || break
    done
    cat "$log" >&2
    return 1
}

psql_at() {
    "$pgbin/psql" -X -q -At -h "$dir/sock" -p "$1" -U postgres -d postgres -c "$2"
}

# Waits up to 60 s until the statement $2 on port $1 answers t.
wait_for() {
    local i
    for i in $(seq 1 600); do
        [[ "$(psql_at "$1" "$2" 2>/dev/null)" == t ]] && return 0
        sleep 0.1
    done
    echo "$0: timed out waiting for: $2" >&2
    return 1
}

case "$cmd" in
start-pair)
    "$0" start "$dir" "${3:-${ZKR_DEMO:-}}" > /dev/null
    dir=$(cd "$dir" && pwd)
    port=$(sed -n 's/^ZKR_PG_PORT=//p' "$dir/env")
    trap '"$0" stop "$dir" > /dev/null 2>&1 || true' ERR
    # -R: standby.signal and primary_conninfo; WAL streamed while copying.
    as_server "$pgbin/pg_basebackup" -h "$dir/sock" -p "$port" -U postgres -D "$dir/standby" -R -X stream \
        -c fast > "$dir/basebackup.log" 2>&1 || { cat "$dir/basebackup.log" >&2; false; }
    # The standby's application name is what the primary's
    # synchronous_standby_names names; its feedback keeps the primary's
    # vacuum from cancelling the reports read on it.
    sport=$(start_on_free_port "$dir/standby" "$dir/standby.log" \
        "-c cluster_name=zkr_standby -c hot_standby_feedback=on")
    wait_for "$port" "SELECT count(*) = 1 FROM pg_stat_replication WHERE application_name = 'zkr_standby' AND state = 'streaming'"
    psql_at "$port" "ALTER SYSTEM SET synchronous_standby_names = 'zkr_standby'" > /dev/null
    psql_at "$port" "ALTER SYSTEM SET synchronous_commit = 'remote_apply'" > /dev/null
    psql_at "$port" "SELECT pg_reload_conf()" > /dev/null
    wait_for "$port" "SELECT count(*) = 1 FROM pg_stat_replication WHERE application_name = 'zkr_standby' AND sync_state = 'sync'"
    trap - ERR
    {
        head -n 4 "$dir/env"
        echo "ZKR_PG_STANDBY_PORT=$sport"
        echo "export ZKR_PG_HOST ZKR_PG_PORT ZKR_PG_USER ZKR_PG_DB ZKR_PG_STANDBY_PORT"
    } > "$dir/env.new"
    mv "$dir/env.new" "$dir/env"
    head -n 5 "$dir/env"
    ;;
kill-primary)
    as_server "$pgbin/pg_ctl" -D "$dir/data" -m immediate -w stop > /dev/null
    ;;
promote)
    dir=$(cd "$dir" && pwd)
    sport=$(sed -n 's/^ZKR_PG_STANDBY_PORT=//p' "$dir/env")
    as_server "$pgbin/pg_ctl" -D "$dir/standby" -w -t 60 promote > /dev/null
    # Alone now: a commit must not wait for a standby it no longer has.
    psql_at "$sport" "ALTER SYSTEM RESET synchronous_standby_names" > /dev/null
    psql_at "$sport" "SELECT pg_reload_conf()" > /dev/null
    wait_for "$sport" "SELECT NOT pg_is_in_recovery()"
    ;;
start)
    demo=${3:-${ZKR_DEMO:-}}
    if [[ -z "$demo" || ! -x "$demo" ]]; then
        echo "$0: zkr-demo not found (argument 3 or ZKR_DEMO)" >&2
        exit 1
    fi
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    mkdir -p "$dir/sock"
    if [[ $(id -u) -eq 0 ]]; then
        chown postgres "$dir" "$dir/sock"
    fi
    as_server "$pgbin/initdb" -D "$dir/data" -U postgres -E UTF8 --locale=C.UTF-8 \
        --auth-local=trust --auth-host=scram-sha-256 > "$dir/initdb.log" 2>&1 \
        || { cat "$dir/initdb.log" >&2; exit 1; }
    port=$(start_on_free_port "$dir/data" "$dir/server.log")
    # From here on a failure leaves no server behind.
    trap 'as_server "$pgbin/pg_ctl" -D "$dir/data" -m fast -w stop > /dev/null 2>&1 || true' ERR
    "$pgbin/psql" -X -q -h "$dir/sock" -p "$port" -U postgres -d postgres \
        -c "CREATE DATABASE zkr_demo" > /dev/null
    # The tests' fixed demo day (tests/support/TestSupport.h: kDemoDay), and
    # a server clock the tests may set per session (zkr_now() reads zkr.now).
    if ! ZKR_PG_USER=postgres "$demo" --pg "$dir/sock:$port/zkr_demo" --today "${ZKR_DEMO_TODAY:-20.12.2026}" \
        > "$dir/demo.log" 2>&1; then
        cat "$dir/demo.log" >&2
        as_server "$pgbin/pg_ctl" -D "$dir/data" -m fast -w stop > /dev/null 2>&1 || true
        exit 1
    fi
    "$pgbin/psql" -X -q -h "$dir/sock" -p "$port" -U postgres -d zkr_demo \
        -c "UPDATE zkr_testclock SET from_session = 1" > /dev/null
    trap - ERR
    {
        echo "ZKR_PG_HOST=$dir/sock"
        echo "ZKR_PG_PORT=$port"
        echo "ZKR_PG_USER=postgres"
        echo "ZKR_PG_DB=zkr_demo"
        echo "export ZKR_PG_HOST ZKR_PG_PORT ZKR_PG_USER ZKR_PG_DB"
    } > "$dir/env"
    head -n 4 "$dir/env"
    ;;
stop)
    for data in "$dir/data" "$dir/standby"; do
        if [[ -f "$data/postmaster.pid" ]]; then
            as_server "$pgbin/pg_ctl" -D "$data" -m fast -w stop > /dev/null
        fi
    done
    ;;
*)
    echo "usage: $0 start|start-pair|kill-primary|promote|stop DIR [ZKR_DEMO]" >&2
    exit 2
    ;;
esac
