#!/usr/bin/env bash
# Builds a developer build and runs Kelmor. Unless KELMOR_ENDPOINTS already names an
# endpoints file (real servers), the fake services of sandbox/ are started first and
# stopped again when Kelmor exits. Extra arguments go to Kelmor.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/dev"

bash "$root/scripts/install-deps.sh"

jobs="$(nproc 2>/dev/null || echo 2)"
# Configured once (with the client id the fake cloud sign-in knows); afterwards the build itself runs CMake again when a CMake file changed.
if [ ! -f "$build/build.ninja" ] || [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELMOR_DEV_ENDPOINTS=ON \
    -DBUILD_TESTING=OFF -DKELMOR_BUILD_BENCH=OFF \
    -DKELMOR_GOOGLE_CLIENT_ID=kelmor-sandbox.apps.googleusercontent.com >/dev/null
fi
cmake --build "$build" --parallel "$jobs"

# This run's own files (the fake services' endpoints, Kelmor's process id), so that a
# second run.sh started meanwhile never touches the first one's.
run_dir="$(mktemp -d "${TMPDIR:-/tmp}/kelmor-run.XXXXXX")"
sandbox_pid=""
kelmor_pid=""
bus_pid=""
# Kelmor first, then its private bus (which ends with it), then the services it talks
# to. Called from the EXIT trap.
# shellcheck disable=SC2317
stop_all() {
  if [ -n "$kelmor_pid" ]; then
    kill -TERM "$kelmor_pid" 2>/dev/null || true
    # Kelmor is the private bus's child when there is one: the bus waits for it.
    if [ -z "$bus_pid" ]; then
      wait "$kelmor_pid" 2>/dev/null || true
    fi
  elif [ -n "$bus_pid" ]; then
    kill -TERM "$bus_pid" 2>/dev/null || true
  fi
  if [ -n "$bus_pid" ]; then
    # It ends once Kelmor has, and takes its bus daemon and keyring along.
    wait "$bus_pid" 2>/dev/null || true
  fi
  if [ -n "$sandbox_pid" ]; then
    kill -TERM "$sandbox_pid" 2>/dev/null || true
    wait "$sandbox_pid" 2>/dev/null || true
  fi
  kelmor_pid=""
  bus_pid=""
  sandbox_pid=""
  rm -rf "$run_dir"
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
  endpoints="$run_dir/endpoints.json"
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

# The keychain needs a secret service on the session bus. Without a session bus (a bare
# console, a container, CI) Kelmor runs on a private one with a keyring of its own,
# which both end with it.
has_session_bus() {
  [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] && return 0
  [ -n "${XDG_RUNTIME_DIR:-}" ] && [ -S "$XDG_RUNTIME_DIR/bus" ] && return 0
  return 1
}

# Kelmor runs in the background so that a signal to this script is handled at once
# (and passed on) rather than after Kelmor has exited.
status=0
if has_session_bus || ! command -v dbus-run-session >/dev/null; then
  KELMOR_ENDPOINTS="$endpoints" "$build/bin/kelmor" "$@" &
  kelmor_pid=$!
  wait "$kelmor_pid" || status=$?
  kelmor_pid=""
else
  # dbus-run-session does not pass signals on, so Kelmor's own id is taken from the
  # file the wrapper writes.
  pid_file="$run_dir/kelmor.pid"
  KELMOR_ENDPOINTS="$endpoints" KELMOR_PID_FILE="$pid_file" \
    dbus-run-session -- bash "$root/scripts/with-keyring.sh" "$build/bin/kelmor" "$@" &
  bus_pid=$!
  for _ in $(seq 1 100); do
    [ -f "$pid_file" ] && break
    kill -0 "$bus_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -f "$pid_file" ] && kelmor_pid="$(cat "$pid_file")"
  wait "$bus_pid" || status=$?
  bus_pid=""
  kelmor_pid=""
fi
exit "$status"
