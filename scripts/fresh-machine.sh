#!/usr/bin/env bash
# The README's two commands on a fresh machine: a clean Debian 12 root made
# by mmdebstrap (minbase: no compiler, no cmake, no git), a fresh clone of
# this repository's HEAD in it, and the two commands exactly as the README
# has them, each timed. Needs root and Debian's package archive; takes a
# while (every package the tests need is installed in that root).
#
#   scripts/fresh-machine.sh [DIR]    default: a new folder under /tmp
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "fresh-machine.sh: run as root (it makes a root file system)" >&2; exit 1; }
bash scripts/deps.sh fresh

root=${1:-$(mktemp -d /tmp/wexlor-fresh.XXXXXX)}
repo=$PWD
mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[$i]}" || true; done
}
trap cleanup EXIT

echo "== a clean Debian 12 in $root"
time mmdebstrap --variant=minbase --include=ca-certificates bookworm "$root" \
  "deb http://deb.debian.org/debian bookworm main" \
  "deb http://deb.debian.org/debian bookworm-updates main" \
  "deb http://deb.debian.org/debian-security bookworm-security main"

for fs in proc sys dev dev/pts; do
  mkdir -p "$root/$fs"
  mount --bind "/$fs" "$root/$fs"
  mounted+=("$root/$fs")
done
cp /etc/resolv.conf "$root/etc/resolv.conf"

# A fresh clone of what is committed here, as a user would have it.
git clone -q "$repo" "$root/root/wexlor"
git -C "$root/root/wexlor" log -1 --format='clone of %h %s'

# The README's first lines, exactly.
commands=$(sed -n '/^```sh$/,/^```$/p' README.md | sed '1d;$d' | head -n 2)
echo "== the README's commands:"
echo "$commands"
status=0
while IFS= read -r line; do
  echo "== $line"
  start=$(date +%s)
  chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin TERM=dumb \
    CI=true /bin/bash -c "cd /root/wexlor && $line" </dev/null || status=$?
  echo "== took $(($(date +%s) - start)) s, exit status $status: $line"
  [ "$status" -eq 0 ] || break
done <<<"$commands"
cleanup
mounted=()
echo "the root stays in $root (remove it with: rm -rf --one-file-system $root)"
exit "$status"
