#!/usr/bin/env bash
# The Debian packages every run needs, in one place: add a package to the
# group of what needs it.
#
#   scripts/deps.sh GROUP...   groups: example, test (all of them), or one of
#                              the groups below
#
# As root it installs what is missing, after one apt-get update. Otherwise it
# prints one line naming every missing package of the groups asked for, the
# command to install them, and fails.
set -euo pipefail

declare -A groups=(
  # The program alone (scripts/example.sh; od is in coreutils).
  [build]="cmake ninja-build g++ coreutils"
  # Unit and end-to-end tests.
  [tests]="libgtest-dev libvterm-dev pkg-config python3"
  # The fault tests: a FUSE mount, ACLs, extended attributes.
  [faults]="bindfs fuse3 acl attr"
  # The suite under the sanitizers, and the fuzz targets; llvm has
  # llvm-symbolizer, without which their reports are bare addresses.
  [sanitizers]="clang libclang-rt-14-dev llvm"
  # The benchmark's smoke run (bench/run.sh).
  [bench]="hyperfine icu-devtools libc-bin python3 time"
  # The Windows program, run under Wine (scripts/windows.sh); locales: the
  # sources the Wine tests make the Japanese UTF-8 locale from.
  [windows]="g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386 locales"
  # The Debian package: CPack's dependency look-up, lintian.
  [package]="dpkg-dev file lintian"
  # The arm64 and s390x builds under emulation (scripts/cross.sh); the
  # target's iconv modules are fetched by that script.
  [cross]="g++-aarch64-linux-gnu g++-s390x-linux-gnu qemu-user diffutils"
)
groups[example]="${groups[build]}"
groups[test]="${groups[*]}"
# Not part of the test run: a clean Debian 12 root for scripts/fresh-machine.sh.
groups[fresh]="mmdebstrap git"

[ $# -gt 0 ] || set -- test
packages=()
for group in "$@"; do
  if [ -z "${groups[$group]+set}" ]; then
    echo "deps.sh: unknown group \"$group\" (groups: ${!groups[*]})" >&2
    exit 2
  fi
  read -r -a more <<<"${groups[$group]}"
  packages+=("${more[@]}")
done
# Kept for callers that name extra packages this way.
if [ -n "${WEXLOR_DEPS_EXTRA:-}" ]; then
  read -r -a more <<<"$WEXLOR_DEPS_EXTRA"
  packages+=("${more[@]}")
fi

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

missing=()
for p in "${packages[@]}"; do
  case " ${missing[*]} " in *" $p "*) continue ;; esac
  installed "$p" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

# Packages of another architecture need it known to dpkg first.
architectures=()
for p in "${missing[@]}"; do
  case "$p" in
    *:*)
      arch=${p##*:}
      if ! dpkg --print-foreign-architectures | grep -qx "$arch" &&
        [ "$arch" != "$(dpkg --print-architecture)" ]; then
        case " ${architectures[*]} " in *" $arch "*) ;; *) architectures+=("$arch") ;; esac
      fi
      ;;
  esac
done

if [ "$(id -u)" -ne 0 ]; then
  add=""
  for arch in "${architectures[@]}"; do add+="sudo dpkg --add-architecture $arch && "; done
  echo "Missing Debian packages: ${missing[*]}; run: ${add}sudo apt-get update && sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
echo "Installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
for arch in "${architectures[@]}"; do dpkg --add-architecture "$arch"; done
apt-get -o DPkg::Lock::Timeout=900 update -qq
apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
