#!/usr/bin/env bash
# The Linux program on other processors: arm64, and s390x, which is
# big-endian. Built with Debian's cross compilers and run under qemu-user.
#
#   scripts/cross.sh build ARCH   build-ARCH/: the program and the unit tests,
#                                 and a root of the target's C library
#   scripts/cross.sh unit ARCH    the unit tests under qemu
#   scripts/cross.sh table ARCH   the program under qemu on every kind of code
#                                 page, byte for byte against iconv on this
#                                 machine
#
# ARCH is arm64 or s390x. The target's C library, C++ runtime, iconv modules
# and C.UTF-8 locale come from Debian's own packages for that architecture
# (apt-get download into a private list, dpkg-deb -x): the cross compilers'
# libraries lack the iconv modules, and the locale files of this machine are
# little-endian.
set -euo pipefail
cd "$(dirname "$0")/.."

what=${1:-}
arch=${2:-}
case "$arch" in
  arm64) triple=aarch64-linux-gnu qemu=qemu-aarch64 loader=ld-linux-aarch64.so.1 ;;
  s390x) triple=s390x-linux-gnu qemu=qemu-s390x loader=ld64.so.1 ;;
  *) echo "usage: scripts/cross.sh build|unit|table arm64|s390x" >&2; exit 2 ;;
esac
out=$PWD/build-$arch
root=$out/root

