#!/bin/bash
# Compares lx with other source-indexing tools on a real code base: the .c
# files of the kernel/ and lib/ folders of Debian's linux-source-6.1.
#   bench/peers.sh [BUILD_DIR] [RUNS]
#
# Installs the peers when missing (cflow, universal-ctags, cscope, global,
# pmccabe; apt-get, as root). The files are copied into one folder under
# names that keep their path (kernel/sched/core.c becomes
# kernel_sched_core.c), because lx names each object file after its source's
# base name. Files that lx refuses (a scanner limit: a line over 255
# characters, 16 nested blocks, a name over 77 characters, ...) are listed,
# counted and left out, so that every tool measures the same rest.
#
# Prints one table (wall and CPU seconds with the spread of the runs, peak
# memory, lines per second, each tool's time divided by lx's), a scaling
# table of lx on the code base copied 1, 2, 4 and 8 times as separate
# sources, and lx's progress display (dis[3]) against dis[0] with standard
# output a file and a terminal. The commands of each table take turns, one
# run each per round, so that a slow spell of the machine falls on all of
# them alike.
set -e
BUILD=${1:-build/bench}
RUNS=${2:-5}
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/bench_lib.sh"
LX="$PWD/$BUILD/lx"
BENCH="$PWD/$BUILD/lx_bench"
TARBALL=${LINUX_SOURCE:-/usr/src/linux-source-6.1.tar.xz}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

install_peers() {
  local missing=""
  command -v cflow >/dev/null || missing="$missing cflow"
  command -v ctags >/dev/null || missing="$missing universal-ctags"
  command -v cscope >/dev/null || missing="$missing cscope"
  command -v gtags >/dev/null || missing="$missing global"
  command -v pmccabe >/dev/null || missing="$missing pmccabe"
  [ ! -f "$TARBALL" ] && missing="$missing linux-source-6.1"
  [ -z "$missing" ] && return 0
  echo "installing:$missing"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing >/dev/null
}

# The code base, flattened into $WORK/base; refused files go to $WORK/refused.
prepare_base() {
  mkdir -p "$WORK/tree" "$WORK/base" "$WORK/objects"
  tar -xJf "$TARBALL" -C "$WORK/tree" --wildcards '*/kernel/*.c' '*/lib/*.c'
  local top
  top=$(ls "$WORK/tree")
  (cd "$WORK/tree/$top" && find kernel lib -name '*.c' -type f | LC_ALL=C sort) > "$WORK/all.txt"
  while read -r path; do
    cp "$WORK/tree/$top/$path" "$WORK/base/$(echo "$path" | tr / _)"
  done < "$WORK/all.txt"
  rm -rf "$WORK/tree"
  : > "$WORK/refused.txt"
  (
    cd "$WORK/base"
    for f in *.c; do
      if ! "$LX" dis[0] gen[2] met[3] "pof[$WORK/objects/]" "$f" > "$WORK/one.txt" 2>&1; then
        echo "$f: $(grep -o 'Error: .*' "$WORK/one.txt" | head -1)" >> "$WORK/refused.txt"
        rm -f "$f"
      fi
    done
  )
  rm -rf "$WORK/objects"
  (cd "$WORK/base" && ls *.c > sources.opt)
}

# Copies the code base k times as separate sources into $WORK/scale$k.
prepare_copies() {
  local k=$1 dir="$WORK/scale$1"
  mkdir -p "$dir"
  : > "$dir/sources.opt"
  for c in $(seq 1 "$k"); do
    for f in $(cat "$WORK/base/sources.opt"); do
      cp "$WORK/base/$f" "$dir/c${c}_$f"
      echo "c${c}_$f" >> "$dir/sources.opt"
    done
  done
}

install_peers
prepare_base
cd "$WORK/base"
files=$(tr '\n' ' ' < sources.opt)
count=$(wc -l < sources.opt)
lines=$(cat $files | wc -l)
refused=$(wc -l < "$WORK/refused.txt")
echo "code base: kernel/ and lib/ of $(basename "$TARBALL"): $count files, $lines lines"
echo "processors: $(nproc) (lx uses a worker process for each but one; LX_JOBS=1 makes it use none)"
echo "refused by lx and left out: $refused"
sed 's/^/  /' "$WORK/refused.txt"
echo

