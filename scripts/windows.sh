#!/usr/bin/env bash
# The Windows program: installs Debian's mingw-w64 cross compiler and Wine
# (the `windows` group of scripts/deps.sh) when they are missing and this runs
# as root, then builds build-windows/bin/wexlor.exe with the `windows` preset.
# The tests run it under Wine and read the executable itself.
#
# Where the tools cannot be had (not root, no package archive) it says so on
# one line and ends without failing: those tests then skip. A build that
# fails does fail.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! bash scripts/deps.sh windows 2>/dev/null; then
  if ! command -v i686-w64-mingw32-g++ >/dev/null || ! command -v i686-w64-mingw32-windres >/dev/null; then
    echo "windows: not built: the cross compiler is missing and cannot be installed here; its tests skip" >&2
    exit 0
  fi
  echo "windows: Wine is missing and cannot be installed here; the tests that run the program under Wine skip" >&2
fi

cmake --preset windows -DWEXLOR_WERROR=ON >/dev/null
cmake --build --preset windows -j "${WEXLOR_JOBS:-$(nproc)}"
