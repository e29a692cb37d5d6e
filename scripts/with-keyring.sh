#!/usr/bin/env bash
# Runs a command on the current session bus with a secret service: gnome-keyring with
# only its secret store, the login keyring unlocked (created on first use, with an empty
# password). Meant for a private bus started by dbus-run-session where no desktop
# provides one. When KELMOR_PID_FILE is set, the command's process id is written there
# (the command replaces this script, so it keeps the id).
set -euo pipefail

if ! command -v gnome-keyring-daemon >/dev/null; then
  echo "with-keyring.sh: gnome-keyring-daemon is not installed; secrets cannot be stored" >&2
else
  # The daemon forks into the background and leaves with the bus; it prints the
  # variables its clients need.
  if ! keyring_env="$(printf '\n' | gnome-keyring-daemon --unlock --components=secrets)"; then
    echo "with-keyring.sh: gnome-keyring-daemon did not start; secrets cannot be stored" >&2
    keyring_env=""
  fi
  while IFS= read -r line; do
    case "$line" in
      GNOME_KEYRING_CONTROL=*) export "${line?}" ;;
    esac
  done <<<"$keyring_env"
fi

if [ -n "${KELMOR_PID_FILE:-}" ]; then
  echo "$$" >"$KELMOR_PID_FILE.part"
  mv -f "$KELMOR_PID_FILE.part" "$KELMOR_PID_FILE"
fi
exec "$@"
