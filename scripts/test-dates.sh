#!/usr/bin/env bash
# The whole suite (SQLite, the test cluster, the cashier runs, the desktop) at
# the local times where the day, the month, the study year or the year turns,
# on a leap day and five years on:
#   0  31.08 23:59:50   1  01.09 00:00:10   2  31.12 23:59:50   3  01.01 00:00:10
#      (each the next one to come)
#   4  29.02 12:00:00 of the next leap year   5  today five years on, 12:00:00
#
#   scripts/test-dates.sh [--date N] [BUILD_DIR]   only entry N; BUILD_DIR as test.sh
#   scripts/test-dates.sh --list                   the dates, one a line
#
# Builds once on the real clock (make must not see skewed file times), then
# for each date runs scripts/run-tests.sh under libfaketime. The offset from
# the real clock is fixed once per date, so every process agrees on the time:
# the test cluster's server started first and each test started later (the
# "@start" form would restart the clock in each new process). The cluster is
# started a little before the date and ctest waits for it, so the tests begin
# at the date itself. Prints "DATE: N passed, M failed" per date on standard
# output; each date's ctest output and failure screenshots go to
# BUILD_DIR/test-dates/. Exits 1 when any test failed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

only=
list=
build=${ZKR_BUILD_DIR:-build}
while [[ $# -gt 0 ]]; do
    case "$1" in
    --date) only=${2:?--date wants a number}; shift 2 ;;
    --date=*) only=${1#--date=}; shift ;;
    --list) list=1; shift ;;
    -h|--help) sed -n '2,20s/^# \{0,1\}//p' "$0"; exit 0 ;;
    -*) echo "$0: unknown option $1" >&2; exit 2 ;;
    *) build=$1; shift ;;
    esac
done

now=$(date +%s)
year=$(date +%Y)

# The first MM-DD HH:MM:SS after now, in local time; GNU date refuses a
# 29 February of a common year, so that one finds the next leap year.
next_at() {
    local y t
    for (( y = year; y <= year + 8; y++ )); do
        if t=$(date -d "$y-$1 $2" +%s 2>/dev/null) && (( t > now )); then
            echo "$t"
            return
        fi
    done
    return 1
}

targets=(
    "$(next_at 08-31 23:59:50)"
    "$(next_at 09-01 00:00:10)"
    "$(next_at 12-31 23:59:50)"
    "$(next_at 01-01 00:00:10)"
    "$(next_at 02-29 12:00:00)"
    "$(date -d "$(date +%F) 12:00:00 5 years" +%s)"
)
label() { date -d "@$1" '+%d.%m.%Y %H:%M:%S'; }

if [[ -n "$list" ]]; then
    for i in "${!targets[@]}"; do echo "$i $(label "${targets[$i]}")"; done
    exit 0
fi
if [[ -n "$only" ]]; then
    if ! [[ "$only" =~ ^[0-9]+$ ]] || (( only >= ${#targets[@]} )); then
        echo "$0: --date wants 0 to $(( ${#targets[@]} - 1 ))" >&2
        exit 2
    fi
    targets=("${targets[$only]}")
fi

./scripts/install-deps.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" >&2
build=$(cd "$build" && pwd)

total=$(cd "$build" && ctest -N | sed -n 's/^Total Tests: //p')
# Seconds between starting the cluster and the date: enough for initdb and
# the demo on a busy machine.
lead=${ZKR_DATES_LEAD:-20}

failed_any=0
for target in "${targets[@]}"; do
    name=$(label "$target")
    out="$build/test-dates/$(date -d "@$target" +%Y%m%d-%H%M%S)"
    rm -rf "$out"
    mkdir -p "$out"
    rm -f "$build"/desktop-*-failure.png
    offset=$(( target - lead - $(date +%s) ))
    sign=+
    (( offset < 0 )) && sign=
    echo "== $name (clock $sign$offset s; log $out/ctest.log)" >&2
    rc=0
    # The wrapper, not a bare LD_PRELOAD: it owns libfaketime's shared
    # segments and removes them at the end. Monotonic clocks stay real.
    ZKR_CTEST_AT=$target faketime --exclude-monotonic -f "$sign$offset" \
        "$root/scripts/run-tests.sh" "$build" > "$out/ctest.log" 2>&1 || rc=$?
    mv "$build"/desktop-*-failure.png "$out/" 2>/dev/null || true
    [[ -f "$build/Testing/Temporary/LastTestsFailed.log" && $rc -ne 0 ]] \
        && cp "$build/Testing/Temporary/LastTestsFailed.log" "$out/"
    # "97% tests passed, 1 tests failed out of 40"; without it (the cluster did
    # not start) nothing passed.
    summary=$(sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\)$/\1 \2/p' "$out/ctest.log" | tail -n 1)
    if [[ -n "$summary" ]]; then
        read -r bad all <<< "$summary"
    else
        bad=$total all=$total
        tail -n 20 "$out/ctest.log" >&2
    fi
    echo "$name: $(( all - bad )) passed, $bad failed"
    if (( rc != 0 || bad != 0 )); then
        failed_any=1
        sed -n '/^The following tests FAILED:/,$p' "$out/ctest.log" >&2
    fi
done
exit "$failed_any"
