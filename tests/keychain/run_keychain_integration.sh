#!/bin/sh
# Runs the keychain integration tests against a real Secret Service: a private D-Bus
# session with gnome-keyring-daemon unlocked by a throwaway password, in a throwaway home
# and runtime directory, so no keyring of the user running it is ever touched. Works as
# root and without a display.
#
#   run_keychain_integration.sh <keychain_tests binary> [gtest arguments...]
set -eu

if [ $# -lt 1 ]; then
  echo "usage: $0 <keychain_tests binary> [gtest arguments...]" >&2
  exit 2
fi
binary=$1
shift
if [ ! -x "$binary" ]; then
  echo "keychain integration tests: no test binary at $binary" >&2
  exit 1
fi

missing=
for tool in dbus-run-session gnome-keyring-daemon; do
  command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
done
if [ -n "$missing" ]; then
  echo "keychain integration tests: missing$missing (Debian packages dbus, gnome-keyring);" \
       "run scripts/install-deps.sh as root" >&2
  exit 1
fi

sandbox=$(mktemp -d "${TMPDIR:-/tmp}/kelmor-keychain.XXXXXX")
trap 'rm -rf "$sandbox"' EXIT
trap 'exit 130' INT TERM
mkdir -p "$sandbox/home" "$sandbox/runtime"
chmod 700 "$sandbox/home" "$sandbox/runtime"

# Everything the daemon and the tests write stays in the sandbox; a private runtime
# directory also keeps the daemon from finding (and unlocking) one already running.
export HOME="$sandbox/home"
export XDG_RUNTIME_DIR="$sandbox/runtime"
export XDG_DATA_HOME="$HOME/.local/share"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_CACHE_HOME="$HOME/.cache"
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL SSH_AUTH_SOCK
export KELMOR_KEYCHAIN_INTEGRATION=1
export KELMOR_KEYCHAIN_SANDBOX="$HOME"
export QT_QPA_PLATFORM=offscreen

status=0
dbus-run-session -- sh -c '
  sandbox=$1
  binary=$2
  shift 2
  # Unlocking creates the "login" keyring, the default collection, on first use.
  # Starting the secrets component puts the daemon on this session bus at once, so it
  # leaves with the bus when the session ends, whatever the tests do.
  log="$sandbox/gnome-keyring.log"
  if ! printf %s kelmor-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>"$log" ||
     ! gnome-keyring-daemon --start --components=secrets >/dev/null 2>>"$log"; then
    echo "keychain integration tests: gnome-keyring-daemon did not start:" >&2
    cat "$log" >&2
    exit 1
  fi
  exec "$binary" --gtest_filter="KeychainIntegration*" "$@"
' sh "$sandbox" "$binary" "$@" || status=$?
exit "$status"
