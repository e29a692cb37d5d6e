#!/usr/bin/env bash
# Runs bench/idle_cost on a private Xvfb (no graphics device: OpenGL is Mesa's software
# rasteriser) with each renderer named (see idle_cost.cpp): "opengl" is Qt Quick's OpenGL
# renderer, "software" Qt Quick's own software renderer, "default" what the program
# chooses by itself on such a machine.
#
#   bench/idle_cost.sh [seconds per phase] [build directory, default build/test] [renderers, default "opengl software"] [looks, e.g. "light dark terminal"; default: the settings' default]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-10}"
build="${2:-$root/build/test}"
renderers="${3:-opengl software}"
looks="${4:-}"
program="$build/bin/idle_cost"
if [ ! -x "$program" ]; then
  echo "idle_cost.sh: build $program first (cmake --build $build --target idle_cost)" >&2
  exit 1
fi

xvfb() { xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$@"; }
for backend in $renderers; do
  # "-": no look named, the program's own default.
  for look in ${looks:--}; do
    args=("$seconds")
    [ "$look" != "-" ] && args+=("$look")
    echo "== Qt Quick renderer: $backend${looks:+, look: $look}"
    case "$backend" in
      software) QT_QUICK_BACKEND=software xvfb "$program" "${args[@]}" ;;
      opengl) QT_QUICK_BACKEND=rhi QSG_RHI_BACKEND=opengl xvfb "$program" "${args[@]}" ;;
      default) (unset QT_QUICK_BACKEND QSG_RHI_BACKEND; xvfb "$program" "${args[@]}") ;;
      *) echo "idle_cost.sh: unknown renderer $backend" >&2; exit 1 ;;
    esac
  done
done
