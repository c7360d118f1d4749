# The whole kernel tree as one lx project (sourced by the map-data scripts,
# not run). After `kernel_sample WORK`:
#   $TREE                 the tree's top folder (read-only is fine)
#   $WORK/sources.opt     every .c file that lx maps on its own, one a line,
#                         relative to $TREE; only files whose base name is
#                         unique in the tree, so that no two share an object
#                         file; the files left out are counted in $WORK/left_out.txt
#
# The tree is LINUX_TREE when set (an extracted tree), else Debian's
# linux-source-6.1 tarball (LINUX_SOURCE, installed when missing) extracted
# into $WORK/tree.

kernel_sample() {
  local work=$1 lx=$2
  local tarball=${LINUX_SOURCE:-/usr/src/linux-source-6.1.tar.xz}
  if [ -n "${LINUX_TREE:-}" ]; then
    TREE=$LINUX_TREE
  else
    if [ ! -f "$tarball" ]; then
      echo "installing: linux-source-6.1"
      apt-get update -qq
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq linux-source-6.1 >/dev/null
    fi
    mkdir -p "$work/tree"
    tar -xJf "$tarball" -C "$work/tree" --wildcards '*.c'
    TREE="$work/tree/$(ls "$work/tree")"
  fi
  (cd "$TREE" && find . -name '*.c' -type f | sed 's|^\./||' | LC_ALL=C sort) > "$work/all.txt"
  awk -F/ '{ n[$NF]++; p[NR] = $0; b[NR] = $NF } END { for (i = 1; i <= NR; i++) if (n[b[i]] == 1) print p[i] }' \
    "$work/all.txt" > "$work/unique.txt"
  mkdir -p "$work/check"
  # Each file alone, side by side: a file that lx refuses (a scanner limit) is left out.
  (cd "$TREE" && xargs -P "$(nproc)" -I{} sh -c \
    'd=$(mktemp -d "$1/c.XXXXXX"); "$2" "dis[0]" "pof[$d/]" "pmf[$d/]" "ptf[$d/]" "$3" >/dev/null 2>&1 && echo "$3"; rm -rf "$d"' \
    _ "$work/check" "$lx" {} < "$work/unique.txt") | LC_ALL=C sort > "$work/sources.opt"
  rm -rf "$work/check"
  echo "$(($(wc -l < "$work/all.txt") - $(wc -l < "$work/sources.opt")))" > "$work/left_out.txt"
}
