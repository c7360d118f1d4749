#!/bin/bash
# Times one query of lx against cscope -L -3 and global -rx for the same
# names on the whole kernel tree, each with its database built (lx: every
# object file fresh and its name index made), and prints the median and the
# spread of RUNS runs of each (bench/bench_queries.py).
#   bench/bench_queries.sh [BUILD_DIR] [RUNS] [NAME...]
#
# The project is every .c file of the tree that lx maps on its own and whose
# base name is unique (bench/kernel_sample.sh); LINUX_TREE points at an
# extracted tree instead of Debian's linux-source-6.1 tarball, and
# QUERY_SOURCES at a list of that project made before (paths relative to
# the tree), which saves its making. cscope and global are installed when
# missing (apt-get, as root).
set -e
BUILD=${1:-build/bench}
RUNS=${2:-7}
shift $(($# < 2 ? $# : 2))
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/kernel_sample.sh"
LX="$PWD/$BUILD/lx"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
for tool in cscope:cscope gtags:global; do
  if ! command -v "${tool%%:*}" >/dev/null; then
    echo "installing: ${tool##*:}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${tool##*:}" >/dev/null
  fi
done
if [ -n "${QUERY_SOURCES:-}" ]; then
  TREE=${LINUX_TREE:?QUERY_SOURCES needs LINUX_TREE}
  cp "$QUERY_SOURCES" "$WORK/sources.opt"
else
  kernel_sample "$WORK" "$LX"
fi
mkdir -p "$WORK/obj" "$WORK/tmp" "$WORK/gtags"
cd "$TREE"
echo "project: $(wc -l < "$WORK/sources.opt") sources of $TREE"
# The databases, made once: lx's object files and name index, cscope's
# cross-reference with its inverted index, global's tag files.
"$LX" dis[0] gen[2] met[3] dtu[-] "pof[$WORK/obj/]" "ptf[$WORK/tmp/]" "uof[$WORK/sources.opt]" >/dev/null
"$LX" dtu[-] "pof[$WORK/obj/]" "ptf[$WORK/tmp/]" "uof[$WORK/sources.opt]" --defs=main >/dev/null || true
cscope -b -q -k -i "$WORK/sources.opt" -f "$WORK/cscope.out"
gtags -f "$WORK/sources.opt" "$WORK/gtags" >/dev/null 2>&1
python3 "$HERE/bench_queries.py" "$LX" "$TREE" "$WORK" "$RUNS" "$@"
