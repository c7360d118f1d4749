# Shared helpers of the bench scripts (sourced, not run).

# The median wall time of a line printed by lx_bench.
median_of() {
  echo "$1" | sed 's/^wall min [0-9.]* median \([0-9.]*\).*/\1/'
}

# The cpu median of a line printed by lx_bench.
cpu_of() {
  echo "$1" | sed 's/.*cpu median \([0-9.]*\) s.*/\1/'
}

# The peak memory in MiB of a line printed by lx_bench.
peak_of() {
  echo "$1" | sed 's/.*peak \([0-9.]*\) MiB.*/\1/'
}

# A / B with two decimals, or "-" when B is empty or zero.
ratio() {
  awk -v a="$1" -v b="$2" 'BEGIN { if (b == "" || b + 0 == 0) print "-"; else printf "%.2f", a / b }'
}

# The median of the numbers given as arguments.
median_of_list() {
  printf "%s\n" "$@" | sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }'
}

# "min-max" of the numbers given as arguments.
spread_of_list() {
  printf "%s\n" "$@" | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { if (NR) print lo "-" hi }'
}

# The largest of the numbers given as arguments.
max_of_list() {
  printf "%s\n" "$@" | sort -g | tail -1
}

# The peak memory in MiB of the command and its processes together, of a
# line printed by lx_bench -t.
tree_of() {
  echo "$1" | sed 's/.*tree \([0-9.]*\) MiB.*/\1/'
}
