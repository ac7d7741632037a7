#!/usr/bin/env bash
# Builds everything and runs every test. This is what CI runs.
#
# Each stage writes its whole output to a log in build/logs/ and shows one
# line with its counts; a stage that fails also shows the names of its
# failed tests, their own output and the end of its log. A test that passed
# only when run again counts as passed and is named ("passed on retry").
# The last line counts every test of every stage, "N passed, M failed, K
# skipped", below the names of every test that did not simply pass. The
# exit status is non-zero when anything failed.
set -uo pipefail
cd "$(dirname "$0")/.."

# Every package of the whole run, named at once before anything starts.
bash scripts/deps.sh test || { echo "0 passed, 1 failed, 0 skipped"; exit 1; }

jobs=${WEXLOR_JOBS:-$(nproc)}
[ "$jobs" -gt 8 ] && [ -z "${WEXLOR_JOBS:-}" ] && jobs=8
export WEXLOR_JOBS=$jobs
logs=$PWD/build/logs
rm -rf "$logs"
mkdir -p "$logs"
passed=0
failed=0
skipped=0

failed_names=()
retried_names=()
skipped_names=()

# Records a stage that has run: its name, kind, log and exit status. Its
# tests are read from the log by scripts/test_results.py (by the way its
# runner reports them: ctest, gtest, rows of our scripts, or one for the
# stage as a whole). A failing stage shows its failed tests' names and
# their own output first, then the end of its log.
record() {
  local name=$1 kind=$2 log=$3 status=$4 p f s what test note="" outputs results
  outputs=$(mktemp)
  results=$(python3 scripts/test_results.py "$kind" "$log" "$status" "$outputs" 2>&1) ||
    results="0 1 0"$'\n'"failed reading the log: $results"
  read -r p f s <<<"$(head -n 1 <<<"$results")"
  passed=$((passed + p))
  failed=$((failed + f))
  skipped=$((skipped + s))
  local stage_failed=() stage_retried=()
  while read -r what test; do
    case "$what" in
      failed) stage_failed+=("$test") failed_names+=("$test ($name)") ;;
      retried) stage_retried+=("$test") retried_names+=("$test ($name)") ;;
      skipped) skipped_names+=("$test ($name)") ;;
    esac
  done < <(tail -n +2 <<<"$results")
  [ "$kind" != one ] && note=" ($p passed, $f failed, $s skipped)"
  if [ "$f" -eq 0 ]; then
    printf 'ok    %s%s\n' "$name" "$note"
  else
    printf 'FAIL  %s%s, log: %s\n' "$name" "$note" "${log#"$PWD"/}"
  fi
  [ "$kind" != one ] && [ "$f" -gt 0 ] && printf '      failed: %s\n' "${stage_failed[@]}"
  [ ${#stage_retried[@]} -gt 0 ] && printf '      passed on retry: %s\n' "${stage_retried[@]}"
  if [ "$f" -gt 0 ]; then
    cat "$outputs"
    local lines=${WEXLOR_FAIL_LINES:-80}
    [ -s "$outputs" ] && lines=20
    echo "----- the end of ${log#"$PWD"/}:"
    tail -n "$lines" "$log" | sed 's/^/  | /'
    echo "-----"
  fi
  rm -f "$outputs"
}

# Runs one stage: stage NAME KIND LOGNAME COMMAND...
stage() {
  local name=$1 kind=$2 log=$logs/$3.log
  shift 3
  "$@" >"$log" 2>&1 </dev/null
  last_status=$?
  record "$name" "$kind" "$log" "$last_status"
}

# A stage that cannot run because one before it failed.
not_run() {
  printf 'FAIL  %s (not run: %s failed)\n' "$1" "$2"
  failed=$((failed + 1))
  failed_names+=("$1 (not run: $2 failed)")
}

stage "layers: no folder includes one above it or beside it" one layers python3 scripts/check-layers.py
# The Windows program, for the tests that read it and run it under Wine.
stage "Windows program (mingw-w64)" one windows bash scripts/windows.sh

# The program and its tests with g++. A test that fails is run once more
# before it counts: the terminal tests depend on a busy machine's
# scheduling, and a second failure is a real one.
build_gcc() {
  cmake -S . -B build -G Ninja -DWEXLOR_TESTS=ON -DWEXLOR_WERROR=ON &&
    cmake --build build -j "$jobs"
}
stage "build (g++)" one build-gcc build_gcc
if [ "$last_status" -eq 0 ]; then
  stage "unit and end-to-end tests (g++)" ctest ctest-gcc \
    ctest --test-dir build --output-on-failure -j "$jobs" --repeat until-pass:2
  # The benchmark still runs and every tool still gives the same output.
  stage "benchmark smoke run" one bench bash bench/run.sh --smoke --wexlor build/bin/wexlor
  # The conversion of an input beyond 4 GiB, checked for its exact count. It
  # takes a while, so the everyday test runs leave it out.
  stage "input beyond 4 GiB" gtest huge env WEXLOR_HUGE_TESTS=1 \
    build/tests/wexlor_e2e_tests --gtest_filter='HugeInput.*' --gtest_brief=1
  # The Debian package: built, checked by lintian, installed, run, removed.
  stage "Debian package" rows package bash scripts/package.sh build
else
  for s in "unit and end-to-end tests (g++)" "benchmark smoke run" "input beyond 4 GiB" "Debian package"; do
    not_run "$s" "build (g++)"
  done
fi

# The whole test suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer (clang). A finding anywhere, in a test binary
# or in a program a test starts, fails the run: the sanitizers write their
# reports into a folder of their own, which must stay empty. Some tests run
# the program as another user, so that folder is open to everyone.
build_asan() {
  CXX=clang++ cmake -S . -B build-asan -G Ninja -DWEXLOR_SANITIZE=ON -DWEXLOR_WERROR=ON &&
    cmake --build build-asan -j "$jobs"
}
sanitized_ctest() {
  local reports status=0 report count=0 bare=() symbolizer
  # The reports are symbolized by llvm-symbolizer; without it a stack is
  # bare addresses, and the suppressions (tests/lsan_suppressions.txt),
  # which name functions, match nothing.
  if [ -n "${ASAN_SYMBOLIZER_PATH:-}" ]; then
    symbolizer=$ASAN_SYMBOLIZER_PATH
  else
    symbolizer=$(command -v llvm-symbolizer || true)
  fi
  local symbolizer_works=1
  if [ -z "$symbolizer" ] || ! "$symbolizer" --version >/dev/null 2>&1; then
    symbolizer_works=0
    echo "== FAIL sanitizer reports cannot be symbolized: no working llvm-symbolizer (${symbolizer:-none found}; Debian package llvm)"
    echo "the suppressions in tests/lsan_suppressions.txt match only symbolized stacks"
    echo "== end"
    status=1
  fi
  reports=$(mktemp -d)
  chmod 1777 "$reports"
  ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:log_path=$reports/asan" \
    LSAN_OPTIONS="suppressions=$PWD/tests/lsan_suppressions.txt:print_suppressions=0" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan" \
    ctest --test-dir build-asan --output-on-failure -j "$jobs" --repeat until-pass:2 || status=$?
  for report in "$reports"/*; do
    [ -f "$report" ] || continue
    count=$((count + 1))
    # A stack none of whose frames names a function was not symbolized.
    if grep -qE '^ *#[0-9]+ 0x' "$report" && ! grep -qE '^ *#[0-9]+ 0x[0-9a-f]+ in ' "$report"; then
      bare+=("$report")
    fi
  done
  if [ "$count" -gt 0 ]; then
    # Counted as a failure of its own, beside ctest's.
    local word=reports
    [ "$count" -eq 1 ] && word=report
    echo "== FAIL sanitizer findings: $count $word"
    cat "$reports"/*
    echo "== end"
    status=1
  fi
  # With a symbolizer that is there and still gives bare stacks.
  if [ ${#bare[@]} -gt 0 ] && [ "$symbolizer_works" -eq 1 ]; then
    echo "== FAIL sanitizer reports not symbolized: ${#bare[@]} of $count (symbolizer: $symbolizer)"
    grep -hE '^ *#[0-9]+ 0x' "${bare[@]}" | head -n 10
    echo "== end"
  fi
  rm -rf "$reports"
  return "$status"
}
stage "build (clang, sanitizers)" one build-asan build_asan
if [ "$last_status" -eq 0 ]; then
  stage "unit and end-to-end tests (clang, sanitizers)" ctest ctest-asan sanitized_ctest
else
  not_run "unit and end-to-end tests (clang, sanitizers)" "build (clang, sanitizers)"
fi

# The libFuzzer targets, each from its seed corpus for a bounded time, all
# at once. What they find new goes to a scratch folder, not into the
# repository; a crash, a failed check, a leak or a hang fails the target.
build_fuzz() {
  CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DWEXLOR_SANITIZE=ON -DWEXLOR_FUZZ=ON \
    -DWEXLOR_TESTS=OFF -DWEXLOR_WERROR=ON && cmake --build build-fuzz -j "$jobs"
}
stage "build (fuzz targets)" one build-fuzz build_fuzz
fuzz_seconds=${WEXLOR_FUZZ_SECONDS:-30}
fuzz_scratch=$(mktemp -d)
pids=()
for target in build-fuzz/fuzz/*_fuzz; do
  [ -x "$target" ] || continue
  name=$(basename "$target" _fuzz)
  mkdir -p "$fuzz_scratch/$name"
  "$target" -max_total_time="$fuzz_seconds" -max_len=4096 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$fuzz_scratch/$name-" "$fuzz_scratch/$name" "tests/fuzz/corpus/$name" \
    >"$logs/fuzz-$name.log" 2>&1 </dev/null &
  pids+=("$!:$name")
done
fuzz_kept=0
for entry in "${pids[@]}"; do
  name=${entry#*:}
  wait "${entry%%:*}"
  status=$?
  [ "$status" -ne 0 ] && fuzz_kept=1
  record "fuzz $name ($fuzz_seconds s)" one "$logs/fuzz-$name.log" "$status"
done
if [ "$fuzz_kept" -ne 0 ]; then
  echo "the inputs that failed are kept in $fuzz_scratch"
else
  rm -rf "$fuzz_scratch"
fi

# Other processors under emulation: arm64, and s390x, which is big-endian.
for arch in arm64 s390x; do
  stage "$arch: build" one "cross-$arch-build" bash scripts/cross.sh build "$arch"
  built=$last_status
  if [ "$built" -eq 0 ]; then
    stage "$arch: unit tests under qemu" gtest "cross-$arch-unit" bash scripts/cross.sh unit "$arch"
  else
    not_run "$arch: unit tests under qemu" "$arch: build"
  fi
  if [ "$built" -eq 0 ]; then
    stage "$arch: conversion table under qemu" rows "cross-$arch-table" \
      bash scripts/cross.sh table "$arch"
  else
    not_run "$arch: conversion table under qemu" "$arch: build"
  fi
done

# Every test that did not simply pass, by name, above the count.
list() {
  local title=$1
  shift
  [ $# -gt 0 ] || return 0
  echo "$title ($#):"
  printf '  %s\n' "$@"
}
list "skipped" "${skipped_names[@]}"
list "passed on retry" "${retried_names[@]}"
list "failed" "${failed_names[@]}"
echo "logs: build/logs/"
echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
