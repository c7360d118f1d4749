#!/bin/bash
# Checks that the map of a C file is C meaning the same program, on code
# nobody here wrote: the example programs that some Debian -dev and -doc
# packages ship, and the source trees of the GNU C library and of the GNU
# assembler and linker, which Debian ships as tarballs.
#   tools/compare-valid-c.sh [LX]          (make compare-valid-c)
#
# Installs the packages when missing (apt-get by package name, as root or
# through sudo). Every .c file is compiled to assembly (gcc -S) from a copy
# in a folder of its own that also holds the headers found beside the file
# (as links), with the flags pkg-config gives for its package; a file that
# does not compile so is counted as tried and left out. For one that does,
# lx maps it with the default options, and the map is compiled with the
# same flags under the same name from a second such folder, so that
# __FILE__ and the include search read the same. The two assemblies must be
# equal. Both are compiled with __LINE__ defined as 1, and the assembler's
# "# line" comments around inline assembly are dropped: the map stands
# each line of the source further down, behind the sections before the
# listing and the information blocks, so line numbers are the one thing it
# cannot keep.
#
# Prints the files tried, compiled alone, same and different, and for each
# difference the file and what differed: lx failing (its error), the map
# not compiling (the compiler's first error), or the assembly (its first
# lines that differ). Exits 1 when a difference is left. Most of the time
# goes to trying the 12,000 files of the two trees alone: some 25 minutes
# with four jobs on a busy machine.
#
# LX_VALID_C_JOBS=N runs N files at a time (default 4).
# LX_VALID_C_KEEP=DIR keeps the work folders in DIR, which must not exist.
set -e

# Copies file $1 into folder $2 under its name without .gz, unpacked.
copy_plain() {
  local base
  base=$(basename "$1")
  case "$1" in
    *.gz) gzip -dc "$1" > "$2/${base%.gz}" ;;
    *) cp "$1" "$2/$base" ;;
  esac
}

