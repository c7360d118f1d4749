#!/bin/sh
# Times the object stage of lx (gen[2] met[3] dtu[-]) on generated sources of
# 100k to 1.6M lines in one file and prints the time per doubling.
#   bench/object_stage.sh [BUILD_DIR] [RUNS]
set -e
BUILD=${1:-build/bench}
RUNS=${2:-5}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
previous=""
printf "%-9s %s\n" lines "result"
for lines in 100000 200000 400000 800000 1600000; do
  "$BUILD/gen_csource" $lines > "$WORK/big.c"
  result=$("$BUILD/lx_bench" "$RUNS" "$WORK" "$PWD/$BUILD/lx" dis[0] gen[2] met[3] dtu[-] big.c)
  median=$(echo "$result" | sed 's/^wall min [0-9.]* median \([0-9.]*\).*/\1/')
  if [ -n "$previous" ]; then
    ratio=$(awk "BEGIN { printf \"%.2f\", $median / $previous }")
  else
    ratio="-"
  fi
  printf "%-9s %s  per doubling %s\n" $lines "$result" "$ratio"
  previous=$median
done
