#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, then the fuzz targets
# for KELMOR_FUZZ_SECONDS each (20 by default; 0 skips them) when clang is there.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KELMOR_BUILD_DIR:-$root/build/test}"

bash "$root/scripts/install-deps.sh"

jobs="$(nproc 2>/dev/null || echo 2)"
# The benchmarks are built too (not run), so that a change that breaks one shows here.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELMOR_WERROR=ON -DKELMOR_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --parallel "$jobs"
(cd "$build" && ctest --output-on-failure --parallel "$jobs" "$@")

fuzz_seconds="${KELMOR_FUZZ_SECONDS:-20}"
if [ "$fuzz_seconds" != 0 ]; then
  bash "$root/scripts/fuzz.sh" "$fuzz_seconds"
fi
