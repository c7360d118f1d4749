#!/bin/sh
# Fails, naming each one, when a file of src/ includes a header of a higher
# floor. The floors, bottom to top, are the line of docs/design.md that
# starts with "Floors:"; every folder of src/ must stand on one of them.
# Includes listed in tools/floors-allowed.txt (a file and the header it
# includes, per line) are let through while they last; a listed include that
# runs up no more fails too, so that the list only shrinks.
#
#   tools/check-floors.sh [ROOT]     ROOT defaults to this repository
set -eu
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
design="$root/docs/design.md"
allowed="$root/tools/floors-allowed.txt"

[ -d "$root/src" ] || { echo "check-floors: no folder $root/src" >&2; exit 2; }
floors=$(sed -n 's/^Floors: *//p' "$design" 2>/dev/null | head -n 1)
[ -n "$floors" ] || { echo "check-floors: no line \"Floors: ...\" in $design" >&2; exit 2; }
[ -f "$allowed" ] || allowed=/dev/null

cd "$root"
folders=$(find src -mindepth 1 -maxdepth 1 -type d | sed 's|^src/||' | LC_ALL=C sort)
find src -type f \( -name '*.h' -o -name '*.cpp' \) | LC_ALL=C sort |
  xargs grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"][^">]*/' /dev/null |
  LC_ALL=C awk -v floors="$floors" -v folders="$folders" -v allowed="$allowed" '
    BEGIN {
      n = split(floors, names, /[[:space:]]*<[[:space:]]*/)
      for (i = 1; i <= n; ++i) { sub(/[[:space:]]+$/, "", names[i]); floor[names[i]] = i }
      failed = 0
      split(folders, present, "\n")
      for (i in present) {
        if (present[i] != "" && !(present[i] in floor)) {
          printf "src/%s stands on no floor of docs/design.md\n", present[i]
          failed = 1
        }
      }
      while ((getline line < allowed) > 0) {
        sub(/#.*/, "", line)
        if (split(line, field, " ") == 2) listed[field[1] " " field[2]] = 1
      }
    }
    {
      file = $0; sub(/:.*/, "", file)
      rest = substr($0, length(file) + 2)
      number = rest; sub(/:.*/, "", number)
      header = rest; sub(/^[^<"]*[<"]/, "", header); sub(/[">].*/, "", header)
      split(file, path, "/"); from = path[2]
      split(header, target, "/"); to = target[1]
      if (!(from in floor) || !(to in floor) || floor[to] <= floor[from]) next
      key = file " " header
      if (key in listed) { used[key] = 1; next }
      printf "%s:%s: %s includes %s, a floor above it\n", file, number, from, header
      failed = 1
    }
    END {
      for (key in listed) {
        if (!(key in used)) {
          printf "tools/floors-allowed.txt: %s runs up no more: take it off the list\n", key
          failed = 1
        }
      }
      exit failed
    }'
