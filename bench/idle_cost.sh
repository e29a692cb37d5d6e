#!/usr/bin/env bash
# Runs bench/idle_cost on a private Xvfb with both renderers (see idle_cost.cpp).
#
#   bench/idle_cost.sh [seconds per phase] [build directory, default build/test]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-10}"
build="${2:-$root/build/test}"
program="$build/bin/idle_cost"
if [ ! -x "$program" ]; then
  echo "idle_cost.sh: build $program first (cmake --build $build --target idle_cost)" >&2
  exit 1
fi

for backend in opengl software; do
  echo "== Qt Quick renderer: $backend"
  if [ "$backend" = software ]; then
    QT_QUICK_BACKEND=software xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$program" "$seconds"
  else
    QT_QUICK_BACKEND=rhi QSG_RHI_BACKEND=opengl \
      xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$program" "$seconds"
  fi
done
