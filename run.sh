#!/usr/bin/env bash
# Installs what is missing, builds the programs in Release (not the tests),
# creates the demo database once and starts the workstation on it.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target zkr-kassa zkr-demo zkr-settings zkr-admin zkr-report
if [ ! -f demo/ZKR ]; then
  ./build/db/demo/zkr-demo demo
fi
exec ./build/src/app/zkr-kassa --settings demo/ZKR "$@"
