#!/usr/bin/env bash
# The conversion benchmark: wexlor side by side with iconv, uconv, a python3
# stream and the I/O floor, on generated inputs. See bench/README.md.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")

size_mib=256
runs=5
warmup=1
small_runs=100
big_gib=4
smoke=0
work=${TMPDIR:-/tmp}/wexlor-bench
wexlor=""
baseline=""

usage() {
  cat <<EOF
Usage: bench/run.sh [options]
  --size MIB     size of each generated input (default 256)
  --runs N       timed runs per command (default 5)
  --big GIB      size of the sparse input for the peak-memory run (default 4; 0 skips it)
  --work DIR     where inputs and outputs go (default \$TMPDIR/wexlor-bench or /tmp/...)
  --wexlor PATH  the program to measure (default: build/bin/wexlor, built when missing)
  --baseline PATH  another build of the program, measured beside it in the same runs
  --smoke        1 MiB inputs, one run each, no large run, in a folder of its own that
                 is removed afterwards: checks that all of it works
EOF
}

while [ $# -gt 0 ]; do
  case "$1" in
    --size) size_mib=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --big) big_gib=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --wexlor) wexlor=$2; shift 2 ;;
    --baseline) baseline=$2; shift 2 ;;
    --smoke) smoke=1; shift ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done
