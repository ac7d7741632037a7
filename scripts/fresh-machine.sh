#!/usr/bin/env bash
# The README's two commands on a fresh machine: a clean Debian 12 root made
# by mmdebstrap (minbase: no compiler, no cmake, no git), a fresh clone of
# this repository's HEAD in it, and the two commands exactly as the README
# has them, each timed. Needs root and Debian's package archive; takes a
# while (every package the tests need is installed in that root by the
# project's own scripts). CI runs this (.ci/run).
#
#   scripts/fresh-machine.sh [DIR]    default: a new folder under /tmp,
#                                     removed at the end (a DIR given stays)
#
# The last line counts the tests of both commands: test.sh's own closing
# count, and the example as one test. A command that fails without a count
# of its own, or with a count that shows no failure, counts as one failure.
#
# Downloaded packages are kept in WEXLOR_APT_CACHE (default
# /var/cache/wexlor-fresh) and handed to the root's apt before the commands
# run: a package is still installed only when the project's scripts ask for
# it, so a missing install step still fails. WEXLOR_APT_CACHE=none keeps none.
set -uo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "fresh-machine.sh: run as root (it makes a root file system)" >&2; exit 1; }

closing() { echo "$1 passed, $2 failed, $3 skipped"; }

# A mount namespace of its own: every mount below is this run's alone and
# goes away with it however it ends. A signal ends what runs in the root,
# undoes the mounts and removes the root; a run killed outright (SIGKILL)
# leaves only the root's folder, with nothing mounted in it.
if [ -z "${WEXLOR_FRESH_NAMESPACE:-}" ]; then
  bash scripts/deps.sh fresh || { closing 0 1 0; exit 1; }
  WEXLOR_FRESH_NAMESPACE=1 exec unshare --mount --propagation private bash "$0" "$@"
fi

