#!/usr/bin/env bash
# Runs a Win32 test program under Wine, in a Wine prefix of its own inside the build
# tree. The first start creates the prefix (bounded in time) and switches it to Wine's
# null display driver, so windows work without an X server.
set -uo pipefail

exe="$1"
prefix="$2"

export WINEPREFIX="$prefix"
export WINEDEBUG=-all
export WINEARCH=win64
# No Mono or Gecko download prompts while the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="
export HOME="${HOME:-$prefix}"
unset DISPLAY WAYLAND_DISPLAY

mkdir -p "$prefix"
stop_server() { timeout 30 wineserver -k >/dev/null 2>&1 || true; }
trap stop_server EXIT

if [ ! -f "$prefix/.kelmor-prefix-ready" ]; then
  if ! timeout 300 wineboot --init >/dev/null 2>&1; then
    echo "wineboot --init failed or took longer than 300 s" >&2
    exit 1
  fi
  if ! timeout 60 wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1; then
    echo "could not select Wine's null display driver" >&2
    exit 1
  fi
  # Let the server write the registry out and end, so the next start reads it.
  timeout 60 wineserver -w >/dev/null 2>&1 || stop_server
  touch "$prefix/.kelmor-prefix-ready"
fi

timeout 600 wine "$exe"
