#!/usr/bin/env bash
# Builds the program and converts the bundled Windows-1252 example.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh example
cmake -S . -B build -G Ninja -DWEXLOR_TESTS=OFF >/dev/null
cmake --build build --target wexlor
WEXLOR_CODEPAGE=1252 build/bin/wexlor /y examples/cafe-1252.txt build/cafe-utf16.txt
echo "build/cafe-utf16.txt, first bytes:"
od -A x -t x1z -v build/cafe-utf16.txt | head -n 4
