#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang (build/fuzz) and runs each for a fixed time
# over the seeds from sandbox/fixtures; fails on a crash, a sanitizer report or an input that
# takes too long. Does nothing without clang.
#
#   scripts/fuzz.sh [seconds per target, default 20]
#
# The course archive reader runs for KELMOR_ARCHIVE_FUZZ_SECONDS (default 60) with its ZIP
# dictionary, over the hostile corpus and small exported courses of fuzz/corpus.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KELMOR_FUZZ_BUILD_DIR:-$root/build/fuzz}"
seconds="${1:-20}"
archive_seconds="${KELMOR_ARCHIVE_FUZZ_SECONDS:-60}"

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ not found, the fuzz targets are skipped"
  exit 0
fi

# clang without its runtime (libclang-rt-14-dev) cannot link a fuzz target.
probe="$(mktemp -d)"
if ! echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }' \
    | clang++ -fsanitize=fuzzer -x c++ - -o "$probe/probe" >/dev/null 2>&1; then
  rm -rf "$probe"
  echo "fuzz: clang++ has no libFuzzer (libclang-rt-14-dev), the fuzz targets are skipped"
  exit 0
fi
rm -rf "$probe"

jobs="$(nproc 2>/dev/null || echo 2)"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKELMOR_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target fuzz_all --parallel "$jobs"

fixtures="$root/sandbox/fixtures"
seeds="$root/fuzz/seeds"
# Seeds per target: the fixtures' replies for the JSON readers, their pages for the HTML ones.
declare -A corpus=(
  [fuzz_json]="$seeds/json $fixtures/ardenta $fixtures/moodle $fixtures/dmr"
  [fuzz_replies]="$seeds/json $fixtures/ardenta $fixtures/moodle $fixtures/dmr"
  [fuzz_messenger]="$seeds/json $fixtures/moodle"
  [fuzz_question_page]="$seeds/html $fixtures/moodle/quiz"
  [fuzz_html]="$seeds/html $fixtures/moodle/quiz"
  [course_archive_fuzz]="$root/fuzz/corpus/course_archive"
  [fuzz_grading_definition]="$seeds/json $fixtures/moodle"
  [fuzz_cloud_answers]="$seeds/json $fixtures/cloud"
  [fuzz_material_blocks]="$seeds/html $fixtures/moodle/quiz"
  [fuzz_tray_menu]=""
  [fuzz_teacher_vault]="$seeds/teacher_vault"
  [fuzz_teacher_replies]="$seeds/teacher_replies $fixtures/moodle $fixtures/ardenta"
  [fuzz_teacher_inputs]="$seeds/teacher_inputs"
)
# Per target: its time, then extra options.
declare -A budget=([course_archive_fuzz]="$archive_seconds")
declare -A options=([course_archive_fuzz]="-dict=$root/fuzz/dictionaries/zip.dict -rss_limit_mb=2048")
status=0
for target in fuzz_json fuzz_replies fuzz_messenger fuzz_question_page fuzz_html course_archive_fuzz fuzz_grading_definition fuzz_cloud_answers fuzz_material_blocks fuzz_tray_menu fuzz_teacher_vault fuzz_teacher_replies fuzz_teacher_inputs; do
  work="$build/corpus/$target"
  artifacts="$build/artifacts/$target/"
  mkdir -p "$work" "$artifacts"
  # shellcheck disable=SC2086 # the seed folders are a list
  if ! "$build/fuzz/$target" -max_total_time="${budget[$target]:-$seconds}" -timeout=10 -rss_limit_mb=4096 -max_len=1048576 \
      ${options[$target]:-} -print_final_stats=1 -artifact_prefix="$artifacts" "$work" ${corpus[$target]} \
      >"$build/$target.log" 2>&1; then
    echo "fuzz: $target failed; the input is in $artifacts, the log in $build/$target.log"
    tail -n 40 "$build/$target.log"
    status=1
  else
    echo "fuzz: $target: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$build/$target.log" | grep -o '[0-9]*$') runs in ${budget[$target]:-$seconds} s, no failure"
  fi
done
exit "$status"
