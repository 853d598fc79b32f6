#!/usr/bin/env bash
# Installs what is missing, builds, starts a throwaway PostgreSQL cluster,
# runs every test with CTest offscreen, and stops the cluster whatever happens.
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD
./scripts/install-deps.sh
build=${ZKR_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)"

export QT_QPA_PLATFORM=offscreen
pgdir=$(mktemp -d /tmp/zkr-pg.XXXXXX)
cleanup() { "$root/scripts/pg-test-cluster.sh" stop "$pgdir" >/dev/null 2>&1 || true; rm -rf "$pgdir"; }
trap cleanup EXIT
"$root/scripts/pg-test-cluster.sh" start "$pgdir" "$root/$build/db/demo/zkr-demo"
set -a; . "$pgdir/env"; set +a
cd "$build"
ctest --output-on-failure -j"$(nproc)" --timeout 600
