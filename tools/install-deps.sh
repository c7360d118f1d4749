#!/bin/sh
# Installs what building and testing lx needs, when it is missing.
set -e
missing=""
command -v cmake >/dev/null 2>&1 || missing="$missing cmake"
command -v g++ >/dev/null 2>&1 || missing="$missing g++"
command -v clang++ >/dev/null 2>&1 || missing="$missing clang"
command -v valgrind >/dev/null 2>&1 || missing="$missing valgrind"
# The layout check takes one formatter version (tools/check-format.sh).
command -v clang-format-14 >/dev/null 2>&1 || missing="$missing clang-format-14"
[ -f /usr/src/googletest/CMakeLists.txt ] || [ -f /usr/include/gtest/gtest.h ] || missing="$missing googletest libgtest-dev"
ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || missing="$missing libclang-rt-dev"
# The tests of the manual page render it; the package tests build and unpack a .deb,
# whose library dependencies dpkg-shlibdeps reads from the binary.
command -v groff >/dev/null 2>&1 || missing="$missing groff-base"
command -v dpkg-deb >/dev/null 2>&1 || missing="$missing dpkg"
command -v dpkg-shlibdeps >/dev/null 2>&1 || missing="$missing dpkg-dev"
# make package-check, and the package test where it is installed, run lintian.
command -v lintian >/dev/null 2>&1 || missing="$missing lintian"
# The JSON data is written with nlohmann-json; the tests validate it against its
# schema with python3-jsonschema and render the call graphs with Graphviz.
[ -f /usr/include/nlohmann/json.hpp ] || missing="$missing nlohmann-json3-dev"
/usr/bin/python3 -c 'import jsonschema' >/dev/null 2>&1 || missing="$missing python3 python3-jsonschema"
command -v dot >/dev/null 2>&1 || missing="$missing graphviz"
# The FAT test mounts an image made by mkfs.vfat through fusefat (FUSE): a file
# system without extended attributes, unnamed files or permissions.
command -v mkfs.vfat >/dev/null 2>&1 || missing="$missing dosfstools"
command -v fusefat >/dev/null 2>&1 || missing="$missing fusefat"
# The browser tests of the linked pages drive Debian's Chromium through
# puppeteer-core, an npm package kept in tests/browser/node_modules.
command -v node >/dev/null 2>&1 || missing="$missing nodejs"
command -v npm >/dev/null 2>&1 || missing="$missing npm"
# The HTML checker of those tests (the npm package vnu-jar) runs on Java.
command -v java >/dev/null 2>&1 || missing="$missing default-jre-headless"
browser=""
command -v chromium >/dev/null 2>&1 || browser="chromium"
if [ "$(id -u)" = 0 ]; then SUDO=""; else SUDO="sudo"; fi
if [ -n "$missing$browser" ]; then
  $SUDO apt-get update -qq
fi
if [ -n "$missing" ]; then
  echo "installing:$missing"
  $SUDO apt-get install -y -qq $missing
fi
if [ -n "$browser" ]; then
  echo "installing: $browser"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $browser ||
    echo "chromium could not be installed: the browser tests will be skipped"
fi
here=$(cd "$(dirname "$0")/.." && pwd)
if [ ! -d "$here/tests/browser/node_modules/puppeteer-core" ] || [ ! -d "$here/tests/browser/node_modules/vnu-jar" ]; then
  echo "installing: the npm packages of tests/browser"
  (cd "$here/tests/browser" && npm ci --ignore-scripts --no-audit --no-fund >/dev/null)
fi
