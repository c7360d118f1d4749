#!/bin/bash
# Times what it costs on the whole Linux source tree that kept object files
# are checked by their sources' bytes where times cannot tell, and that every
# query reads the name index through its check: one build of lx, or two side
# by side (BASE_BUILD_DIR, an older build, for the change between them).
#   bench/freshness.sh [BUILD_DIR [ROUNDS [BASE_BUILD_DIR]]]
#
# The project is every .c file of the tree that lx maps on its own and whose
# base name is unique (bench/kernel_sample.sh); LINUX_TREE points at an
# extracted tree instead of Debian's linux-source-6.1 tarball, and
# FRESHNESS_SOURCES at a list of that project made before (paths relative
# to the tree), which saves its making. Each build has object files and a
# map of its own, in a scratch folder under TMPDIR (it needs some 6 GB, and
# a short path: object paths have at most 79 characters), removed at the end.
#
# 1. Round after round (ROUNDS, 3 by default), each case below runs once
#    with each build, the builds taking turns to go first, so that a busy
#    spell of the shared machine falls on both alike; what the runs before
#    wrote is flushed to the disk (sync) before each clock starts:
#      first       the incremental set-up met[2] dtu[-] pof[obj/] from no
#                  object files (the object files record their sources' hashes);
#      second      again with nothing changed ("Map up to date", left as it is);
#      no map      again with the map removed: every kept object file checked,
#                  the map made anew;
#      map touched again after a touch of the map: the map made anew over
#                  the old one, each object file checked by times as before
#                  (what "status" costs beside the hashing);
#      status      again after a chmod of every source that keeps its mode: the
#                  status-change times move, bytes and modification times do
#                  not, so no kept object file's times can tell and every
#                  source is read and hashed; the map is made anew over the
#                  old one (it stands for the sources' status-change times);
#      status 2    once more with nothing changed since: the object files are
#                  as they were, so every source is hashed again; the map stays.
#    The chmod changes nothing but the status-change times, also in a tree
#    that LINUX_TREE names. Each round ends with a wait of 4 s, so that the
#    next round's sources are settled (3 s older than any object file).
# 2. Queries: each build's object files are made anew (as
#    bench/bench_queries.sh does) and its name index by one query; then each
#    name (QUERY_NAMES, a few by default) is asked QUERY_RUNS times (7 by
#    default) with each build in turn, after one run of each not counted. The
#    answers of the builds must be the same.
# Prints per case and build the median wall time, the spread (min-max), the
# median processor time and the peak memory of lx and its workers together,
# then the ratios of the build to the base. With two builds, the maps of
# each case are compared (cmp) and any difference is shown.
set -e
BUILD=${1:-build/bench}
ROUNDS=${2:-3}
BASE_BUILD=${3:-}
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/bench_lib.sh"
. "$HERE/kernel_sample.sh"
QUERY_RUNS=${QUERY_RUNS:-7}
read -r -a NAMES <<< "${QUERY_NAMES:-kmalloc mutex_lock of_property_read_u32 crc32_le}"

binary_in() { # the absolute path of the program $2 in the build folder $1
  [ -x "$1/$2" ] || { echo "no $2 in $1 (make bench-build first)" >&2; exit 1; }
  echo "$(cd "$1" && pwd)/$2"
}
labels=(build)
lxs=("$(binary_in "$BUILD" lx)")
if [ -n "$BASE_BUILD" ]; then
  labels+=(base)
  lxs+=("$(binary_in "$BASE_BUILD" lx)")
fi
BENCH=$(binary_in "$BUILD" lx_bench)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/fr.XXXX")
trap 'rm -rf "$WORK"' EXIT

if [ -n "${FRESHNESS_SOURCES:-}" ]; then
  TREE=${LINUX_TREE:?FRESHNESS_SOURCES needs LINUX_TREE}
  cp "$FRESHNESS_SOURCES" "$WORK/sources.opt"
else
  kernel_sample "$WORK" "${lxs[0]}"
fi
TREE=$(cd "$TREE" && pwd)
echo "project: $(wc -l < "$WORK/sources.opt") sources of $TREE," \
  "$(cd "$TREE" && xargs -a "$WORK/sources.opt" -d '\n' cat | wc -c) bytes"

# The incremental set-up of build $1 (an index of labels), timed once;
# prints the line of lx_bench.
incremental() {
  local dir="$WORK/obj$1"
  "$BENCH" -t 1 "$TREE" "${lxs[$1]}" dis[0] "pof[$dir/]" "pmf[$dir/]" \
    "ptf[$dir/]" "uof[$WORK/sources.opt]" 'met[2]' 'dtu[-]'
}

