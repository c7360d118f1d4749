#!/bin/sh
# Times lx's whole default map (every section, the object stage included) of
# generated sources, in the list form (csf[1]) and the flowchart form
# (csf[2]), and prints the time per doubling:
#   - one source of 100k to 1.6M lines;
#   - a project of 32 sources of 100k/32 to 1.6M/32 lines each, named in an
#     option file (uof);
# and, for the 1.6M-line source, the floor (cat and wc -l over the file),
# the object stage alone, and the map stage (whole map less object stage)
# against the floor.
#   bench/full_map.sh [BUILD_DIR] [RUNS]
set -e
BUILD=${1:-build/bench}
RUNS=${2:-5}
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/bench_lib.sh"
LX="$PWD/$BUILD/lx"
BENCH="$BUILD/lx_bench"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

sizes="100000 200000 400000 800000 1600000"

one_source() {
  form=$1
  previous=""
  for lines in $sizes; do
    "$BUILD/gen_csource" $lines > "$WORK/big.c"
    result=$("$BENCH" "$RUNS" "$WORK" "$LX" dis[0] "csf[$form]" big.c)
    median=$(median_of "$result")
    printf "%-9s %s  per doubling %s\n" $lines "$result" "$(ratio "$median" "$previous")"
    previous=$median
  done
}

project() {
  form=$1
  previous=""
  for lines in $sizes; do
    rm -rf "$WORK/project"
    mkdir "$WORK/project"
    each=$((lines / 32))
    : > "$WORK/project/sources.opt"
    for i in $(seq 1 32); do
      "$BUILD/gen_csource" $each $i > "$WORK/project/s$i.c"
      echo "s$i.c" >> "$WORK/project/sources.opt"
    done
    result=$("$BENCH" "$RUNS" "$WORK/project" "$LX" dis[0] "csf[$form]" "uof[sources]")
    median=$(median_of "$result")
    printf "%-9s %s  per doubling %s\n" $lines "$result" "$(ratio "$median" "$previous")"
    previous=$median
  done
}

for form in 1 2; do
  echo "one source, csf[$form]"
  one_source $form
  echo "32 sources, csf[$form]"
  project $form
done

"$BUILD/gen_csource" 1600000 > "$WORK/big.c"
floor=$("$BENCH" "$RUNS" "$WORK" sh -c 'cat big.c > /dev/null && wc -l big.c')
objects=$("$BENCH" "$RUNS" "$WORK" "$LX" dis[0] gen[2] met[3] dtu[-] big.c)
whole=$("$BENCH" "$RUNS" "$WORK" "$LX" dis[0] big.c)
f=$(median_of "$floor")
o=$(median_of "$objects")
w=$(median_of "$whole")
echo "1.6M lines, one source"
echo "  floor (cat, wc -l)  $floor"
echo "  object stage        $objects"
echo "  whole default map   $whole"
echo "  map stage / floor   $(ratio "$(awk -v w="$w" -v o="$o" 'BEGIN { print w - o }')" "$f")  (at most 3)"
