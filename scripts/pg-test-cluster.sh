#!/bin/bash
# Throwaway PostgreSQL cluster for the tests.
#   scripts/pg-test-cluster.sh start DIR [ZKR_DEMO]   initdb into DIR, start it on a
#       free port with its socket in DIR/sock, load the demo into database zkr_demo
#       (zkr-demo --pg; ZKR_DEMO or the second argument names the program) and
#       write the address to DIR/env (KEY=VALUE lines, then an export line).
#   scripts/pg-test-cluster.sh stop DIR               fast shutdown.
# As root the server runs as user postgres (initdb refuses root); DIR must be
# reachable by that user (a folder under /tmp is).
set -euo pipefail

cmd=${1:-}
dir=${2:-}
if [[ -z "$cmd" || -z "$dir" ]]; then
    echo "usage: $0 start|stop DIR [ZKR_DEMO]" >&2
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

case "$cmd" in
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
    # Another cluster starting at the same moment may take the port we found
    # free; then the next free one is tried.
    port=55431
    started=
    for attempt in 1 2 3 4 5; do
        port=$(free_port $((port + 1))) || { echo "$0: no free port" >&2; exit 1; }
        if as_server "$pgbin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 30 \
            -o "-p $port -k $dir/sock -c listen_addresses=127.0.0.1" start > /dev/null 2>&1; then
            started=1
            break
        fi
        grep -q "could not bind\|could not create listen socket\|Address already in use" "$dir/server.log" || break
    done
    [[ -n "$started" ]] || { cat "$dir/server.log" >&2; exit 1; }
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
    if [[ -f "$dir/data/postmaster.pid" ]]; then
        as_server "$pgbin/pg_ctl" -D "$dir/data" -m fast -w stop > /dev/null
    fi
    ;;
*)
    echo "usage: $0 start|stop DIR [ZKR_DEMO]" >&2
    exit 2
    ;;
esac
