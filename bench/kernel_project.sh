#!/bin/bash
# Maps the whole Linux source tree as one project: every .c file of Debian's
# linux-source-6.1 that lx maps on its own, named in one option file.
#   bench/kernel_project.sh [BUILD_DIR]
#
# 1. Each .c file is mapped alone, side by side (KERNEL_JOBS at a time, 4 by
#    default), each in a folder of its own; the files that lx refuses are
#    listed with their error and left out. The rest is the project.
# 2. The project is mapped twice, with LX_JOBS=1 (one process) and with the
#    default worker processes; both runs must end with exit 0 and give the
#    same map (cmp). Prints the files tried, refused and mapped, the time of
#    each run and the size of the map.
#
# The tree comes from /usr/src/linux-source-6.1.tar.xz (the package
# linux-source-6.1 is installed when missing, as root) and is extracted into
# the scratch folder; LINUX_TREE names an extracted tree to use instead,
# which is only read. The scratch folder is a new one under TMPDIR, or
# KERNEL_WORK when set (it needs some 4 GB, and a short path: object paths
# have at most 79 characters); it is removed at the end unless KERNEL_KEEP=1.
# Sources are named relative to the top of the tree, since a path has at
# most 79 characters.
set -e
BUILD=${1:-build/release}
LX="$(cd "$(dirname "$BUILD/lx")" && pwd)/lx"
TARBALL=${LINUX_SOURCE:-/usr/src/linux-source-6.1.tar.xz}
JOBS=${KERNEL_JOBS:-4}
[ -x "$LX" ] || { echo "no lx in $BUILD (make build first)"; exit 1; }

if [ -n "$KERNEL_WORK" ]; then
  WORK=$KERNEL_WORK
  mkdir -p "$WORK"
else
  WORK=$(mktemp -d)
fi
[ "$KERNEL_KEEP" = 1 ] || trap 'rm -rf "$WORK"' EXIT

tree_top() {
  if [ -n "$LINUX_TREE" ]; then
    (cd "$LINUX_TREE" && pwd)
    return
  fi
  if [ ! -f "$TARBALL" ]; then
    echo "installing linux-source-6.1" >&2
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq linux-source-6.1 >/dev/null
  fi
  mkdir -p "$WORK/tree"
  tar -xJf "$TARBALL" -C "$WORK/tree" --wildcards '*.c'
  echo "$WORK/tree/$(ls "$WORK/tree")"
}

# Maps the file $1 (relative to the tree) alone in a folder of its own and
# prints "path: error" when lx refuses it.
map_alone() {
  local dir
  dir=$(mktemp -d "$WORK/a.XXXXXX")
  if ! "$LX" dis[0] "pof[$dir/]" "pmf[$dir/]" "ptf[$dir/]" "$1" > "$dir/out.txt" 2>&1; then
    echo "$1: $(grep -o 'Error: .*' "$dir/out.txt" | head -1)"
  fi
  rm -rf "$dir"
}
export -f map_alone
export LX WORK

# Maps the project with the environment given as arguments; prints the wall
# seconds, leaves the map in $WORK/map.$2.
map_project() {
  local jobs=$1 name=$2 out="$WORK/out" start end code
  rm -rf "$out"
  mkdir -p "$out"
  start=$(date +%s.%N)
  set +e
  (cd "$TOP" && env $jobs "$LX" dis[0] "pof[$out/]" "pmf[$out/]" "ptf[$out/]" "uof[$WORK/sources]" \
    > "$WORK/console.$name" 2>&1)
  code=$?
  set -e
  end=$(date +%s.%N)
  if [ $code -ne 0 ]; then
    echo "lx ($name) ended with exit $code:"
    tail -12 "$WORK/console.$name"
    exit 1
  fi
  mv "$out"/*.lx "$WORK/map.$name"
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }'
}

TOP=$(tree_top)
(cd "$TOP" && find . -name '*.c' -type f | sed 's|^\./||' | LC_ALL=C sort) > "$WORK/all.txt"
(cd "$TOP" && xargs -a "$WORK/all.txt" -d '\n' -P "$JOBS" -n 1 bash -c 'map_alone "$1"' _) \
  | LC_ALL=C sort > "$WORK/refused.txt"
sed 's/: Error: .*//' "$WORK/refused.txt" | LC_ALL=C comm -23 "$WORK/all.txt" - > "$WORK/sources.opt"

echo "files tried:   $(wc -l < "$WORK/all.txt")"
echo "refused alone: $(wc -l < "$WORK/refused.txt")"
sed 's/^[^:]*: Error: //' "$WORK/refused.txt" | sed 's/ (.*//' | sort | uniq -c | sort -rn | sed 's/^/  /'
echo "project:       $(wc -l < "$WORK/sources.opt") sources," \
  "$(cut -d/ -f1 "$WORK/sources.opt" | sort -u | wc -l) top folders," \
  "$(sed 's|.*/||' "$WORK/sources.opt" | sort | uniq -d | wc -l) file names that occur more than once"

one=$(map_project "LX_JOBS=1" one)
echo "LX_JOBS=1:       ${one} s"
workers=$(map_project "" workers)
echo "default workers: ${workers} s (processors: $(nproc))"
echo "map size:        $(stat -c %s "$WORK/map.one") bytes, $(wc -l < "$WORK/map.one") lines"
if cmp "$WORK/map.one" "$WORK/map.workers"; then
  echo "maps: the same"
else
  echo "maps: DIFFERENT"
  exit 1
fi