# name|command run by sh in $WORK/base, each starting from a clean folder
commands=(
  "lx full map (uof)|rm -f *.lx; exec $LX 'dis[0]' 'uof[sources]'"
  "lx full map, LX_JOBS=1|rm -f *.lx; LX_JOBS=1 exec $LX 'dis[0]' 'uof[sources]'"
  "lx map per file ('*.c')|rm -f *.lx; exec $LX 'dis[0]' '*.c'"
  "cflow -b|exec cflow -b $files > /dev/null 2>&1"
  "cflow -x|exec cflow -x $files > /dev/null 2>&1"
  "ctags -x --c-kinds=f|exec ctags -x --c-kinds=f $files > /dev/null"
  "cscope -b -q -k|rm -f cscope.*; exec cscope -b -q -k $files"
  "gtags|rm -f GTAGS GRTAGS GPATH; exec gtags -f sources.opt"
  "pmccabe|exec pmccabe $files > /dev/null 2>&1"
  "floor: cat, wc -l|cat $files > /dev/null; wc -l $files > /dev/null"
)
printf "%-26s %7s %17s %7s %9s %11s %9s\n" tool "wall" "spread" "cpu" "peak MiB" "lines/s" "vs lx"
# Round after round, every command runs once, so that a slow spell of the
# machine falls on all of them alike; each row is made of its RUNS runs.
declare -A walls cpus peaks
for round in $(seq 1 "$RUNS"); do
  for entry in "${commands[@]}"; do
    name=${entry%%|*}
    result=$("$BENCH" 1 "$WORK/base" sh -c "${entry#*|}")
    walls[$name]+="$(median_of "$result") "
    cpus[$name]+="$(cpu_of "$result") "
    peaks[$name]+="$(peak_of "$result") "
  done
done
lx_wall=""
for entry in "${commands[@]}"; do
  name=${entry%%|*}
  wall=$(median_of_list ${walls[$name]})
  [ -z "$lx_wall" ] && lx_wall=$wall
  printf "%-26s %7s %17s %7s %9s %11s %9s\n" "$name" "$wall" "$(spread_of_list ${walls[$name]})" \
    "$(median_of_list ${cpus[$name]})" "$(max_of_list ${peaks[$name]})" \
    "$(awk -v l="$lines" -v w="$wall" 'BEGIN { printf "%.0f", l / w }')" "$(ratio "$wall" "$lx_wall")"
done
rm -f "$WORK/base"/*.lx "$WORK/base"/cscope.* "$WORK/base"/GTAGS "$WORK/base"/GRTAGS \
  "$WORK/base"/GPATH
echo

echo "lx full map of the code base copied k times (separate sources), the copies taking turns"
for k in 1 2 4 8; do prepare_copies $k; done
declare -A scale_walls scale_cpus scale_peaks scale_trees
for round in $(seq 1 "$RUNS"); do
  for k in 1 2 4 8; do
    result=$("$BENCH" -t 1 "$WORK/scale$k" sh -c "rm -f *.lx; exec $LX 'dis[0]' 'uof[sources]'")
    scale_walls[$k]+="$(median_of "$result") "
    scale_cpus[$k]+="$(cpu_of "$result") "
    scale_peaks[$k]+="$(peak_of "$result") "
    scale_trees[$k]+="$(echo "$result" | sed 's/.*tree \([0-9.]*\) MiB.*/\1/') "
  done
done
printf "%-3s %9s %7s %17s %7s %9s %9s %13s\n" k lines wall spread cpu "peak MiB" "tree MiB" "per doubling"
previous=""
for k in 1 2 4 8; do
  median=$(median_of_list ${scale_walls[$k]})
  printf "%-3s %9s %7s %17s %7s %9s %9s %13s\n" $k $((lines * k)) "$median" \
    "$(spread_of_list ${scale_walls[$k]})" "$(median_of_list ${scale_cpus[$k]})" \
    "$(max_of_list ${scale_peaks[$k]})" "$(max_of_list ${scale_trees[$k]})" "$(ratio "$median" "$previous")"
  previous=$median
done
echo "  peak: the largest process; tree: lx and its worker processes together (proportional sizes)"
for k in 1 2 4 8; do rm -rf "$WORK/scale$k"; done
echo

echo "lx full map with progress (dis[3]) against dis[0], taking turns"
quiet="" shown=""
for round in $(seq 1 "$RUNS"); do
  quiet+="$(median_of "$("$BENCH" -o "$WORK/quiet.txt" 1 "$WORK/base" sh -c "exec $LX 'dis[0]' 'uof[sources]'")") "
  shown+="$(median_of "$("$BENCH" -o "$WORK/shown.txt" 1 "$WORK/base" sh -c "exec $LX 'dis[3]' 'uof[sources]'")") "
done
q=$(median_of_list $quiet)
d=$(median_of_list $shown)
echo "  to a file:  dis[0] $q s, dis[3] $d s, ratio $(ratio "$d" "$q")"
if command -v script >/dev/null; then
  : > "$WORK/tty0.txt"
  : > "$WORK/tty3.txt"
  for round in $(seq 1 "$RUNS"); do
    for level in 0 3; do
      script -qec "'$BENCH' -o /dev/tty -r '$WORK/tty$level.txt' 1 '$WORK/base' '$LX' \
        'dis[$level]' 'uof[sources]'" /dev/null > /dev/null
    done
  done
  t0=$(median_of_list $(sed 's/^wall min [0-9.]* median \([0-9.]*\).*/\1/' "$WORK/tty0.txt"))
  t3=$(median_of_list $(sed 's/^wall min [0-9.]* median \([0-9.]*\).*/\1/' "$WORK/tty3.txt"))
  echo "  to a terminal: dis[0] $t0 s, dis[3] $t3 s, ratio $(ratio "$t3" "$t0")"
fi
