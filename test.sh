#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test with a throwaway
# PostgreSQL cluster (scripts/run-tests.sh).
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
build=${ZKR_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)"
exec ./scripts/run-tests.sh "$build"
