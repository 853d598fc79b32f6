#!/usr/bin/env bash
# Runs the tests of a build folder: starts a throwaway PostgreSQL cluster
# and, meanwhile, a primary with a synchronous standby (ZKR_PG_PAIR names its
# folder; the failover test kills that primary), runs every test with CTest
# offscreen (further arguments go to ctest), and stops both whatever happens.
#   scripts/run-tests.sh BUILD_DIR [CTEST_ARGS...]
# ZKR_CTEST_AT=EPOCH holds ctest back until that second of the clock the
# processes see, so the tests begin at a chosen time however long the cluster
# took to start (scripts/test-dates.sh).
set -euo pipefail
if [[ $# -lt 1 ]]; then
    echo "usage: $0 BUILD_DIR [CTEST_ARGS...]" >&2
    exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
shift

export QT_QPA_PLATFORM=offscreen
pgdir=$(mktemp -d /tmp/zkr-pg.XXXXXX)
pairdir=$(mktemp -d /tmp/zkr-pair.XXXXXX)
cleanup() {
    "$root/scripts/pg-test-cluster.sh" stop "$pgdir" >/dev/null 2>&1 || true
    "$root/scripts/pg-test-cluster.sh" stop "$pairdir" >/dev/null 2>&1 || true
    rm -rf "$pgdir" "$pairdir"
}
trap cleanup EXIT
"$root/scripts/pg-test-cluster.sh" start-pair "$pairdir" "$build/db/demo/zkr-demo" > "$pairdir.log" 2>&1 &
pairpid=$!
"$root/scripts/pg-test-cluster.sh" start "$pgdir" "$build/db/demo/zkr-demo"
if ! wait "$pairpid"; then
    cat "$pairdir.log" >&2
    rm -f "$pairdir.log"
    exit 1
fi
rm -f "$pairdir.log"
set -a; . "$pgdir/env"; set +a
export ZKR_PG_PAIR=$pairdir
if [[ -n "${ZKR_CTEST_AT:-}" ]]; then
    late=$(( $(date +%s) - ZKR_CTEST_AT ))
    if (( late > 0 )); then
        echo "$0: the cluster took ${late} s longer than allowed; the tests start late" >&2
    else
        sleep $(( -late ))
    fi
fi
cd "$build"
ctest --output-on-failure -j"$(nproc)" --timeout 600 "$@"
