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
files=2000
only=""
without=${WEXLOR_WAYS_WITHOUT-}
wexlor=""
baseline=""
command_line="bench/run.sh${*:+ $*}"

usage() {
  cat <<EOF
Usage: bench/run.sh [options]
  --size MIB     size of each generated input (default 256)
  --runs N       timed runs per command (default 5)
  --big GIB      size of the sparse input for the peak-memory run (default 4; 0 skips it)
  --work DIR     where inputs and outputs go (default \$TMPDIR/wexlor-bench or /tmp/...)
  --wexlor PATH  the program to measure (default: build/bin/wexlor, built when missing)
  --baseline PATH  another build of the program, measured beside it in the same runs
  --without WAYS the program's ways to leave out (WEXLOR_WAYS_WITHOUT), e.g. avx512,
                 avx512,avx2 or vector: the table of a processor without them
  --only ROWS    only the rows named, by name or pattern: cp125*,small-*
  --files N      how many files of about 1 KiB the files rows convert (default 2000)
  --smoke        1 MiB inputs, one run each, 20 small files, no large run, in a folder
                 of its own that is removed afterwards: checks that all of it works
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
    --without) without=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    --smoke) smoke=1; shift ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done
style=basic
if [ "$smoke" = 1 ]; then
  size_mib=1 runs=1 warmup=0 small_runs=1 big_gib=0 style=none files=20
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