style=basic
if [ "$smoke" = 1 ]; then
  size_mib=1 runs=1 warmup=0 small_runs=1 big_gib=0 style=none
  # A folder of its own, so that runs side by side do not meet.
  work=$(mktemp -d "${TMPDIR:-/tmp}/wexlor-bench-smoke.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi

# The tools, from Debian packages: installed when we are root, else named.
missing=()
command -v hyperfine >/dev/null || missing+=(hyperfine)
command -v uconv >/dev/null || missing+=(icu-devtools)
command -v iconv >/dev/null || missing+=(libc-bin)
command -v python3 >/dev/null || missing+=(python3)
[ -x /usr/bin/time ] || missing+=(time)
[ ${#missing[@]} -eq 0 ] || bash "$root/scripts/deps.sh" bench

if [ -z "$wexlor" ]; then
  wexlor=$root/build/bin/wexlor
  if [ ! -x "$wexlor" ]; then
    # The program alone: the tests' packages are not needed to measure it.
    options=()
    [ -f "$root/build/CMakeCache.txt" ] || options=(-DWEXLOR_TESTS=OFF)
    cmake -S "$root" -B "$root/build" -G Ninja "${options[@]}" >/dev/null
    cmake --build "$root/build" --target wexlor >/dev/null
  fi
fi
wexlor=$(cd "$(dirname "$wexlor")" && pwd)/$(basename "$wexlor")
[ -z "$baseline" ] || baseline=$(cd "$(dirname "$baseline")" && pwd)/$(basename "$baseline")

inputs=$work/in-$size_mib
out=$work/out
results=$work/results
rm -rf "$out" "$results"
mkdir -p "$inputs" "$out" "$results"

# "done" names the generation of inputs the folder holds.
if [ "$(cat "$inputs/done" 2>/dev/null)" != 2 ]; then
  echo "Generating the inputs ($size_mib MiB each) in $inputs" >&2
  python3 "$here/make_inputs.py" "$inputs" $((size_mib * 1024 * 1024))
  # The small file: the first lines of the Windows-1252 text, about 1 KiB.
  head -c 1024 "$inputs/cp1252.txt" | sed '$d' >"$inputs/small.txt"
  echo 2 >"$inputs/done"
fi
# What was just written goes to the disk now, not in the background during
# the first timed runs.
sync

# name, wexlor's code page, the names iconv, ICU and python give it, and
# what the output must be: iconv's, or for text that is no valid UTF-8 the
# replacement of each maximal subpart by U+FFFD (python's "replace", ICU's
# substitute), which iconv cannot give: there it runs with -c, dropping
# what it cannot convert, and its output is not compared.
cases=(
  "cp1252 1252 CP1252 windows-1252 cp1252 iconv"
  "utf8-latin 65001 UTF-8 UTF-8 utf-8 iconv"
  "utf8-cjk 65001 UTF-8 UTF-8 utf-8 iconv"
  "utf8-emoji 65001 UTF-8 UTF-8 utf-8 iconv"
  "utf8-random 65001 UTF-8 UTF-8 utf-8 replace"
  "cp932 932 CP932 windows-31j cp932 iconv"
  "cp936 936 CP936 windows-936 gbk iconv"
  "cp949 949 CP949 windows-949 cp949 iconv"
  "cp950 950 CP950 windows-950 cp950 iconv"
  "gb18030 54936 GB18030 gb18030 gb18030 iconv"
  "eucjp 51932 EUC-JP EUC-JP euc_jp iconv"
  "crlf 1252 CP1252 windows-1252 cp1252 iconv"
  "small 1252 CP1252 windows-1252 cp1252 iconv"
  "pipeline 1252 CP1252 windows-1252 cp1252 iconv"
)

different=0

# One pass over every input, each command run under $pin (empty, or
# taskset with the processors to keep to); the results go to $results.
run_pass() {
local pin=("$@")
names=()
for entry in "${cases[@]}"; do
  read -r name code_page iconv_name icu_name python_codec expect <<<"$entry"
  file=$inputs/$name.txt
  # The pipeline row reads the Windows-1252 text through a pipe.
  [ "$name" = pipeline ] && file=$inputs/cp1252.txt
  names+=("$name")
  # The output every tool must give, with the mark in front.
  reference=$out/reference
  if [ "$expect" = iconv ]; then
    { printf '\377\376'; iconv -f "$iconv_name" -t UTF-16LE "$file"; } >"$reference"
  else
    python3 "$here/stream.py" "$python_codec" "$file" "$reference"
  fi
  out_size=$(stat -c %s "$reference")
  sync

  tools=(wexlor iconv uconv python3 floor)
  iconv_options="" uconv_options=""
  if [ "$expect" != iconv ]; then
    iconv_options="-c" uconv_options="--from-callback substitute"
  fi
  commands=(
    "WEXLOR_CODEPAGE=$code_page '$wexlor' /q /y '$file' '$out/wexlor'"
    "{ printf '\\377\\376'; iconv $iconv_options -f $iconv_name -t UTF-16LE '$file' || [ -n '$iconv_options' ]; } >'$out/iconv'"
    "uconv $uconv_options -f $icu_name -t UTF-16LE --add-signature -o '$out/uconv' '$file'"
    "python3 '$here/stream.py' $python_codec '$file' '$out/python3'"
    "cat '$file' >/dev/null && dd if=/dev/zero of='$out/floor' bs=1M count=$out_size iflag=count_bytes status=none"
  )
  if [ "$name" = pipeline ]; then
    # Standard input to standard output, each tool behind the same cat.
    commands=(
      "cat '$file' | WEXLOR_CODEPAGE=$code_page '$wexlor' /q - - >'$out/wexlor'"
      "cat '$file' | { printf '\\377\\376'; iconv -f $iconv_name -t UTF-16LE; } >'$out/iconv'"
      "cat '$file' | uconv -f $icu_name -t UTF-16LE --add-signature >'$out/uconv'"
      "cat '$file' | python3 '$here/stream.py' $python_codec /dev/stdin /dev/stdout >'$out/python3'"
      "cat '$file' | cat >/dev/null && dd if=/dev/zero of='$out/floor' bs=1M count=$out_size iflag=count_bytes status=none"
    )
  fi
  # Another build of the program, run as the program is.
  small_baseline=()
  if [ -n "$baseline" ]; then
    tools+=(baseline)
    commands+=("${commands[0]//"'$wexlor'"/"'$baseline'"}")
    commands[${#commands[@]} - 1]=${commands[${#commands[@]} - 1]//"'$out/wexlor'"/"'$out/baseline'"}
    small_baseline=("'$baseline' /q /y '$file' '$out/baseline'")
  fi
  # Every command writes a new file, as wexlor does after it has removed
  # the old one; removing it is not timed.
  clean="rm -f '$out/wexlor' '$out/iconv' '$out/uconv' '$out/python3' '$out/floor' '$out/baseline'"
  timed_runs=$runs
  shell=()
  timed=("${commands[@]}")
  if [ "$name" = small ]; then
    # A run this short is mostly start-up, which a shell around each
    # command would blur: the tools run on their own (iconv without the
    # mark, which costs nothing), and the floor, start-up too, is left out.
    timed_runs=$small_runs
    shell=(-N)
    timed=(
      "'$wexlor' /q /y '$file' '$out/wexlor'"
      "iconv -f $iconv_name -t UTF-16LE -o '$out/iconv' '$file'"
      "${commands[2]}"
      "${commands[3]}"
    )
  fi
  arguments=()
  for i in "${!timed[@]}"; do arguments+=(-n "${tools[$i]}" "${timed[$i]}"); done
  # The small file's runs leave out the floor, which stands before the
  # baseline among the tools.
  [ "$name" = small ] && [ -n "$baseline" ] && arguments+=(-n baseline "${small_baseline[0]}")
  echo "== $name: $(stat -c %s "$file") bytes${pin[*]:+ (${pin[*]})}" >&2
  # The machine's speed drifts over seconds (a shared host), and a run of a
  # millisecond is swayed by whatever else it does for a moment: the tools
  # take turns, one run each at a time (a tenth of the runs for the small
  # file), after one warm-up each, and each median is taken over all of its
  # runs.
  rounds=$timed_runs
  [ "$name" = small ] && [ "$timed_runs" -ge 10 ] && rounds=10
  for ((round = 1; round <= rounds; round++)); do
    round_warmup=$warmup
    [ "$round" -gt 1 ] && round_warmup=0
    WEXLOR_CODEPAGE=$code_page "${pin[@]}" hyperfine "${shell[@]}" --style "$style" --warmup "$round_warmup" \
      --runs $((timed_runs / rounds)) --prepare "$clean" \
      --export-json "$results/$name.round$round.json" "${arguments[@]}" >&2
  done
  python3 - "$results/$name.json" "$results/$name".round*.json <<'MERGE'
import json, statistics, sys
merged = {}
for path in sys.argv[2:]:
    with open(path) as f:
        for result in json.load(f)["results"]:
            merged.setdefault(result["command"], []).extend(result["times"])
results = [{"command": c, "times": t, "median": statistics.median(t)} for c, t in merged.items()]
with open(sys.argv[1], "w") as f:
    json.dump({"results": results}, f)
MERGE
  rm -f "$results/$name".round*.json

  # Peak memory, one run each, and the outputs compared with the reference.
  : >"$results/$name.rss"
  for i in "${!tools[@]}"; do
    sh -c "$clean"
    "${pin[@]}" /usr/bin/time -v -o "$results/time.txt" sh -c "${commands[$i]}"
    kilobytes=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$results/time.txt")
    echo "${tools[$i]} $kilobytes" >>"$results/$name.rss"
    [ "${tools[$i]}" = floor ] && continue
    [ "${tools[$i]}" = iconv ] && [ "$expect" != iconv ] && continue
    if ! cmp -s "$reference" "$out/${tools[$i]}"; then
      echo "DIFFERENT: the output of ${tools[$i]} for $name is not the reference ($expect)" >&2
      different=1
    fi
  done
  stat -c %s "$file" >"$results/$name.size"
  echo "$expect" >"$results/$name.expect"
  sh -c "$clean"
  rm -f "$reference"
done
echo "${names[*]}" >"$results/inputs"
}

report_options=()
[ "$smoke" = 1 ] && report_options=(--no-targets)
all_results=$results
run_pass
# The same on two processors, as on a small machine.
results=$all_results/two-cores
mkdir -p "$results"
if command -v taskset >/dev/null && [ "$(nproc)" -ge 2 ]; then
  run_pass taskset -c 0,1
fi

echo
echo "Inputs of $size_mib MiB (small: $(stat -c %s "$inputs/small.txt") bytes), medians of" \
  "$runs runs ($small_runs for small), $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg)"
python3 "$here/report.py" "$all_results" "${report_options[@]}"
if [ -f "$all_results/two-cores/inputs" ]; then
  echo
  echo "The same on two processors (taskset -c 0,1):"
  python3 "$here/report.py" "$all_results/two-cores" "${report_options[@]}"
fi
if [ "$big_gib" != 0 ]; then
  # Memory must not grow with the file: a sparse input of zero bytes, whose
  # output is the mark and then zeros.
  big=$work/big.txt
  rm -f "$big" "$out/big"
  truncate -s "${big_gib}G" "$big"
  size=$(stat -c %s "$big")
  /usr/bin/time -v -o "$results/time.txt" \
    env WEXLOR_CODEPAGE=1252 "$wexlor" /q /y "$big" "$out/big"
  kilobytes=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$results/time.txt")
  elapsed=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$results/time.txt")
  verdict=identical
  if ! cmp -s <(printf '\377\376'; head -c $((2 * size)) /dev/zero) "$out/big"; then
    verdict=DIFFERENT
    different=1
  fi
  echo
  printf '%s GiB sparse input: wexlor %s, peak RSS %d.%02d MiB, output %s\n' "$big_gib" "$elapsed" \
    $((kilobytes / 1024)) $(((kilobytes % 1024) * 100 / 1024)) "$verdict"
  if [ "$kilobytes" -le 4096 ]; then
    echo "  peak RSS at most 4 MiB: met"
  else
    echo "  peak RSS at most 4 MiB: NOT met"
  fi
  rm -f "$big" "$out/big"
fi

if [ "$different" != 0 ]; then
  echo "Some outputs differ from the reference." >&2
  exit 1
fi
echo "Every output is identical to iconv's (for text that is no valid UTF-8: to the replacement of each maximal subpart)."
