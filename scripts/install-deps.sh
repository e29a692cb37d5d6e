#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# As root it runs apt-get; otherwise it prints the exact command and stops.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools
  qml6-module-qtqml qml6-module-qtqml-workerscript qml6-module-qtquick
  qml6-module-qtquick-controls qml6-module-qtquick-templates qml6-module-qtquick-window
  qml6-module-qtquick-layouts qml6-module-qtquick-dialogs
  qml6-module-qt-labs-folderlistmodel qt6-shadertools-dev qt6-multimedia-dev qt6-translations-l10n
  qt6-image-formats-plugins qt6-pdf-dev libhpdf-dev
  qcoro-qt6-dev nlohmann-json3-dev libsqlite3-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libcpp-httplib-dev libssl-dev zlib1g-dev libzip-dev libgumbo-dev
  qtkeychain-qt6-dev libsecret-1-0 dbus gnome-keyring
  libgl-dev libxkbcommon-dev fonts-dejavu-core
  xvfb xauth libgl1-mesa-dri
  zip unzip time tzdata lld
  clang libclang-rt-14-dev
  fonts-paratype fonts-inter fonts-roboto fonts-noto-color-emoji
  g++-mingw-w64-x86-64 wine wine64
)

# One query for all of them: dpkg-query names each package it knows with its state (and
# complains on stderr about the ones it has never heard of).
declare -A installed=()
while IFS=$'\t' read -r name state; do
  if [ "$state" = "install ok installed" ]; then
    installed["$name"]=1
  fi
done < <(dpkg-query -W -f='${Package}\t${Status}\n' "${PACKAGES[@]}" 2>/dev/null || true)

missing=()
for p in "${PACKAGES[@]}"; do
  if [ -z "${installed[$p]:-}" ]; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

cmd="apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages. Run as root:"
  echo "  apt-get update && $cmd"
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# shellcheck disable=SC2086
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
