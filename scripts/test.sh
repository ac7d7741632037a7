#!/usr/bin/env bash
# Builds everything and runs every test. This is what CI runs.
#
# Each stage writes its whole output to a log in build/logs/ and shows one
# line; a stage that fails also shows the end of its log. The last line
# counts every test of every stage: "N passed, M failed". The exit status is
# non-zero when anything failed.
set -uo pipefail
cd "$(dirname "$0")/.."

# Every package of the whole run, named at once before anything starts.
bash scripts/deps.sh test || { echo "0 passed, 1 failed"; exit 1; }

jobs=${WEXLOR_JOBS:-$(nproc)}
[ "$jobs" -gt 8 ] && [ -z "${WEXLOR_JOBS:-}" ] && jobs=8
export WEXLOR_JOBS=$jobs
logs=$PWD/build/logs
rm -rf "$logs"
mkdir -p "$logs"
passed=0
failed=0
skipped=0

# How many passed and failed in a stage's log, by the way its runner counts:
# ctest, gtest, rows (lines "ok ..." and "FAIL ..." of our scripts) or one
# (the stage as a whole).
count() {
  local kind=$1 log=$2 status=$3 p=0 f=0 line
  case "$kind" in
    ctest)
      line=$(grep -aE '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1)
      if [[ $line =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
        f=${BASH_REMATCH[1]}
        p=$((BASH_REMATCH[2] - f))
      fi
      ;;
    gtest)
      # Every run of a test program in the stage counts.
      while read -r line; do
        [[ $line =~ ([0-9]+)\ test ]] && p=$((p + BASH_REMATCH[1]))
      done < <(grep -aE '^\[  PASSED  \] [0-9]+ test' "$log")
      while read -r line; do
        [[ $line =~ ([0-9]+)\ test ]] && f=$((f + BASH_REMATCH[1]))
      done < <(grep -aE '^\[  FAILED  \] [0-9]+ test' "$log")
      ;;
    rows)
      p=$(grep -cE '^ok ' "$log")
      f=$(grep -cE '^FAIL ' "$log")
      ;;
  esac
  if [ "$kind" = one ]; then
    if [ "$status" -eq 0 ]; then p=1; else f=1; fi
  # A runner that failed without counting a failure (a crash, a build
  # error, no summary at all), or that ran nothing, fails as one more.
  elif { [ "$status" -ne 0 ] && [ "$f" -eq 0 ]; } || [ $((p + f)) -eq 0 ]; then
    f=$((f + 1))
  fi
  echo "$p $f"
}

# Records a stage that has run: its name, kind, log and exit status.
record() {
  local name=$1 kind=$2 log=$3 status=$4 p f note=""
  read -r p f < <(count "$kind" "$log" "$status")
  passed=$((passed + p))
  failed=$((failed + f))
  [ "$kind" = rows ] && skipped=$((skipped + $(grep -cE '^skip ' "$log")))
  [ "$kind" != one ] && note=" ($p passed, $f failed)"
  if [ "$f" -eq 0 ]; then
    printf 'ok    %s%s\n' "$name" "$note"
  else
    printf 'FAIL  %s%s, log: %s\n' "$name" "$note" "${log#"$PWD"/}"
    echo "----- the end of ${log#"$PWD"/}:"
    tail -n "${WEXLOR_FAIL_LINES:-80}" "$log" | sed 's/^/  | /'
    echo "-----"
  fi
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
  local reports status=0
  reports=$(mktemp -d)
  chmod 1777 "$reports"
  ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:log_path=$reports/asan" \
    LSAN_OPTIONS="suppressions=$PWD/tests/lsan_suppressions.txt:print_suppressions=0" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan" \
    ctest --test-dir build-asan --output-on-failure -j "$jobs" --repeat until-pass:2 || status=$?
  if [ -n "$(ls -A "$reports")" ]; then
    cat "$reports"/*
    echo "sanitizer findings (above)"
    # Counted as a failure of its own, beside ctest's.
    echo "FAIL sanitizer findings"
    status=1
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

echo "logs: build/logs/"
summary="$passed passed, $failed failed"
[ "$skipped" -gt 0 ] && summary+=", $skipped skipped"
echo "$summary"
[ "$failed" -eq 0 ]
