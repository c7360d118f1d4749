#!/bin/sh
# Checks that every C++ file of lx stands as .clang-format lays it out, with
# the formatter that tools/install-deps.sh installs (one version, since each
# release lays out some constructs differently).
#   tools/check-format.sh        lists the files that differ; exit 1 if any
#   tools/check-format.sh --fix  rewrites them in place
set -e
cd "$(dirname "$0")/.."
FORMAT=${CLANG_FORMAT:-clang-format-14}
command -v "$FORMAT" >/dev/null 2>&1 || { echo "$FORMAT is missing: run tools/install-deps.sh"; exit 2; }
files=$(git ls-files 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'tools/*.cpp' 'fuzz/*.cpp' 'bench/*.cpp')
if [ "$1" = "--fix" ]; then
  echo "$files" | xargs "$FORMAT" -i
  exit 0
fi
bad=""
for f in $files; do
  "$FORMAT" --dry-run --Werror "$f" >/dev/null 2>&1 || bad="$bad $f"
done
if [ -n "$bad" ]; then
  echo "not laid out as .clang-format says (tools/check-format.sh --fix mends them):"
  for f in $bad; do echo "  $f"; done
  exit 1
fi
echo "layout: $(echo "$files" | wc -l) files as .clang-format says"
