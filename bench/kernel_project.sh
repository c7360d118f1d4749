#!/bin/bash
# Maps the whole Linux source tree as one project: every .c file of Debian's
# linux-source-6.1 that lx maps on its own, named in one option file, beside
# the peers that index the same files.
#   bench/kernel_project.sh [BUILD_DIR [ROUNDS]]
#
# 1. Each .c file is mapped alone, side by side (KERNEL_JOBS at a time, 4 by
#    default), each in a folder of its own; the files that lx refuses are
#    listed with their error and left out. The rest is the project. The list
#    is kept in the scratch folder and taken from there by the next run
#    (KERNEL_REFRESH=1 makes it again).
# 2. Round after round (ROUNDS, 3 by default), every command below runs once,
#    so that a slow spell of the shared machine falls on all of them alike:
#    lx with the default workers, with LX_JOBS=1 and with LX_JOBS=2; the
#    incremental set-up (met[2] dtu[-] pof[obj/]) from no object files,
#    then again with nothing changed (the map stays as it stands), then with
#    one object file gone (made anew, and the map with it); gtags, ctags -x, cscope -b -q -k; cat
#    of the sources and a copy of the map. What a command needs removed
#    first (its earlier outputs) is removed before its clock starts, and
#    what the commands before it wrote is flushed to the disk (sync): a
#    copy of the map leaves 2.3 GB for the system to write, and the command
#    after it would otherwise share the machine with that writing.
# 3. Prints per command the median wall time, the spread (min-max), the
#    median processor time and the peak memory of the command and all its
#    processes together (the largest sum of their proportional set sizes
#    and of the memory files they hold open, sampled every 10 ms by
#    lx_bench -t), then the ratios the speed goals
#    name. Every map of lx must be the same as the first (cmp).
#
# The tree comes from /usr/src/linux-source-6.1.tar.xz (the package
# linux-source-6.1 is installed when missing, as root) and is extracted into
# the scratch folder; LINUX_TREE names an extracted tree to use instead,
# which is only read. The scratch folder is KERNEL_WORK when set (it needs
# some 8 GB, and a short path: object paths have at most 79 characters),
# else a new one under TMPDIR, removed at the end. Of KERNEL_WORK only the
# list of files and the extracted tree stay, unless KERNEL_KEEP=1 keeps the
# outputs too. Sources are named relative to the top of the tree, since a
# path has at most 79 characters.
set -e
BUILD=${1:-build/bench}
ROUNDS=${2:-3}
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/bench_lib.sh"
LX="$(cd "$(dirname "$BUILD/lx")" && pwd)/lx"
BENCH="$(cd "$(dirname "$BUILD/lx_bench")" && pwd)/lx_bench"
TARBALL=${LINUX_SOURCE:-/usr/src/linux-source-6.1.tar.xz}
JOBS=${KERNEL_JOBS:-4}
[ -x "$LX" ] && [ -x "$BENCH" ] || { echo "no lx or lx_bench in $BUILD (make bench-build first)"; exit 1; }

install_peers() {
  local missing=""
  command -v ctags >/dev/null || missing="$missing universal-ctags"
  command -v cscope >/dev/null || missing="$missing cscope"
  command -v gtags >/dev/null || missing="$missing global"
  [ -z "$LINUX_TREE" ] && [ ! -f "$TARBALL" ] && missing="$missing linux-source-6.1"
  [ -z "$missing" ] && return 0
  echo "installing:$missing"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing >/dev/null
}

if [ -n "$KERNEL_WORK" ]; then
  WORK=$KERNEL_WORK
  mkdir -p "$WORK"
  [ "$KERNEL_KEEP" = 1 ] || trap 'rm -rf "$WORK"/run.* "$WORK"/inc "$WORK"/peer.* "$WORK"/map.* "$WORK"/copy.lx' EXIT
else
  WORK=$(mktemp -d)
  [ "$KERNEL_KEEP" = 1 ] || trap 'rm -rf "$WORK"' EXIT
fi