# The ways the program can leave out are the prefixes of its list of ways
# (platform/encoding/vector_ways.h), without their colon, and "vector".
way_list=$(python3 - "$root/platform/encoding/vector_ways.h" <<'WAYS'
import re, sys
text = open(sys.argv[1]).read()
text = text[text.index("kWays[]"):]
for prefix, name in re.findall(r'Way::k\w+,\s*"(\w+):",\s*"([^"]+)"', text):
    print(prefix, name)
WAYS
)
if [ -n "$without" ]; then
  for word in ${without//,/ }; do
    known=0
    [ "$word" = vector ] && known=1
    while read -r prefix name; do
      [ "$prefix" = "$word" ] && [ "$prefix" != bytewise ] && [ "$prefix" != iconv ] && known=1
    done <<<"$way_list"
    if [ "$known" = 0 ]; then
      echo "bench/run.sh: --without takes vector or the ways" \
        "$(awk '$1 != "bytewise" && $1 != "iconv" { printf "%s ", $1 }' <<<"$way_list")(not $word)" >&2
      exit 2
    fi
  done
  export WEXLOR_WAYS_WITHOUT=$without
else
  unset WEXLOR_WAYS_WITHOUT
fi

# "done" names the generation of inputs the folder holds.
if [ "$(cat "$inputs/done" 2>/dev/null)" != 3 ]; then
  echo "Generating the inputs ($size_mib MiB each) in $inputs" >&2
  rm -rf "$inputs"/small*.txt "$inputs"/files-*
  python3 "$here/make_inputs.py" "$inputs" $((size_mib * 1024 * 1024))
  # The small files: the first lines of each kind's text, about 1 KiB.
  for source in cp1252 utf8-latin cp932 cp936 cp949 cp950 gb18030 eucjp; do
    head -c 1024 "$inputs/$source.txt" | sed '$d' >"$inputs/small-${source%-latin}.txt"
  done
  echo 3 >"$inputs/done"
fi
# The many small files, each kind's lines in turn.
pieces=$inputs/files-$files
if [ ! -f "$pieces/done" ]; then
  for source in cp1252 utf8-latin cp932 gb18030 eucjp; do
    python3 "$here/make_inputs.py" --pieces "$inputs/$source.txt" "$pieces/${source%-latin}" "$files"
  done
  echo 1 >"$pieces/done"
fi
# What was just written goes to the disk now, not in the background during
# the first timed runs.
sync

# Which ways the program has here, as it tells when a prefix asks for each
# one: the first that runs is the one it takes.
probe=$work/probe
printf 'ways\n' >"$probe.txt"
ways_line="" way_taken=""
while read -r prefix name; do
  [ "$prefix" = iconv ] && continue
  if WEXLOR_CODEPAGE=$prefix:1252 "$wexlor" /q /y "$probe.txt" "$probe.out" 2>"$probe.err"; then
    state="runs"
    if [ -z "$way_taken" ]; then
      way_taken=$prefix
      state="runs, taken"
    fi
  else
    state=$(sed -e 's/^wexlor: //' -e 's/ (WEXLOR_CODEPAGE)$//' -e "s/^$name: //" "$probe.err")
  fi
  ways_line+="${ways_line:+; }$name: $state"
done <<<"$way_list"
rm -f "$probe.txt" "$probe.out" "$probe.err"
ways_line="Ways${WEXLOR_WAYS_WITHOUT:+ (WEXLOR_WAYS_WITHOUT=$WEXLOR_WAYS_WITHOUT)}: $ways_line"
echo "$ways_line" >&2

# name, the input (a file of $inputs, a folder of $pieces for the files
# rows), wexlor's code page, the names iconv, ICU ("-": none) and python
# give it, and what the output must be: iconv's; for text that is no
# valid UTF-8 the replacement of each maximal subpart by U+FFFD (python's
# "replace", ICU's substitute), which iconv cannot give: there it runs with
# -c, dropping what it cannot convert, and its output is not compared; or
# python's, where iconv joins letters and marks (1255, 1258) and its output
# is not compared either.
# The names say what each row runs: small-* one file of about 1 KiB,
# files-* a loop over many, devnull-* /dev/null as the output, pipeline
# standard input to standard output; the others a file to a new file.
cases=("cp1252 cp1252 1252 CP1252 windows-1252 cp1252 iconv")
# The other single-byte code pages: their inputs are made for their row and
# removed after it, so that a full run does not keep dozens of large files.
single_byte=()
while read -r name code_page iconv_name icu_name python_codec expect; do
  cases+=("$name $name $code_page $iconv_name $icu_name $python_codec $expect")
  single_byte+=("$name")
done < <(python3 "$here/make_inputs.py" --rows)
cases+=(
  "utf8-latin utf8-latin 65001 UTF-8 UTF-8 utf-8 iconv"
  "utf8-cjk utf8-cjk 65001 UTF-8 UTF-8 utf-8 iconv"
  "utf8-emoji utf8-emoji 65001 UTF-8 UTF-8 utf-8 iconv"
  "utf8-random utf8-random 65001 UTF-8 UTF-8 utf-8 replace"
  "cp932 cp932 932 CP932 windows-31j cp932 iconv"
  "cp936 cp936 936 CP936 windows-936 gbk iconv"
  "cp949 cp949 949 CP949 windows-949 cp949 iconv"
  "cp950 cp950 950 CP950 windows-950 cp950 iconv"
  "gb18030 gb18030 54936 GB18030 gb18030 gb18030 iconv"
  "eucjp eucjp 51932 EUC-JP EUC-JP euc_jp iconv"
  "crlf crlf 1252 CP1252 windows-1252 cp1252 iconv"
  "small-cp1252 small-cp1252 1252 CP1252 windows-1252 cp1252 iconv"
  "small-utf8 small-utf8 65001 UTF-8 UTF-8 utf-8 iconv"
  "small-cp932 small-cp932 932 CP932 windows-31j cp932 iconv"
  "small-cp936 small-cp936 936 CP936 windows-936 gbk iconv"
  "small-cp949 small-cp949 949 CP949 windows-949 cp949 iconv"
  "small-cp950 small-cp950 950 CP950 windows-950 cp950 iconv"
  "small-gb18030 small-gb18030 54936 GB18030 gb18030 gb18030 iconv"
  "small-eucjp small-eucjp 51932 EUC-JP EUC-JP euc_jp iconv"
  "files-cp1252 cp1252 1252 CP1252 windows-1252 cp1252 iconv"
  "files-utf8 utf8 65001 UTF-8 UTF-8 utf-8 iconv"
  "files-cp932 cp932 932 CP932 windows-31j cp932 iconv"
  "files-gb18030 gb18030 54936 GB18030 gb18030 gb18030 iconv"
  "files-eucjp eucjp 51932 EUC-JP EUC-JP euc_jp iconv"
  "devnull-cp1252 cp1252 1252 CP1252 windows-1252 cp1252 iconv"
  "devnull-cp932 cp932 932 CP932 windows-31j cp932 iconv"
  "pipeline cp1252 1252 CP1252 windows-1252 cp1252 iconv"
)
if [ -n "$only" ]; then
  chosen=()
  for entry in "${cases[@]}"; do
    for pattern in ${only//,/ }; do
      # shellcheck disable=SC2053  # the pattern is a pattern
      if [[ ${entry%% *} == $pattern ]]; then
        chosen+=("$entry")
        break
      fi
    done
  done
  if [ ${#chosen[@]} -eq 0 ]; then
    echo "bench/run.sh: --only $only names no row" >&2
    exit 2
  fi
  cases=("${chosen[@]}")
fi

different=0

# One pass over every input, each command run under $pin (empty, or
# taskset with the processors to keep to); the results go to $results.
run_pass() {
local pin=("$@")
names=()
for entry in "${cases[@]}"; do
  read -r name source code_page iconv_name icu_name python_codec expect <<<"$entry"
  names+=("$name")
  kind=file
  case "$name" in
    small-* | files-* | devnull-* | pipeline) kind=${name%%-*} ;;
  esac
  file=$inputs/$source.txt
  made=""
  if [[ " ${single_byte[*]} " == *" $source "* ]]; then
    [ -f "$file" ] || python3 "$here/make_inputs.py" "$inputs" $((size_mib * 1024 * 1024)) "$source"
    made=$file
  fi
  # The output every tool must give, with the mark in front: a file, or for
  # the files row a folder of them.
  reference=$out/reference
  if [ "$kind" = files ]; then
    file=$pieces/$source
    mkdir -p "$reference"
    for piece in "$file"/*.txt; do
      { printf '\377\376'; iconv -f "$iconv_name" -t UTF-16LE "$piece"; } >"$reference/${piece##*/}"
    done
    out_size=$(cat "$reference"/*.txt | wc -c)
  elif [ "$expect" = iconv ]; then
    { printf '\377\376'; iconv -f "$iconv_name" -t UTF-16LE "$file"; } >"$reference"
    out_size=$(stat -c %s "$reference")
  else
    python3 "$here/stream.py" "$python_codec" "$file" "$reference"
    out_size=$(stat -c %s "$reference")
  fi
  sync

  iconv_options="" uconv_options=""
  if [ "$expect" = replace ]; then
    iconv_options="-c" uconv_options="--from-callback substitute"
  fi
  floor="cat '$file' >/dev/null && dd if=/dev/zero of='$out/floor' bs=1M count=$out_size iflag=count_bytes status=none"
  # tools: the name of each command; commands: what each runs, in a shell,
  # for the peak memory and the output; timed: what hyperfine times (the
  # same but for the small file); outputs: where each command's output is,
  # to be compared with the reference (empty: not compared).
  tools=(wexlor iconv uconv python3 floor)
  commands=(
    "'$wexlor' /q /y '$file' '$out/wexlor'"
    "{ printf '\\377\\376'; iconv $iconv_options -f $iconv_name -t UTF-16LE '$file' || [ -n '$iconv_options' ]; } >'$out/iconv'"
    "uconv $uconv_options -f $icu_name -t UTF-16LE --add-signature -o '$out/uconv' '$file'"
    "python3 '$here/stream.py' $python_codec '$file' '$out/python3'"
    "$floor"
  )
  outputs=("$out/wexlor" "$out/iconv" "$out/uconv" "$out/python3" "")
  [ "$expect" = iconv ] || outputs[1]=""
  case "$kind" in
    pipeline)
      # Standard input to standard output, each tool behind the same cat.
      commands=(
        "cat '$file' | '$wexlor' /q - - >'$out/wexlor'"
        "cat '$file' | { printf '\\377\\376'; iconv -f $iconv_name -t UTF-16LE; } >'$out/iconv'"
        "cat '$file' | uconv -f $icu_name -t UTF-16LE --add-signature >'$out/uconv'"
        "cat '$file' | python3 '$here/stream.py' $python_codec /dev/stdin /dev/stdout >'$out/python3'"
        "cat '$file' | cat >/dev/null && dd if=/dev/zero of='$out/floor' bs=1M count=$out_size iflag=count_bytes status=none"
      )
      ;;
    small)
      # The floor, start-up too, is left out.
      tools=(wexlor iconv uconv python3)
      unset 'commands[4]' 'outputs[4]'
      ;;
    files)
      # One loop of each tool over every file, in the same shell; python3,
      # whose start-up alone is some 20 ms a file, and the floor are left out.
      tools=(wexlor iconv uconv)
      each="for f in '$file'/*.txt; do"
      commands=(
        "$each '$wexlor' /q /y \"\$f\" '$out/wexlor/'\"\${f##*/}\"; done"
        "$each { printf '\\377\\376'; iconv -f $iconv_name -t UTF-16LE \"\$f\"; } >'$out/iconv/'\"\${f##*/}\"; done"
        "$each uconv -f $icu_name -t UTF-16LE --add-signature -o '$out/uconv/'\"\${f##*/}\" \"\$f\"; done"
      )
      outputs=("$out/wexlor" "$out/iconv" "$out/uconv")
      ;;
    devnull)
      # /dev/null as every tool's output; the same conversion to a new
      # file beside it (newfile), and reading alone as the floor.
      tools=(wexlor newfile iconv uconv python3 floor)
      commands=(
        "'$wexlor' /q /y '$file' /dev/null"
        "'$wexlor' /q /y '$file' '$out/newfile'"
        "iconv -f $iconv_name -t UTF-16LE '$file' >/dev/null"
        "uconv -f $icu_name -t UTF-16LE --add-signature -o /dev/null '$file'"
        "python3 '$here/stream.py' $python_codec '$file' /dev/null"
        "cat '$file' >/dev/null"
      )
      outputs=("" "$out/newfile" "" "" "" "")
      ;;
  esac
  if [ "$icu_name" = - ]; then
    # uconv does not have this code page.
    for i in "${!tools[@]}"; do
      [ "${tools[$i]}" = uconv ] && unset 'tools[i]' 'commands[i]' 'outputs[i]'
    done
    tools=("${tools[@]}") commands=("${commands[@]}") outputs=("${outputs[@]}")
  fi
  timed=("${commands[@]}")
  timed_runs=$runs
  shell=()
  if [ "$kind" = small ]; then
    # A run this short is mostly start-up, which a shell around each
    # command would blur: the tools run on their own (iconv without the
    # mark, which costs nothing).
    timed_runs=$small_runs
    shell=(-N)
    timed=(
      "'$wexlor' /q /y '$file' '$out/wexlor'"
      "iconv -f $iconv_name -t UTF-16LE -o '$out/iconv' '$file'"
      "${commands[@]:2}"
    )
  fi
  # Another build of the program, run as the program is.
  if [ -n "$baseline" ]; then
    tools+=(baseline)
    for list in commands timed; do
      declare -n each_list=$list
      to=${each_list[0]//"'$wexlor'"/"'$baseline'"}
      each_list+=("${to//"'$out/wexlor"/"'$out/baseline"}")
      unset -n each_list
    done
    outputs+=("${outputs[0]:+$out/baseline}")
  fi
  # Every command writes a new file, as wexlor does after it has removed
  # the old one; removing it is not timed.
  clean="rm -rf '$out/wexlor' '$out/iconv' '$out/uconv' '$out/python3' '$out/floor' '$out/baseline' '$out/newfile'"
  [ "$kind" = files ] && clean+=" && mkdir '$out/wexlor' '$out/iconv' '$out/uconv' '$out/baseline'"
  arguments=()
  for i in "${!timed[@]}"; do arguments+=(-n "${tools[$i]}" "${timed[$i]}"); done
  if [ "$kind" = files ]; then
    echo "== $name: $(ls "$file" | wc -l) files, $(cat "$file"/*.txt | wc -c) bytes${pin[*]:+ (${pin[*]})}" >&2
  else
    echo "== $name: $(stat -c %s "$file") bytes${pin[*]:+ (${pin[*]})}" >&2
  fi
  # The machine's speed drifts over seconds (a shared host), and a run of a
  # millisecond is swayed by whatever else it does for a moment: the tools
  # take turns, one run each at a time (a tenth of the runs for the small
  # file), after one warm-up each, and each median is taken over all of its
  # runs.
  rounds=$timed_runs
  [ "$kind" = small ] && [ "$timed_runs" -ge 10 ] && rounds=10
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
    WEXLOR_CODEPAGE=$code_page "${pin[@]}" /usr/bin/time -v -o "$results/time.txt" sh -c "${commands[$i]}"
    kilobytes=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$results/time.txt")
    echo "${tools[$i]} $kilobytes" >>"$results/$name.rss"
    [ -n "${outputs[$i]}" ] || continue
    if ! diff -r -q "$reference" "${outputs[$i]}" >/dev/null; then
      echo "DIFFERENT: the output of ${tools[$i]} for $name is not the reference ($expect)" >&2
      different=1
    fi
  done
  if [ "$kind" = files ]; then
    cat "$file"/*.txt | wc -c >"$results/$name.size"
  else
    stat -c %s "$file" >"$results/$name.size"
  fi
  echo "$expect" >"$results/$name.expect"
  sh -c "$clean"
  rm -rf "$reference"
  [ -z "$made" ] || rm -f "$made"
done
echo "${names[*]}" >"$results/inputs"
echo "$ways_line" >"$results/ways"
echo "$way_taken" >"$results/way"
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
echo "$command_line"
echo "Inputs of $size_mib MiB (small-*: about 1 KiB, files-*: $files files of about 1 KiB)," \
  "medians of $runs runs ($small_runs for small-*), $(nproc) processors," \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"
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
echo "Every output is identical to its reference: iconv's; for text that is no valid UTF-8, the" \
  "replacement of each maximal subpart; for 1255 and 1258, python's."
