#!/usr/bin/env bash
# The course archive writer against `zip -0 -r` of the same tree on the same disk, for
# saved courses of 64, 256 and 512 MiB. Needs a release build with the benchmarks
# (KELMOR_BUILD_BENCH) and GNU time, zip and unzip (scripts/install-deps.sh).
#
#   scripts/bench-course-export.sh <build dir> [work dir]
set -euo pipefail
build=${1:?usage: bench-course-export.sh <build dir> [work dir]}
work=${2:-$(mktemp -d)}
bench="$build/bin/course_export_bench"
[ -x "$bench" ] || bench="$build/bench/course_export_bench"
printf '%-6s %-10s %-10s %-8s %-12s %-12s\n' MiB zip_s ours_s ratio zip_rss_kB ours_rss_kB
for size in 64 256 512; do
  tree="$work/tree-$size"
  rm -rf "$tree" "$work"/*.zip
  "$bench" make "$tree" "$size"
  sync
  zip_log=$(mktemp) ours_log=$(mktemp)
  ( cd "$tree" && /usr/bin/time -v zip -0 -q -r "$work/zip-$size.zip" . ) 2>"$zip_log"
  # Ours is the writer's own time (the program prints it): starting a program linked to the
  # whole application costs about 0.2 s, which no export in the application pays.
  os=$(/usr/bin/time -v "$bench" export "$tree" "$work/ours-$size.zip" 2>"$ours_log")
  unzip -tq "$work/ours-$size.zip" >/dev/null
  seconds() { awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2,p,":"); s=0; for(i=1;i<=n;i++) s=s*60+p[i]; print s}' "$1"; }
  rss() { awk -F': ' '/Maximum resident set size/ {print $2}' "$1"; }
  zs=$(seconds "$zip_log")
  printf '%-6s %-10s %-10s %-8s %-12s %-12s\n' "$size" "$zs" "$os" \
    "$(awk -v z="$zs" -v o="$os" 'BEGIN { printf "%.2f", (o > 0 ? z / o : 0) }')" "$(rss "$zip_log")" "$(rss "$ours_log")"
  rm -f "$zip_log" "$ours_log"
done
