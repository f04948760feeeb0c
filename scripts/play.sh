#!/usr/bin/env bash
# Builds Brakenfold and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
bf_install_deps
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRAKENFOLD_TESTS=OFF
cmake --build build --target brakenfold
exec ./build/brakenfold
