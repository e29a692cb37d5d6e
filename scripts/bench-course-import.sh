#!/usr/bin/env bash
# The import's reading of course archives against `unzip` of the same archive on the same
# disk, for archives of 64, 256 and 512 MiB of materials; the preview's reading (`inspect`)
# beside. Needs a release build with the benchmarks (KELMOR_BUILD_BENCH) and GNU time and
# unzip (scripts/install-deps.sh).
#
#   scripts/bench-course-import.sh <build dir> [work dir]
set -euo pipefail
build=${1:?usage: bench-course-import.sh <build dir> [work dir]}
work=${2:-$(mktemp -d)}
bench="$build/bin/course_import_bench"
[ -x "$bench" ] || bench="$build/bench/course_import_bench"
seconds() { awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2,p,":"); s=0; for(i=1;i<=n;i++) s=s*60+p[i]; print s}' "$1"; }
rss() { awk -F': ' '/Maximum resident set size/ {print $2}' "$1"; }
printf '%-6s %-10s %-10s %-10s %-8s %-12s %-12s\n' MiB unzip_s ours_s inspect_s ratio unzip_rss_kB ours_rss_kB
for size in 64 256 512; do
  archive="$work/course-$size.zip"
  rm -rf "$work/unzipped" "$work"/stage-*
  [ -f "$archive" ] || "$bench" make "$archive" "$size"
  sync
  unzip_log=$(mktemp) ours_log=$(mktemp)
  /usr/bin/time -v unzip -q "$archive" -d "$work/unzipped" 2>"$unzip_log"
  rm -rf "$work/unzipped"
  sync
  # Ours is the reading's own time (the program prints it): starting a program linked to
  # the whole application costs about 0.2 s, which no import in the application pays.
  os=$(/usr/bin/time -v "$bench" read "$archive" "$work" 2>"$ours_log")
  is=$("$bench" inspect "$archive")
  us=$(seconds "$unzip_log")
  printf '%-6s %-10s %-10s %-10s %-8s %-12s %-12s\n' "$size" "$us" "$os" "$is" \
    "$(awk -v u="$us" -v o="$os" 'BEGIN { printf "%.2f", (o > 0 ? u / o : 0) }')" "$(rss "$unzip_log")" "$(rss "$ours_log")"
  rm -f "$unzip_log" "$ours_log"
done