# The target's run-time files from the package archive, in a root of its own.
make_root() {
  local lists=$out/apt
  local options=(-o "APT::Architectures=$arch" -o "Dir::State::Lists=$lists/lists"
    -o "Dir::Cache=$lists/cache" -o "Dir::State::Status=/dev/null" -o "APT::Sandbox::User=$(id -un)"
    -o "Debug::NoLocking=1")
  rm -rf "$lists" "$root"
  mkdir -p "$lists/lists/partial" "$lists/cache/archives/partial" "$lists/debs" "$root"
  apt-get -qq "${options[@]}" update
  (cd "$lists/debs" && apt-get -qq "${options[@]}" download \
    "libc6:$arch" "libc-bin:$arch" "libstdc++6:$arch" "libgcc-s1:$arch")
  for deb in "$lists/debs"/*.deb; do dpkg-deb -x "$deb" "$root"; done
  rm -rf "$lists"
  [ -d "$root/usr/lib/$triple/gconv" ] && [ -d "$root/usr/lib/locale/C.utf8" ]
}

run() {
  # The target's own loader runs the program with the root's libraries, and
  # the C library finds its iconv modules and locales there by the
  # environment. (qemu's -L would also turn "/" itself into the root, which
  # a walk of a path from "/" must not meet.)
  #
  # On s390x the C library converts UTF-8 with the processor's own
  # instructions where the ETF3 enhancement is there. qemu 7.2 refuses
  # U+0800 and U+0FFF in them (U+07FF and U+1000 pass), as if it took them
  # for overlong forms: `printf '\xe0\xa0\x80' | iconv -f UTF-8 -t UTF-16BE`
  # fails under it and gives 08 00 with `-cpu qemu,etf3eh=off`. Only the tests that compare
  # against the C library's UTF-8 need the facility off; without it, the
  # library takes ill-formed UTF-8 in other ways, which other tests check.
  GCONV_PATH=$root/usr/lib/$triple/gconv LOCPATH=$root/usr/lib/locale \
    "$qemu" "$root/lib/$loader" --library-path "$root/lib/$triple:$root/usr/lib/$triple" "$@"
}

case "$what" in
  build)
    bash scripts/deps.sh cross
    make_root
    cmake -S . -B "$out" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/$triple.cmake" \
      -DWEXLOR_WERROR=ON
    cmake --build "$out" -j "${WEXLOR_JOBS:-$(nproc)}"
    file "$out/bin/wexlor" "$out/tests/wexlor_unit_tests"
    ;;

  unit)
    # A test run afresh in a child executes the test program again, which
    # the kernel here cannot start without qemu in front of it.
    afresh='WaysLeftOut.TheVariableChoosesTheProcessFastestWay'
    if [ "$arch" = s390x ]; then
      utf8_reference='CodePage.ValidTextsConvertAsIconvConvertsThemAndBack:Ways/CodePageWays.ConvertsATextAsIconvAndTheByteWiseDecodersDo/*:Ways/CodePageWays.WholeFilesConvertAsTheWholeTextAtOnce/*'
      status=0
      run "$out/tests/wexlor_unit_tests" --gtest_brief=1 --gtest_filter="-$utf8_reference:$afresh" || status=1
      QEMU_CPU=qemu,etf3eh=off run "$out/tests/wexlor_unit_tests" --gtest_brief=1 \
        --gtest_filter="$utf8_reference" || status=1
      exit "$status"
    fi
    run "$out/tests/wexlor_unit_tests" --gtest_brief=1 --gtest_filter="-$afresh"
    ;;

  table)
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    # A text with something of every script the code pages below hold; each
    # code page gets the part of it that it can write.
    sample=$work/sample.txt
    {
      echo "Plain ASCII: the quick brown fox jumps over the lazy dog 0123456789 !\"#\$%&'()*+,-./:;<=>?@[\\]^_\`{|}~"
      echo "Latin: café crème brûlée – 8 € “quoted” ‚low‘ … œ Œ š Ž ÿ ß æ ø å ñ ç"
      echo "Central European: Łódź Český Krumlov Győr Žilina ő ű ă ș ț"
      echo "Cyrillic: Съешь же ещё этих мягких французских булок ґ є ї ў"
      echo "Greek: Ξεσκεπάζω την ψυχοφθόρα βδελυγμία ά έ ή"
      echo "Turkish, Baltic, Vietnamese: ğ ı İ ş ą č ė į ų ū Việt Nam đ ơ ư"
      echo "Hebrew, Arabic: שלום עולם مرحبا بالعالم"
      echo "Japanese: 日本語のテキスト、ｶﾀｶﾅ、ひらがな、漢字。①②③"
      echo "Chinese: 简体中文 繁體中文 中华人民共和国 臺灣"
      echo "Korean: 한국어 텍스트 안녕하세요"
      echo "Outside the first plane: 😀 𝄞 𠀋"
      printf 'Line ends: CR LF\r\nTab\tand a NUL byte: \0 end\n'
    } >"$sample"
    all_bytes=$work/all-bytes
    for ((b = 0; b < 256; b++)); do printf "\\$(printf '%03o' "$b")"; done >"$all_bytes"

    # code page (as WEXLOR_CODEPAGE takes it), iconv's name, kind, which
    # bytes: the sample, or every byte the code page defines as well. 1258
    # is left out: iconv composes its combining marks with the letter before
    # them, which the program, like Windows, does not.
    rows=(
      "65001 UTF-8 utf-8 sample"
      "bytewise:65001 UTF-8 utf-8(byte-wise) sample"
      "iconv:65001 UTF-8 iconv sample"
      "1252 CP1252 single-byte all"
      "bytewise:1252 CP1252 single-byte(byte-wise) all"
      "iconv:1252 CP1252 iconv all"
      "1250 CP1250 single-byte all"
      "1251 CP1251 single-byte all"
      "1253 CP1253 single-byte all"
      "1255 CP1255 single-byte all"
      "1256 CP1256 single-byte all"
      "1254 CP1254 single-byte all"
      "1257 CP1257 single-byte all"
      "437 CP437 single-byte all"
      "28605 ISO-8859-15 single-byte all"
      "20866 KOI8-R single-byte all"
      "932 CP932 double-byte sample"
      "iconv:932 CP932 iconv sample"
      "936 CP936 double-byte sample"
      "949 CP949 double-byte sample"
      "950 CP950 double-byte sample"
      "1361 JOHAB double-byte sample"
      "54936 GB18030 iconv sample"
      "51932 EUC-JP euc-jp sample"
      "20932 EUC-JP iconv sample"
      "50220 ISO-2022-JP iconv sample"
      "65000 UTF-7 utf-7 sample"
      "iconv:65000 UTF-7 iconv sample"
    )
    for row in "${rows[@]}"; do
      read -r codepage charset kind bytes <<<"$row"
      name="$codepage ($charset, $kind)"
      input=$work/in expected=$work/expected output=$work/out
      # What iconv on this machine can make of the sample in that code page,
      # and, for a single-byte one, every byte that it defines.
      iconv -c -f UTF-8 -t "$charset" "$sample" >"$input" 2>/dev/null || true
      if [ "$bytes" = all ]; then
        iconv -c -f "$charset" -t "$charset" "$all_bytes" >>"$input" 2>/dev/null || true
      fi
      if [ ! -s "$input" ]; then
        echo "FAIL $name: iconv here made no input"
        continue
      fi
      { printf '\377\376'; iconv -f "$charset" -t UTF-16LE "$input"; } >"$expected"
      rm -f "$output"
      if ! WEXLOR_CODEPAGE=$codepage run "$out/bin/wexlor" /q /y "$input" "$output" ||
        ! cmp -s "$expected" "$output"; then
        echo "FAIL $name: the output differs from iconv's"
        if [ -f "$output" ]; then cmp "$expected" "$output" || true; else echo "  no output file"; fi
        echo "  expected: $(od -A d -t x1 -N 32 "$expected" | head -n 2 | tr -s ' ' | tr '\n' ' ')"
        [ -f "$output" ] && echo "  output:   $(od -A d -t x1 -N 32 "$output" | head -n 2 | tr -s ' ' | tr '\n' ' ')"
        continue
      fi
      echo "ok   $name: $(stat -c %s "$input") bytes in, $(stat -c %s "$output") out, as iconv"
    done

    # The byte order on the output bytes themselves: FF FE first, then each
    # unit low byte first ("A" is 41 00, "€" U+20AC is AC 20, "😀" is
    # D83D DE00 as 3D D8 00 DE), whatever the processor's own order.
    printf 'A\xe2\x82\xac\xf0\x9f\x98\x80' >"$work/order"
    rm -f "$work/order.out"
    WEXLOR_CODEPAGE=65001 run "$out/bin/wexlor" /q /y "$work/order" "$work/order.out" || true
    bytes=$(od -A n -t x1 -v "$work/order.out" 2>/dev/null | tr -s ' \n' ' ')
    if [ "$bytes" = " ff fe 41 00 ac 20 3d d8 00 de " ]; then
      echo "ok   byte order: ff fe 41 00 ac 20 3d d8 00 de"
    else
      echo "FAIL byte order: expected ff fe 41 00 ac 20 3d d8 00 de, got${bytes:- nothing}"
    fi
    ;;

  *) echo "usage: scripts/cross.sh build|unit|table arm64|s390x" >&2; exit 2 ;;
esac
