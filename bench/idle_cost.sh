#!/usr/bin/env bash
# Runs bench/idle_cost on a private Xvfb (no graphics device: OpenGL is Mesa's software
# rasteriser) with each renderer named (see idle_cost.cpp): "opengl" is Qt Quick's OpenGL
# renderer, "software" Qt Quick's own software renderer, "default" what the program
# chooses by itself on such a machine.
#
#   bench/idle_cost.sh [seconds per phase] [build directory, default build/test] [renderers, default "opengl software"]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-10}"
build="${2:-$root/build/test}"
renderers="${3:-opengl software}"
program="$build/bin/idle_cost"
if [ ! -x "$program" ]; then
  echo "idle_cost.sh: build $program first (cmake --build $build --target idle_cost)" >&2
  exit 1
fi

xvfb() { xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$@"; }
for backend in $renderers; do
  echo "== Qt Quick renderer: $backend"
  case "$backend" in
    software) QT_QUICK_BACKEND=software xvfb "$program" "$seconds" ;;
    opengl) QT_QUICK_BACKEND=rhi QSG_RHI_BACKEND=opengl xvfb "$program" "$seconds" ;;
    default) (unset QT_QUICK_BACKEND QSG_RHI_BACKEND; xvfb "$program" "$seconds") ;;
    *) echo "idle_cost.sh: unknown renderer $backend" >&2; exit 1 ;;
  esac
done