# The inode and modification time of the map of build $1: a map left as
# it is keeps both.
map_version() {
  stat -c '%i %y' "$WORK/obj$1"/*.lx 2>/dev/null || true
}

# What a case needs before its clock starts, for build $2 (untimed).
set_up() {
  case $1 in
    first) rm -rf "$WORK/obj$2" && mkdir -p "$WORK/obj$2" ;;
    nomap) rm -f "$WORK/obj$2"/*.lx ;;
    touched) touch "$WORK/obj$2"/*.lx ;;
  esac
}

cases=(first second nomap touched status status2)
declare -A title=([first]="first, no object files" [second]="second, nothing changed"
  [nomap]="map removed" [touched]="map touched" [status]="status times changed"
  [status2]="status 2, nothing changed")
declare -A walls cpus peaks
order() { # the indexes of the builds in the order of round $1
  if [ $(($1 % 2)) = 1 ] || [ ${#labels[@]} = 1 ]; then seq 0 $((${#labels[@]} - 1)); else seq $((${#labels[@]} - 1)) -1 0; fi
}
for round in $(seq 1 "$ROUNDS"); do
  for key in "${cases[@]}"; do
    if [ "$key" = status ]; then
      (cd "$TREE" && xargs -a "$WORK/sources.opt" -d '\n' chmod u+r)
    fi
    for b in $(order "$round"); do
      set_up "$key" "$b"
      map_before=$(map_version "$b")
      sync
      result=$(incremental "$b") || { echo "${labels[$b]}: $key failed"; exit 1; }
      walls[$key.$b]+="$(median_of "$result") "
      cpus[$key.$b]+="$(cpu_of "$result") "
      peaks[$key.$b]+="$(tree_of "$result") "
      if [ "$key" = second ] && [ "$(map_version "$b")" != "$map_before" ]; then
        echo "${labels[$b]}, round $round: the second run made the map anew"
      fi
    done
    if [ ${#labels[@]} = 2 ] && ! cmp -s "$WORK"/obj0/*.lx "$WORK"/obj1/*.lx; then
      echo "round $round, $key: the maps of the two builds differ"
      maps_differ=1
    fi
  done
  sleep 4
done
if [ ${#labels[@]} = 2 ] && [ -z "${maps_differ:-}" ]; then
  echo "maps: the same in both builds after every case ($(stat -c %s "$WORK"/obj0/*.lx) bytes)"
fi
rm -rf "$WORK"/obj*

echo "processors: $(nproc); rounds: $ROUNDS; incremental set-up met[2] dtu[-]"
printf "%-28s %-6s %8s %17s %8s %9s\n" case lx "wall s" "spread" "cpu s" "peak MiB"
for key in "${cases[@]}"; do
  for b in "${!labels[@]}"; do
    printf "%-28s %-6s %8s %17s %8s %9s\n" "${title[$key]}" "${labels[$b]}" \
      "$(median_of_list ${walls[$key.$b]})" "$(spread_of_list ${walls[$key.$b]})" \
      "$(median_of_list ${cpus[$key.$b]})" "$(max_of_list ${peaks[$key.$b]})"
  done
  if [ ${#labels[@]} = 2 ]; then
    echo "  build / base: $(ratio "$(median_of_list ${walls[$key.0]})" "$(median_of_list ${walls[$key.1]})")"
  fi
done

# The queries: each build's object files and name index, made once.
for b in "${!labels[@]}"; do
  dir="$WORK/obj$b"
  mkdir -p "$dir"
  (cd "$TREE" && "${lxs[$b]}" dis[0] gen[2] met[3] dtu[-] "pof[$dir/]" "ptf[$dir/]" \
    "uof[$WORK/sources.opt]" > /dev/null)
done
sleep 4  # every source settled before the index records it
query() { # build $1 asks for the callers of $2, into the file $3
  (cd "$TREE" && "${lxs[$1]}" "--callers=$2" met[2] dtu[-] "pof[$WORK/obj$1/]" \
    "ptf[$WORK/obj$1/]" "uof[$WORK/sources.opt]" > "$3")
}
for b in "${!labels[@]}"; do query "$b" main /dev/null || true; done
echo
echo "--callers=NAME, $QUERY_RUNS runs of each after one not counted;" \
  "seconds: median (fastest-slowest); answer lines"
printf "%-22s" name
for label in "${labels[@]}"; do printf "%-30s" "$label"; done
if [ ${#labels[@]} = 2 ]; then printf "build / base"; fi
echo
for name in "${NAMES[@]}"; do
  declare -A times=()
  for b in "${!labels[@]}"; do
    if ! query "$b" "$name" "$WORK/answers.$b"; then
      echo "${labels[$b]}: --callers=$name failed or found no callers (name another)"
      exit 1
    fi
  done
  if [ ${#labels[@]} = 2 ] && ! cmp -s "$WORK/answers.0" "$WORK/answers.1"; then
    echo "$name: the answers of the two builds differ"
  fi
  for run in $(seq 1 "$QUERY_RUNS"); do
    for b in $(order "$run"); do
      result=$("$BENCH" 1 "$TREE" "${lxs[$b]}" "--callers=$name" met[2] dtu[-] \
        "pof[$WORK/obj$b/]" "ptf[$WORK/obj$b/]" "uof[$WORK/sources.opt]")
      times[$b]+="$(median_of "$result") "
    done
  done
  printf "%-22s" "$name"
  for b in "${!labels[@]}"; do
    printf "%-30s" "$(median_of_list ${times[$b]}) ($(spread_of_list ${times[$b]})); $(wc -l < "$WORK/answers.$b")"
  done
  if [ ${#labels[@]} = 2 ]; then
    printf "%s" "$(ratio "$(median_of_list ${times[0]})" "$(median_of_list ${times[1]})")"
  fi
  echo
done
