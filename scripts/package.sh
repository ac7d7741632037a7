#!/usr/bin/env bash
# The Debian package from a build folder (default build/): made by CPack,
# checked by lintian, then installed with apt-get, run on the example file
# and removed again. Each check prints a line "ok ..." or "FAIL ..."; as
# another user than root the install is left out ("skip ...").
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

failures=0
ok() { echo "ok   $*"; }
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

rm -rf "$build/package"
if ! (cd "$build" && cpack -G DEB); then
  fail "cpack -G DEB"
  exit 1
fi
deb=$(ls "$build"/package/wexlor_*.deb)
ok "package built: $deb"
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"

# Stripped, its manual page compressed, the copyright file in its place,
# dependencies found by dpkg-shlibdeps (libc6 at least).
contents=$(dpkg-deb --contents "$deb")
for path in ./usr/bin/wexlor ./usr/share/man/man1/wexlor.1.gz ./usr/share/doc/wexlor/copyright \
  ./usr/share/doc/wexlor/changelog.gz; do
  if grep -q " $path\$" <<<"$contents"; then ok "holds $path"; else fail "holds $path"; fi
done
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
if file "$unpacked/usr/bin/wexlor" | grep -q ', stripped'; then
  ok "the program is stripped"
else
  fail "the program is stripped: $(file "$unpacked/usr/bin/wexlor")"
fi
if gzip -t "$unpacked/usr/share/man/man1/wexlor.1.gz" &&
  gzip -dc "$unpacked/usr/share/man/man1/wexlor.1.gz" | cmp -s - docs/wexlor.1; then
  ok "the manual page is docs/wexlor.1, compressed"
else
  fail "the manual page is docs/wexlor.1, compressed"
fi
depends=$(dpkg-deb --field "$deb" Depends)
if [[ $depends == *"libc6 (>= "* ]]; then ok "dependencies found: $depends"; else fail "dependencies found: '$depends'"; fi

# lintian: no error and no warning, and none of the notes that say the
# program lacks Debian's hardening or was not stripped as Debian strips.
lintian_log=$(lintian --info --display-info "$deb" 2>&1)
echo "$lintian_log"
tags=$(grep -E '^[EW]: ' <<<"$lintian_log")
if [ -n "$tags" ]; then fail "lintian: errors or warnings"; sed 's/^/  /' <<<"$tags"; else ok "lintian: no error, no warning"; fi
tags=$(grep -E ' (hardening-no-[a-z-]+|binary-has-unneeded-section)( |$)' <<<"$lintian_log")
if [ -n "$tags" ]; then
  fail "lintian: hardening and stripping"
  sed 's/^/  /' <<<"$tags"
else
  ok "lintian: hardened and stripped (no hardening-no-*, no binary-has-unneeded-section)"
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "skip install, run and remove: not root"
  exit $((failures > 0))
fi
if dpkg-query -W -f='${Status}' wexlor 2>/dev/null | grep -q 'install ok installed'; then
  echo "skip install, run and remove: a wexlor package is installed here already and is left alone"
  exit $((failures > 0))
fi
# One install at a time: runs side by side share the machine's /usr.
exec 9>/tmp/wexlor-package-test.lock
flock 9
export DEBIAN_FRONTEND=noninteractive
if apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends "$(realpath "$deb")"; then
  ok "apt-get install ./$(basename "$deb")"
else
  fail "apt-get install ./$(basename "$deb")"
  exit 1
fi
dpkg -L wexlor
out=$(mktemp -d)
if WEXLOR_CODEPAGE=1252 /usr/bin/wexlor /q /y examples/cafe-1252.txt "$out/cafe.txt" &&
  cmp <({ printf '\377\376'; iconv -f CP1252 -t UTF-16LE examples/cafe-1252.txt; }) "$out/cafe.txt"; then
  ok "the installed program converts examples/cafe-1252.txt as iconv does"
else
  fail "the installed program converts examples/cafe-1252.txt as iconv does"
fi
rm -rf "$out"
if man -w wexlor 2>/dev/null | grep -q wexlor.1.gz || [ -f /usr/share/man/man1/wexlor.1.gz ]; then
  ok "the manual page is installed"
else
  fail "the manual page is installed"
fi
if apt-get -o DPkg::Lock::Timeout=900 purge -y -q wexlor && [ ! -e /usr/bin/wexlor ] &&
  [ ! -e /usr/share/doc/wexlor ] && ! dpkg-query -W wexlor >/dev/null 2>&1; then
  ok "apt-get purge wexlor leaves nothing of it"
else
  fail "apt-get purge wexlor leaves nothing of it"
fi
exit $((failures > 0))
