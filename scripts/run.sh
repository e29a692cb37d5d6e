#!/usr/bin/env bash
# Builds a developer build and runs Kelmor. Unless KELMOR_ENDPOINTS already names an
# endpoints file (real servers), the fake services of sandbox/ are started first and
# stopped again when Kelmor exits. Extra arguments go to Kelmor.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/dev"

bash "$root/scripts/install-deps.sh"

jobs="$(nproc 2>/dev/null || echo 2)"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELMOR_DEV_ENDPOINTS=ON \
  -DBUILD_TESTING=OFF -DKELMOR_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --parallel "$jobs"

sandbox_pid=""
kelmor_pid=""
# Kelmor first, then the services it talks to. Called from the EXIT trap.
# shellcheck disable=SC2317
stop_all() {
  local pid
  for pid in "$kelmor_pid" "$sandbox_pid"; do
    if [ -n "$pid" ]; then
      kill -TERM "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  kelmor_pid=""
  sandbox_pid=""
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if [ -n "${KELMOR_ENDPOINTS:-}" ]; then
  if [ ! -r "$KELMOR_ENDPOINTS" ]; then
    echo "run.sh: KELMOR_ENDPOINTS names '$KELMOR_ENDPOINTS', which cannot be read" >&2
    exit 1
  fi
  endpoints="$KELMOR_ENDPOINTS"
else
  endpoints="$build/kelmor-endpoints.json"
  rm -f "$endpoints" "$endpoints.part"
  "$build/bin/kelmor-sandbox" --endpoints "$endpoints" &
  sandbox_pid=$!
  # The sandbox writes the file once every service listens.
  for _ in $(seq 1 300); do
    [ -f "$endpoints" ] && break
    if ! kill -0 "$sandbox_pid" 2>/dev/null; then
      wait "$sandbox_pid" 2>/dev/null || true
      sandbox_pid=""
      echo "run.sh: kelmor-sandbox exited before it was ready" >&2
      exit 1
    fi
    sleep 0.1
  done
  if [ ! -f "$endpoints" ]; then
    echo "run.sh: kelmor-sandbox did not write $endpoints within 30 s" >&2
    exit 1
  fi
fi

# Kelmor runs in the background so that a signal to this script is handled at once
# (and passed on) rather than after Kelmor has exited.
KELMOR_ENDPOINTS="$endpoints" "$build/bin/kelmor" "$@" &
kelmor_pid=$!
status=0
wait "$kelmor_pid" || status=$?
kelmor_pid=""
exit "$status"
