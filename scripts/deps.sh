#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need that a fresh
# machine may lack, or the packages named as arguments. As root it installs
# them; otherwise it prints the apt-get line to run and fails.
set -euo pipefail

# bindfs, fuse3, acl, attr: the fault tests (a FUSE mount, ACLs, extended attributes);
# locales: the sources the Wine tests make the Japanese UTF-8 locale from.
packages=(libvterm-dev pkg-config ninja-build cmake g++ libgtest-dev
  bindfs fuse3 acl attr locales)
[ $# -gt 0 ] && packages=("$@")
[ "${WEXLOR_DEPS_EXTRA:-}" ] && read -r -a extra <<<"$WEXLOR_DEPS_EXTRA" && packages+=("${extra[@]}")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Run: sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "Installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get -o DPkg::Lock::Timeout=900 update -qq
apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
