#!/usr/bin/env bash
# The Windows program: installs Debian's mingw-w64 cross compiler and Wine
# when they are missing and this runs as root, then builds
# build-windows/bin/wexlor.exe with the `windows` preset. The tests run it
# under Wine and read the executable itself.
#
# Where the tools cannot be had (not root, no package archive) it says so on
# one line and ends without failing: those tests then skip. A build that
# fails does fail.
set -euo pipefail
cd "$(dirname "$0")/.."

say() { echo "windows: $*" >&2; }

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

compiler=()
command -v i686-w64-mingw32-g++ >/dev/null || compiler+=(g++-mingw-w64-i686)
command -v i686-w64-mingw32-windres >/dev/null || compiler+=(binutils-mingw-w64-i686)
wine=()
{ command -v wine >/dev/null && installed wine32:i386; } || wine=(wine32:i386 wine)

# Says why the tools cannot be had; stops here without the compiler.
unavailable() {
  if [ ${#compiler[@]} -gt 0 ]; then
    say "not built: $1; its tests skip"
    exit 0
  fi
  say "$1; the tests that run the program under Wine skip"
}

if [ ${#compiler[@]} -gt 0 ] || [ ${#wine[@]} -gt 0 ]; then
  missing="${compiler[*]} ${wine[*]}"
  missing="${missing# }"
  missing="${missing% }"
  if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null; then
    unavailable "$missing missing, and not root on Debian to install it"
  else
    say "installing $missing"
    export DEBIAN_FRONTEND=noninteractive
    # Wine's 32-bit half comes from the i386 archive; adding it also brings
    # some 64-bit base packages up to the same versions.
    if ! { { [ ${#wine[@]} -eq 0 ] || dpkg --add-architecture i386; } &&
      apt-get -o DPkg::Lock::Timeout=900 update -qq &&
      apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${compiler[@]}" "${wine[@]}" >/dev/null; }; then
      unavailable "could not install $missing (no package archive?)"
    fi
  fi
fi

cmake --preset windows -DWEXLOR_WERROR=ON >/dev/null
cmake --build --preset windows -j "$(nproc)"
