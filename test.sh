#!/usr/bin/env bash
# Installs what is missing, builds, starts a throwaway PostgreSQL cluster,
# runs every test with CTest offscreen, and stops the cluster whatever happens.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
build=${ZKR_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)"

export QT_QPA_PLATFORM=offscreen
pgdir=$(mktemp -d /tmp/zkr-pg.XXXXXX)
cleanup() { ./scripts/pg-test-cluster.sh stop "$pgdir" || true; rm -rf "$pgdir"; }
trap cleanup EXIT
if [ -x scripts/pg-test-cluster.sh ]; then
  ./scripts/pg-test-cluster.sh start "$pgdir" "$build"
  set -a; . "$pgdir/env"; set +a
fi
cd "$build"
ctest --output-on-failure -j"$(nproc)" --timeout 600
