#!/usr/bin/env bash
# Builds everything and runs every test. This is what CI runs.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
bash scripts/windows.sh  # the Windows program, for its tests below; skips where it cannot

jobs=$(nproc)
cmake -S . -B build -G Ninja -DWEXLOR_TESTS=ON -DWEXLOR_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
# A test that fails is run once more before it counts: the terminal tests
# depend on a busy machine's scheduling, and a second failure is a real one.
ctest --test-dir build --output-on-failure -j "$jobs" --repeat until-pass:2
# The benchmark still runs and every tool still gives the same output.
bash bench/run.sh --smoke --wexlor build/bin/wexlor

# The conversion of an input beyond 4 GiB, checked for its exact count. It
# takes a while, so the everyday test runs leave it out.
WEXLOR_HUGE_TESTS=1 build/tests/wexlor_e2e_tests --gtest_filter='HugeInput.*' --gtest_brief=1

# The whole test suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer (clang). A finding anywhere, in a test binary
# or in a program a test starts, fails the run: the sanitizers write their
# reports into a folder of their own, which must stay empty. Some tests run
# the program as another user, so that folder is open to everyone.
WEXLOR_DEPS_EXTRA="clang libclang-rt-14-dev" bash scripts/deps.sh
sanitizer_reports=$(mktemp -d)
chmod 1777 "$sanitizer_reports"
CXX=clang++ cmake -S . -B build-asan -G Ninja -DWEXLOR_SANITIZE=ON -DWEXLOR_WERROR=ON >/dev/null
cmake --build build-asan -j "$jobs"
sanitized=0
ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:log_path=$sanitizer_reports/asan" \
  LSAN_OPTIONS="suppressions=$PWD/tests/lsan_suppressions.txt:print_suppressions=0" \
  UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$sanitizer_reports/ubsan" \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" --repeat until-pass:2 || sanitized=$?
if [ -n "$(ls -A "$sanitizer_reports")" ]; then
  cat "$sanitizer_reports"/*
  echo "sanitizer findings (above)" >&2
  sanitized=1
fi
rm -rf "$sanitizer_reports"
[ "$sanitized" -eq 0 ]

# The libFuzzer targets, each from its seed corpus for a bounded time, all
# at once. What they find new goes to a scratch folder, not into the
# repository; a crash, a failed check, a leak or a hang fails the run.
CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DWEXLOR_SANITIZE=ON -DWEXLOR_FUZZ=ON \
  -DWEXLOR_TESTS=OFF -DWEXLOR_WERROR=ON >/dev/null
cmake --build build-fuzz -j "$jobs"
fuzz_seconds=${WEXLOR_FUZZ_SECONDS:-30}
fuzz_scratch=$(mktemp -d)
pids=()
for target in build-fuzz/fuzz/*_fuzz; do
  name=$(basename "$target" _fuzz)
  mkdir -p "$fuzz_scratch/$name"
  "$target" -max_total_time="$fuzz_seconds" -max_len=4096 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$fuzz_scratch/$name-" "$fuzz_scratch/$name" "tests/fuzz/corpus/$name" \
    >"$fuzz_scratch/$name.log" 2>&1 &
  pids+=("$!:$name")
done
fuzzed=0
for entry in "${pids[@]}"; do
  name=${entry#*:}
  if wait "${entry%%:*}"; then
    echo "fuzz $name: $(grep -E '^#[0-9]+[[:space:]]+DONE' "$fuzz_scratch/$name.log" | tail -1)"
  else
    tail -60 "$fuzz_scratch/$name.log"
    echo "fuzz $name failed (above)" >&2
    fuzzed=1
  fi
done
if [ "$fuzzed" -ne 0 ]; then
  echo "inputs that failed are kept in $fuzz_scratch" >&2
  exit 1
fi
rm -rf "$fuzz_scratch"