keep=0
if [ $# -gt 0 ]; then
  root=$1 keep=1
  mkdir -p "$root"
else
  root=$(mktemp -d /tmp/wexlor-fresh.XXXXXX)
fi
root=$(realpath "$root")
repo=$PWD
cache=${WEXLOR_APT_CACHE:-/var/cache/wexlor-fresh}
run_start=$(date +%s)

# The processes still running in the root (a daemon a test left behind) are
# ended, then everything mounted there is unmounted, whatever happened.
cleanup() {
  local pid left
  trap - EXIT INT TERM HUP
  for signal in TERM KILL; do
    left=0
    for pid in /proc/[0-9]*; do
      [ "$(readlink "$pid/root" 2>/dev/null)" = "$root" ] || continue
      kill "-$signal" "${pid#/proc/}" 2>/dev/null && left=1
    done
    [ "$left" -eq 0 ] && break
    sleep 2
  done
  if findmnt -rn -o TARGET | grep -q "^$root\(/\|$\)"; then
    umount -R "$root" 2>/dev/null || umount -R -l "$root" || true
  fi
  if findmnt -rn -o TARGET | grep -q "^$root\(/\|$\)"; then
    echo "== still mounted under $root:" >&2
    findmnt -rn -o TARGET | grep "^$root\(/\|$\)" >&2
  elif [ "$keep" -eq 0 ]; then
    rm -rf --one-file-system "$root"
  else
    echo "the root stays in $root (remove it with: rm -rf --one-file-system $root)"
  fi
}
trap cleanup EXIT
# A step before the commands that fails: cleaned up, then counted.
fail_early() {
  echo "== $1"
  cleanup
  closing 0 1 0
  exit 1
}
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

echo "== a clean Debian 12 in $root"
start=$(date +%s)
if ! mmdebstrap --quiet --variant=minbase --include=ca-certificates bookworm "$root" \
  "deb http://deb.debian.org/debian bookworm main" \
  "deb http://deb.debian.org/debian bookworm-updates main" \
  "deb http://deb.debian.org/debian-security bookworm-security main"; then
  fail_early "mmdebstrap failed"
fi
echo "== made in $(($(date +%s) - start)) s"

# The root is a mount point of its own (so that unshare and mount work in
# it as on a machine), with the kernel's file systems of the machine, a
# /dev/shm and a /run of its own. Nothing of the machine's /run (sockets,
# locks) is seen inside.
mount --bind "$root" "$root"
for fs in proc sys dev dev/pts; do
  mount --bind "/$fs" "$root/$fs"
done
mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm"
mount -t tmpfs -o mode=755,nosuid,nodev tmpfs "$root/run"
mkdir -p "$root/run/lock"
chmod 1777 "$root/run/lock"
cp /etc/resolv.conf "$root/etc/resolv.conf"

# The packages of earlier runs, as files in the root's apt cache.
archives=$root/var/cache/apt/archives
if [ "$cache" != none ] && [ -d "$cache" ]; then
  (
    flock 9
    cp -al "$cache/." "$archives/" 2>/dev/null || cp -a "$cache/." "$archives/"
  ) 9>"$cache.lock"
  rm -f "$archives/lock"
  echo "== $(find "$archives" -maxdepth 1 -name '*.deb' | wc -l) packages from earlier runs in the root's apt cache"
fi

# A fresh clone of what is committed here, as a user would have it.
commit=$(git rev-parse HEAD)
git clone -q --no-local "$repo" "$root/root/wexlor" &&
  git -C "$root/root/wexlor" checkout -q --detach "$commit" || fail_early "git clone failed"
git -C "$root/root/wexlor" log -1 --format='== clone of %h %s'

# The README's first block of commands, exactly as it stands.
commands=$(awk '/^```sh$/ { inside = 1; next } inside && /^```$/ { exit } inside' README.md)
echo "== the README's commands:"
echo "$commands"
environment=(HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin TERM=dumb CI=true)
for name in WEXLOR_JOBS WEXLOR_FUZZ_SECONDS; do
  [ -n "${!name:-}" ] && environment+=("$name=${!name}")
done
passed=0 failed=0 skipped=0 status=0
output=$(mktemp)
if [ "$(grep -c . <<<"$commands")" -ne 2 ]; then
  echo "== the README's first block holds $(grep -c . <<<"$commands") commands, not two"
  failed=1 status=1
fi
while IFS= read -r line; do
  [ -n "$line" ] || continue
  if [ "$status" -ne 0 ]; then
    echo "== not run: $line"
    failed=$((failed + 1))
    continue
  fi
  echo "== $line"
  start=$(date +%s)
  # In the background, so that a signal to this script is handled at once
  # (bash defers its traps while a command runs in the foreground).
  rm -f "$output.status"
  {
    chroot "$root" /usr/bin/env -i "${environment[@]}" /bin/bash -c "cd /root/wexlor && $line" \
      </dev/null 2>&1
    echo $? >"$output.status"
  } | tee "$output" &
  wait $!
  command_status=$(cat "$output.status" 2>/dev/null || echo 1)
  echo "== took $(($(date +%s) - start)) s, exit status $command_status: $line"
  # The command's own count, when its last line is one; else the command
  # counts as one test.
  count=$(tail -n 1 "$output" | grep -aE '^[0-9]+ passed, [0-9]+ failed(, [0-9]+ skipped)?$')
  if [ -n "$count" ]; then
    read -r p _ f _ s _ <<<"${count//,/}"
    passed=$((passed + p)) failed=$((failed + f)) skipped=$((skipped + ${s:-0}))
    [ "$command_status" -ne 0 ] && [ "$f" -eq 0 ] && failed=$((failed + 1))
  elif [ "$command_status" -eq 0 ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
  [ "$command_status" -eq 0 ] || status=$command_status
done <<<"$commands"
rm -f "$output" "$output.status"

# What this run downloaded, kept for the next one (only what it used).
if [ "$cache" != none ]; then
  mkdir -p "$cache"
  (
    flock 9
    find "$cache" -maxdepth 1 -name '*.deb' -delete
    find "$archives" -maxdepth 1 -name '*.deb' -exec cp -al -t "$cache" {} + 2>/dev/null ||
      find "$archives" -maxdepth 1 -name '*.deb' -exec cp -a -t "$cache" {} +
  ) 9>"$cache.lock"
fi

# The logs of test.sh's stages stay beside this clone's own.
if [ -d "$root/root/wexlor/build/logs" ]; then
  rm -rf build/fresh-machine-logs
  mkdir -p build
  cp -a "$root/root/wexlor/build/logs" build/fresh-machine-logs
  echo "== the root's logs: build/fresh-machine-logs/"
fi

cleanup
echo "== the root stage took $(($(date +%s) - run_start)) s on $(nproc) processors"
closing "$passed" "$failed" "$skipped"
# The count for a caller that shows this script's output as it comes.
[ -n "${WEXLOR_FRESH_RESULT:-}" ] && closing "$passed" "$failed" "$skipped" >"$WEXLOR_FRESH_RESULT"
[ "$status" -eq 0 ] && [ "$failed" -eq 0 ]