# Puts the headers beside source $1 into folder $2: a link to each, or an
# unpacked copy of a .h.gz. The compiler looks for what a header includes
# beside the name it opened, the link, so both folders read the same.
link_headers() {
  local header
  for header in "$(dirname "$1")"/*.h; do
    if [ -f "$header" ]; then ln -s "$header" "$2/"; fi
  done
  for header in "$(dirname "$1")"/*.h.gz; do
    if [ -f "$header" ]; then copy_plain "$header" "$2"; fi
  done
}

assembly() {
  sed -E '/^# [0-9]+ "/d' "$1"
}

# One file: lx $1, source $2 shown as $3, compiler flags $4, work folder $5.
# Prints one line: "alone", "same", or "different" and what differed; or
# nothing when the file does not compile alone.
check_one() {
  local lx=$1 source=$2 shown=$3 flags=$4 dir=$5 name
  name=$(basename "${source%.gz}")
  mkdir -p "$dir/file" "$dir/map" "$dir/lx"
  copy_plain "$source" "$dir/file"
  link_headers "$source" "$dir/file"
  # shellcheck disable=SC2086  # the flags are words
  if ! (cd "$dir/file" && gcc $flags -w -S -o ../file.s "$name" 2> ../file.err); then
    echo "alone-not"
    return 0
  fi
  link_headers "$source" "$dir/map"
  cp "$dir/file/$name" "$dir/lx/$name"
  if ! (cd "$dir/lx" && "$lx" dis[0] "$name" > ../lx.out 2>&1); then
    echo "different $shown: lx failed: $(tr '\r' '\n' < "$dir/lx.out" | grep -m1 'Error')"
    return 0
  fi
  cp "$dir/lx/${name%.c}.lx" "$dir/map/$name"
  # shellcheck disable=SC2086
  if ! (cd "$dir/map" && gcc $flags -w -S -o ../map.s "$name" 2> ../map.err); then
    echo "different $shown: the map does not compile: $(grep -m1 'error' "$dir/map.err")"
    return 0
  fi
  if cmp -s <(assembly "$dir/file.s") <(assembly "$dir/map.s"); then
    echo "same"
  else
    echo "different $shown: the assembly differs at: $(diff <(assembly "$dir/file.s") <(assembly "$dir/map.s") | head -1)"
  fi
}

if [ "$1" = --one ]; then
  shift
  check_one "$@"
  [ -n "$LX_VALID_C_KEEP" ] || rm -rf "$5"
  exit 0
fi

LX=$(realpath "${1:-build/release/lx}")
JOBS=${LX_VALID_C_JOBS:-4}
SELF=$(realpath "$0")
# A package whose .c files are checked, then the pkg-config modules of the
# headers they include.
PACKAGES=(
  "libcurl4-doc libcurl"
  "nettle-dev nettle hogweed"
  "libxmlsec1-dev xmlsec1-openssl"
  "zlib1g-dev zlib"
  "liblzma-dev liblzma"
  "libidn2-dev libidn2"
  "libtasn1-6-dev libtasn1"
  "libxslt1-dev libxslt libexslt"
  "libpng-dev libpng"
  "libexpat1-dev expat"
  "libjpeg62-turbo-dev libturbojpeg"
)
# Packages that ship a source tree as a tarball; every .c file of the tree
# is checked.
TREES=(glibc-source binutils-source)
# Packages with headers only, that the files above include.
HEADERS=(libcurl4-openssl-dev libturbojpeg0-dev)

if [ -n "$LX_VALID_C_KEEP" ]; then
  WORK=$LX_VALID_C_KEEP
  mkdir "$WORK"
else
  WORK=$(mktemp -d)
  trap 'rm -rf "$WORK"' EXIT
fi

install_packages() {
  local missing=() entry name
  for entry in "${PACKAGES[@]}" "${TREES[@]}" "${HEADERS[@]}"; do
    name=${entry%% *}
    dpkg -s "$name" >/dev/null 2>&1 || missing+=("$name")
  done
  command -v pkg-config >/dev/null || missing+=(pkg-config)
  command -v gcc >/dev/null || missing+=(gcc)
  command -v xz >/dev/null || missing+=(xz-utils)
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# The jobs, one a line: source, shown name, flags, each ending in a NUL.
list_jobs() {
  local entry package modules flags source tree tarball
  for entry in "${PACKAGES[@]}"; do
    read -r package modules <<< "$entry"
    # shellcheck disable=SC2086  # the modules are words
    flags="-D__LINE__=1 $(pkg-config --cflags $modules 2>/dev/null || true)"
    dpkg -L "$package" | grep -E '\.c(\.gz)?$' | LC_ALL=C sort | while read -r source; do
      printf '%s\0%s\0%s\0' "$source" "$package: $source" "$flags"
    done
  done
  for package in "${TREES[@]}"; do
    tree="$WORK/trees/$package"
    mkdir -p "$tree"
    dpkg -L "$package" | grep -E '\.tar\.xz$' | while read -r tarball; do
      tar -xJf "$tarball" -C "$tree"
    done
    (cd "$tree" && find . -name '*.c' -type f | LC_ALL=C sort) | while read -r source; do
      printf '%s\0%s\0%s\0' "$tree/${source#./}" "$package: ${source#./}" "-D__LINE__=1"
    done
  done
}

install_packages
list_jobs > "$WORK/jobs"
n=0
while IFS= read -r -d '' source && IFS= read -r -d '' shown && IFS= read -r -d '' flags; do
  n=$((n + 1))
  printf '%s\0' --one "$LX" "$source" "$shown" "$flags" "$WORK/files/$n"
done < "$WORK/jobs" | xargs -0 -n 6 -P "$JOBS" "$SELF" > "$WORK/results"

tried=$(grep -c . "$WORK/results" || true)
not_alone=$(grep -c '^alone-not' "$WORK/results" || true)
same=$(grep -c '^same' "$WORK/results" || true)
different=$(grep -c '^different' "$WORK/results" || true)
echo "files tried:    $tried"
echo "compiled alone: $((tried - not_alone))"
echo "same:           $same"
echo "different:      $different"
grep '^different' "$WORK/results" | sed 's/^different /  /' | LC_ALL=C sort || true
[ "$different" -eq 0 ]
