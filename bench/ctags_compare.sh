#!/bin/bash
# Maps every .c file of Debian's linux-source-6.1 one by one and compares
# each file's register of functions with the functions that
# `ctags -x --c-kinds=f` lists for the same file.
#   bench/ctags_compare.sh [LX_BINARY] [TABLE]
#
# LX_BINARY defaults to build/release/lx. TABLE, when given, receives one
# line per file: path, lx's exit code, lx's error number (0 when mapped),
# the functions lx registers, the functions ctags lists, and how many of
# ctags' names (counted with their repeats) lx's register lacks.
#
# The tree comes from /usr/src/linux-source-6.1.tar.xz (LINUX_SOURCE), which
# is installed with the package linux-source-6.1 when missing (apt-get, as
# root) and extracted into a scratch folder; LINUX_TREE names a folder that
# holds the extracted tree instead, and is only read. Each file is copied
# into a scratch folder of its worker under its base name (lx refuses paths
# over 79 characters) and mapped there with only the register. JOBS workers
# (default: the number of processors) run side by side.
#
# Prints the files tried, the files lx refuses by error number, the files
# where lx registers fewer functions than ctags, those short by more than
# one function, and the files where some name of ctags is missing.
set -e
LX=${1:-build/release/lx}
TABLE=${2:-}
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
TARBALL=${LINUX_SOURCE:-/usr/src/linux-source-6.1.tar.xz}
case "$LX" in /*) ;; *) LX="$PWD/$LX" ;; esac
[ -x "$LX" ] || { echo "no lx binary at $LX (make build)" >&2; exit 1; }
command -v ctags >/dev/null || { echo "ctags is missing (apt-get install universal-ctags)" >&2; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

tree_folder() {
  if [ -n "$LINUX_TREE" ]; then
    echo "$LINUX_TREE"
    return
  fi
  if [ ! -f "$TARBALL" ]; then
    echo "installing: linux-source-6.1" >&2
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq linux-source-6.1 >/dev/null
  fi
  mkdir -p "$WORK/tree"
  tar -xJf "$TARBALL" -C "$WORK/tree" --wildcards '*.c'
  echo "$WORK/tree/$(ls "$WORK/tree")"
}

# One line of the table for the file $1 (relative to the tree), mapped in
# the scratch folder $2.
compare_one() {
  local path=$1 scratch=$2 name status error lx_names ctags_names
  name=$(basename "$path")
  rm -f "$scratch"/*
  cp "$TREE/$path" "$scratch/$name"
  status=0
  (cd "$scratch" && "$LX" dis[0] iti[-] csi[-] cir[-] ili[-] "$name" > report.txt 2>&1) || status=$?
  error=0
  [ "$status" -ne 0 ] && error=$(sed -n 's/^ *Error #: \([0-9]*\)$/\1/p' "$scratch/report.txt" | head -1)
  lx_names="$scratch/lx.txt"
  ctags_names="$scratch/ctags.txt"
  if [ -f "$scratch/${name%.*}.lx" ]; then
    sed -n 's/^F-[0-9]*\t\(.*\) ()\tL-[0-9]*\( \*\/\)\{0,1\}$/\1/p' "$scratch/${name%.*}.lx" | LC_ALL=C sort > "$lx_names"
  else
    : > "$lx_names"
  fi
  ctags -x --c-kinds=f "$TREE/$path" 2>/dev/null | awk '{ print $1 }' | LC_ALL=C sort > "$ctags_names"
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$path" "$status" "${error:-0}" "$(wc -l < "$lx_names")" \
    "$(wc -l < "$ctags_names")" "$(LC_ALL=C comm -13 "$lx_names" "$ctags_names" | wc -l)"
}

# The files given as arguments, each compared in this worker's folder.
compare_files() {
  local scratch
  scratch=$(mktemp -d "$WORK/worker.XXXXXX")
  for path in "$@"; do compare_one "$path" "$scratch"; done
  rm -rf "$scratch"
}

TREE=$(tree_folder)
export LX TREE WORK
export -f compare_one compare_files
(cd "$TREE" && find . -name '*.c' ! -type d | sed 's|^\./||' | LC_ALL=C sort) > "$WORK/files.txt"
tr '\n' '\0' < "$WORK/files.txt" |
  xargs -0 -P "$JOBS" -n 64 bash -c 'compare_files "$@"' _ > "$WORK/table.txt"
LC_ALL=C sort -o "$WORK/table.txt" "$WORK/table.txt"
[ -n "$TABLE" ] && cp "$WORK/table.txt" "$TABLE"

echo "lx: $LX"
echo "tree: $TREE"
awk -F '\t' '
  { tried++ }
  $2 != 0 { refused++; by_error[$3]++; next }
  $4 < $5 { short++ }
  $4 < $5 - 1 { short_more++ }
  $6 > 0 { missing++ }
  END {
    printf "files tried: %d\n", tried
    printf "files lx refuses: %d\n", refused
    for (e in by_error) printf "  error %s: %d\n", e, by_error[e]
    printf "files mapped where lx registers fewer functions than ctags: %d\n", short
    printf "  short by more than one function: %d\n", short_more
    printf "files mapped where a name of ctags is missing from the register: %d\n", missing
  }' "$WORK/table.txt"
