#!/bin/bash
# Compares lx --callers, --callees and --uses with cscope -L -3, -2 and -0 on
# the whole kernel tree, for a sample of names (bench/compare_queries.py).
#   bench/compare_queries.sh [BUILD_DIR] [COUNT]
#
# The project is every .c file of the tree that lx maps on its own and whose
# base name is unique (bench/kernel_sample.sh); LINUX_TREE points at an
# extracted tree instead of Debian's linux-source-6.1 tarball. cscope is
# installed when missing (apt-get, as root).
set -e
BUILD=${1:-build/bench}
COUNT=${2:-200}
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/kernel_sample.sh"
LX="$PWD/$BUILD/lx"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
if ! command -v cscope >/dev/null; then
  echo "installing: cscope"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq cscope >/dev/null
fi
kernel_sample "$WORK" "$LX"
mkdir -p "$WORK/obj" "$WORK/tmp"
cd "$TREE"
# The object files, the name index and cscope's database, made once.
"$LX" dis[0] gen[2] met[3] dtu[-] "pof[$WORK/obj/]" "ptf[$WORK/tmp/]" "uof[$WORK/sources]"
"$LX" dtu[-] "pof[$WORK/obj/]" "ptf[$WORK/tmp/]" "uof[$WORK/sources]" --defs=main >/dev/null || true
cscope -b -q -k -i "$WORK/sources.opt" -f "$WORK/cscope.out"
echo "project: $(wc -l < "$WORK/sources.opt") sources of $TREE ($(cat "$WORK/left_out.txt") files left out)"
python3 "$HERE/compare_queries.py" "$LX" "$TREE" "$WORK" "$COUNT"