tree_top() {
  if [ -n "$LINUX_TREE" ]; then
    (cd "$LINUX_TREE" && pwd)
    return
  fi
  if [ -z "$(ls "$WORK/tree" 2>/dev/null)" ]; then
    mkdir -p "$WORK/tree"
    tar -xJf "$TARBALL" -C "$WORK/tree" --wildcards '*.c'
  fi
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

# The project: sources.opt, and refused.txt with the files lx maps not alone.
list_sources() {
  if [ "$KERNEL_REFRESH" != 1 ] && [ -s "$WORK/sources.opt" ] && [ -f "$WORK/refused.txt" ]; then
    echo "(the list of files of an earlier run, from $WORK)"
    return
  fi
  (cd "$TOP" && find . -name '*.c' -type f | sed 's|^\./||' | LC_ALL=C sort) > "$WORK/all.txt"
  (cd "$TOP" && xargs -a "$WORK/all.txt" -d '\n' -P "$JOBS" -n 1 bash -c 'map_alone "$1"' _) \
    | LC_ALL=C sort > "$WORK/refused.txt"
  sed 's/: Error: .*//' "$WORK/refused.txt" | LC_ALL=C comm -23 "$WORK/all.txt" - > "$WORK/sources.opt"
}

install_peers
TOP=$(tree_top)
list_sources
echo "files tried:   $(wc -l < "$WORK/all.txt")"
echo "refused alone: $(wc -l < "$WORK/refused.txt")"
sed 's/^[^:]*: Error: //' "$WORK/refused.txt" | sed 's/ (.*//' | sort | uniq -c | sort -rn | sed 's/^/  /'
echo "project:       $(wc -l < "$WORK/sources.opt") sources," \
  "$(cut -d/ -f1 "$WORK/sources.opt" | sort -u | wc -l) top folders," \
  "$(sed 's|.*/||' "$WORK/sources.opt" | sort | uniq -d | wc -l) file names that occur more than once," \
  "$(cd "$TOP" && xargs -a "$WORK/sources.opt" -d '\n' cat | wc -c) bytes"

S="$WORK/sources.opt"
lx_into() {  # the lx command line writing objects, project and map into $1
  echo "exec $LX dis[0] 'pof[$1/]' 'pmf[$1/]' 'ptf[$1/]' 'uof[$WORK/sources]'"
}
fresh() { echo "rm -rf '$1'; mkdir -p '$1'"; }
# key|name|set-up (untimed)|command (timed); both run by sh in the tree.
commands=(
  "default|lx, default workers|$(fresh "$WORK/run.default")|$(lx_into "$WORK/run.default")"
  "one|lx, LX_JOBS=1|$(fresh "$WORK/run.one")|LX_JOBS=1 $(lx_into "$WORK/run.one")"
  "two|lx, LX_JOBS=2|$(fresh "$WORK/run.two")|LX_JOBS=2 $(lx_into "$WORK/run.two")"
  "first|lx met[2] dtu[-], first|$(fresh "$WORK/inc")|$(lx_into "$WORK/inc") 'met[2]' 'dtu[-]'"
  "second|lx met[2] dtu[-], second|:|$(lx_into "$WORK/inc") 'met[2]' 'dtu[-]'"
  "third|lx met[2] dtu[-], 1 object gone|set -- '$WORK/inc/'*.lxo; rm -f \"\$1\"|$(lx_into "$WORK/inc") 'met[2]' 'dtu[-]'"
  "gtags|gtags|$(fresh "$WORK/peer.gtags")|exec gtags -f '$S' '$WORK/peer.gtags'"
  "ctags|ctags -x|:|exec ctags -x -L '$S' > /dev/null"
  "cscope|cscope -b -q -k|$(fresh "$WORK/peer.cscope")|exec cscope -b -q -k -i '$S' -f '$WORK/peer.cscope/cscope.out'"
  "cat|cat of the sources|:|xargs -a '$S' -d '\n' cat > /dev/null"
  "copy|copy of the map|rm -f '$WORK/copy.lx'|exec cp '$WORK/map.first' '$WORK/copy.lx'"
)

# Moves the map of a run of lx beside the first one, or compares it with
# the first and removes it.
check_map() {
  local folder=$1 map
  map=$(ls "$folder"/*.lx)
  if [ ! -f "$WORK/map.first" ]; then
    mv "$map" "$WORK/map.first"
  elif ! cmp -s "$map" "$WORK/map.first"; then
    echo "maps: DIFFERENT ($map)"
    exit 1
  fi
  rm -f "$map"
}

declare -A walls cpus peaks
for round in $(seq 1 "$ROUNDS"); do
  for entry in "${commands[@]}"; do
    IFS='|' read -r key name setup command <<< "$entry"
    (cd "$TOP" && sh -c "$setup")
    sync  # what the commands before wrote is on the disk, not left for this one to wait on
    if ! result=$("$BENCH" -t 1 "$TOP" sh -c "$command"); then
      echo "$name failed"
      exit 1
    fi
    walls[$key]+="$(median_of "$result") "
    cpus[$key]+="$(cpu_of "$result") "
    peaks[$key]+="$(tree_of "$result") "
    case $key in
      default | one | two) check_map "$WORK/run.$key"; rm -rf "$WORK/run.$key" ;;
      second | third) check_map "$WORK/inc" ;;
    esac
  done
done
echo "maps: the same in every run of lx ($(stat -c %s "$WORK/map.first") bytes," \
  "$(wc -l < "$WORK/map.first") lines)"

echo "processors: $(nproc); rounds: $ROUNDS"
printf "%-28s %8s %17s %8s %9s\n" command "wall s" "spread" "cpu s" "peak MiB"
declare -A wall
for entry in "${commands[@]}"; do
  IFS='|' read -r key name _ <<< "$entry"
  wall[$key]=$(median_of_list ${walls[$key]})
  printf "%-28s %8s %17s %8s %9s\n" "$name" "${wall[$key]}" "$(spread_of_list ${walls[$key]})" \
    "$(median_of_list ${cpus[$key]})" "$(max_of_list ${peaks[$key]})"
done

faster_peer=$(printf "%s\n" "${wall[gtags]}" "${wall[ctags]}" | sort -g | head -1)
single_peer=$(printf "%s\n" "${wall[gtags]}" "${wall[ctags]}" "${wall[cscope]}" | sort -g | head -1)
floor=$(awk -v a="${wall[cat]}" -v b="${wall[copy]}" 'BEGIN { printf "%.3f", a + b }')
echo
echo "faster of gtags and ctags -x / lx default:    $(ratio "$faster_peer" "${wall[default]}")  (goal: at least 4)"
echo "lx default / (cat + copy of the map):          $(ratio "${wall[default]}" "$floor")  (goal: at most 3)"
echo "fastest single-process peer / lx LX_JOBS=1:    $(ratio "$single_peer" "${wall[one]}")  (goal: above 1)"
echo "fastest single-process peer / lx LX_JOBS=2:    $(ratio "$single_peer" "${wall[two]}")  (goal: at least 1.6)"
echo "incremental second run / first run:            $(ratio "${wall[second]}" "${wall[first]}")  (goal: at most 0.33)"
echo "peak memory of lx and its workers, largest:    $(max_of_list ${peaks[default]} ${peaks[one]} ${peaks[two]} \
  ${peaks[first]} ${peaks[second]} ${peaks[third]}) MiB  (goal: below 1024)"
