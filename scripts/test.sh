#!/usr/bin/env bash
# Builds everything and runs every test. This is what CI runs.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
bash scripts/windows.sh  # the Windows program, for its tests below; skips where it cannot

jobs=$(nproc)
cmake -S . -B build -G Ninja -DWEXLOR_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
