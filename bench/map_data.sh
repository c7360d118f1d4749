#!/bin/bash
# Times lx's map data on the whole kernel tree: the text map against the same
# run that also writes the JSON data and the DOT graph, and one query against
# `cscope -L -3` and `global -rx` for the same names, each tool with its
# database already built (lx: the object files and the name index kept by
# dtu[-]; the first query makes the index).
#   bench/map_data.sh [BUILD_DIR] [RUNS]
#
# The project is every .c file of the tree that lx maps on its own and whose
# base name is unique (bench/kernel_sample.sh); LINUX_TREE points at an
# extracted tree instead of Debian's linux-source-6.1 tarball. cscope and
# global are installed when missing (apt-get, as root). QUERY_NAMES sets the
# names of the query table.
set -e
BUILD=${1:-build/bench}
RUNS=${2:-3}
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/bench_lib.sh"
. "$HERE/kernel_sample.sh"
LX="$PWD/$BUILD/lx"
BENCH="$PWD/$BUILD/lx_bench"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
NAMES=${QUERY_NAMES:-"kmalloc_array mutex_lock pci_enable_device crc32_le"}

missing=""
command -v cscope >/dev/null || missing="$missing cscope"
command -v gtags >/dev/null || missing="$missing global"
if [ -n "$missing" ]; then
  echo "installing:$missing"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing >/dev/null
fi

kernel_sample "$WORK" "$LX"
mkdir -p "$WORK/obj" "$WORK/maps" "$WORK/tmp"
COMMON="'dis[0]' 'dtu[-]' 'pof[$WORK/obj/]' 'pmf[$WORK/maps/]' 'ptf[$WORK/tmp/]' 'uof[$WORK/sources]'"
count=$(wc -l < "$WORK/sources.opt")
lines=$(cd "$TREE" && xargs cat < "$WORK/sources.opt" | wc -l)
echo "project: $count sources of $TREE, $lines lines ($(cat "$WORK/left_out.txt") files left out)"

# One run with every line as "name wall-median spread peak" into $WORK/rows.
time_row() {
  local name=$1 command=$2 walls="" peaks="" result
  for round in $(seq 1 "$RUNS"); do
    result=$("$BENCH" 1 "$TREE" sh -c "$command")
    walls+="$(median_of "$result") "
    peaks+="$(peak_of "$result") "
  done
  printf "%-34s %8s %15s %9s\n" "$name" "$(median_of_list $walls)" "$(spread_of_list $walls)" \
    "$(max_of_list $peaks)"
}

echo
echo "object files, made once (met[3]):"
time_row "lx gen[2] met[3]" "exec $LX $COMMON 'gen[2]' 'met[3]'"
echo
printf "%-34s %8s %15s %9s\n" "map run, object files fresh" "wall s" "spread" "peak MiB"
time_row "--format=text" "exec $LX $COMMON"
time_row "--format=json" "exec $LX $COMMON --format=json"
time_row "--format=dot" "exec $LX $COMMON --format=dot"
time_row "--format=text,json,dot" "exec $LX $COMMON --format=text,json,dot"
ls -l "$WORK/maps" | awk 'NR > 1 { printf "  %s %d MiB\n", $NF, $5 / 1048576 }'
rm -f "$WORK/maps"/*

echo
echo "databases: lx name index (first query), cscope -b -q -k, gtags:"
time_row "lx --defs (makes the index)" "rm -f $WORK/obj/*.lxi; $LX $COMMON --defs=main; [ \$? -le 1 ]"
time_row "cscope -b -q -k" "rm -f $WORK/cscope.*; exec cscope -b -q -k -i $WORK/sources.opt -f $WORK/cscope.out"
time_row "gtags" "rm -rf $WORK/gtags; mkdir $WORK/gtags; exec gtags -f $WORK/sources.opt $WORK/gtags"
echo
printf "%-34s %8s %15s %9s\n" "one query, every database fresh" "wall s" "spread" "peak MiB"
for name in $NAMES; do
  answers=$(cd "$TREE" && sh -c "$LX $COMMON --callers=$name" | wc -l)
  echo "$name ($answers answers from lx):"
  # A query without answers ends with 1, as grep does.
  time_row "  lx --callers (met[2])" "$LX $COMMON --callers=$name; [ \$? -le 1 ]"
  time_row "  lx --callers met[1]" "$LX $COMMON 'met[1]' --callers=$name; [ \$? -le 1 ]"
  time_row "  cscope -d -L -3" "exec cscope -d -L -3 $name -f $WORK/cscope.out"
  time_row "  global -rx" "GTAGSROOT=$TREE GTAGSDBPATH=$WORK/gtags exec global -rx $name"
done
