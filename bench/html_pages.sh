#!/bin/bash
# Size and speed of the linked pages on a kernel tree: every .c file of
# Debian's linux-source-6.1 whose file name is unique in the tree (lx names
# each object file after its source's file name), minus the files lx
# refuses, mapped as one project. Prints the time of the text map alone, of
# the text map and the pages together, the size of the folder and its
# largest pages, and the time the index takes to open and to filter in
# Chromium (tests/browser/pages.test.js --measure).
#
#   bench/html_pages.sh BUILD_DIR
#   LINUX_TREE=/path/to/linux-source-6.1 bench/html_pages.sh BUILD_DIR   (an extracted tree)
set -euo pipefail

BUILD=${1:?usage: bench/html_pages.sh BUILD_DIR}
LX=$(realpath "$BUILD/lx")
HERE=$(cd "$(dirname "$0")/.." && pwd)
TARBALL=${LINUX_SOURCE:-/usr/src/linux-source-6.1.tar.xz}
WORK=${WORK:-$(mktemp -d /tmp/lx-html-bench.XXXXXX)}
mkdir -p "$WORK/base" "$WORK/objects"
rm -f "$WORK"/base/*.c

tree=${LINUX_TREE:-}
if [ -z "$tree" ]; then
  if [ ! -f "$TARBALL" ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq linux-source-6.1 >/dev/null
  fi
  mkdir -p "$WORK/tree"
  tar -xJf "$TARBALL" -C "$WORK/tree" --wildcards '*.c'
  tree="$WORK/tree/$(ls "$WORK/tree")"
fi

# The files whose names are unique, linked into one flat folder.
(cd "$tree" && find . -name '*.c' -type f | LC_ALL=C sort) > "$WORK/all.txt"
awk -F/ '{ count[$NF]++; path[NR] = $0; name[NR] = $NF }
         END { for (i = 1; i <= NR; i++) if (count[name[i]] == 1) print path[i] }' "$WORK/all.txt" > "$WORK/unique.txt"
while read -r path; do ln -sf "$tree/${path#./}" "$WORK/base/${path##*/}"; done < "$WORK/unique.txt"

# Files lx refuses are left out: the ones with lines longer than it reads,
# then, run after run with the object files kept and made one after the
# other, the first file of each failed run that has no object file.
cd "$WORK/base"
ls -- *.c | xargs awk 'length > 255 { print FILENAME; nextfile }' | xargs -r rm -f --
ls -- *.c > sources.opt
for round in $(seq 1 1000); do
  if LX_JOBS=1 "$LX" 'dis[0]' 'gen[2]' 'dtu[-]' "pof[$WORK/objects/]" 'uof[sources]' > "$WORK/run.txt" 2>&1; then
    break
  fi
  refused=""
  while read -r f; do
    [ -f "$WORK/objects/${f%.c}.lxo" ] || { refused=$f; break; }
  done < sources.opt
  [ -n "$refused" ] || { cat "$WORK/run.txt"; exit 1; }
  echo "refused $refused: $(grep '^Error' "$WORK/run.txt")"
  rm -f -- "$refused"
  ls -- *.c > sources.opt
done
rm -rf "$WORK/objects"
echo "sources: $(wc -l < sources.opt) of $(wc -l < "$WORK/all.txt") .c files (unique names, not refused)"

seconds() { /usr/bin/time -f %e "$@" 2>&1 >/dev/null | tail -1; }
rm -rf sources.lx ./*.html
echo "text map:            $(seconds "$LX" 'dis[0]' 'uof[sources]') s"
echo "pages:               $(seconds "$LX" --format=html 'dis[0]' 'uof[sources]') s"
echo "text map and pages:  $(seconds "$LX" --format=text,html 'dis[0]' 'uof[sources]') s"
folder=$(ls -d -- *.html | head -1)
echo "map: $(du -h -- *.lx | cut -f1); pages: $(du -sh "$folder" | cut -f1) in $(ls "$folder" | wc -l) files"
echo "largest files of the folder:"
ls -S "$folder" | head -5 | while read -r f; do echo "  $f $(du -h "$folder/$f" | cut -f1)"; done
node "$HERE/tests/browser/pages.test.js" --measure "$WORK/base/$folder" kmalloc
echo "work folder: $WORK"
