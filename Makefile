# lx: two commands do everything on a fresh machine.
#   make example   builds lx and maps the bundled example program
#   make test      builds and runs every test (plain, then ASan+UBSan, then with lx
#                  under valgrind, then fuzzers), and builds the release tree with
#                  warnings as errors

JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
RELEASE := build/release
DEBUG   := build/debug
ASAN    := build/asan
POSIX   := build/posix
FUZZ    := build/fuzz
CMAKE_GEN := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
FUZZ_SECONDS ?= 10
# The end-to-end tests run lx under this command in `make valgrind`.
VALGRIND ?= valgrind --error-exitcode=99 -q --leak-check=full --errors-for-leak-kinds=definite

.PHONY: all example test deps format-check build unit asan valgrind fuzz release-warnings bench-build bench bench-full bench-peers compare-ctags bench-kernel compare-valid-c hardening-loops kept-objects bench-data compare-queries bench-html posix-only bench-queries bench-freshness clean

all: build

deps:
	@./tools/install-deps.sh

build: deps
	cmake -S . -B $(RELEASE) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DLX_TESTS=OFF >/dev/null
	cmake --build $(RELEASE) -j $(JOBS) --target lx

example: build
	cd examples && ../$(RELEASE)/lx calc.c lexer.c parser.c eval.c
	@echo
	@echo "The map of the example program is examples/calc.lx ($$(wc -l < examples/calc.lx) lines); its start:"
	@echo
	@head -40 examples/calc.lx

unit: deps
	cmake -S . -B $(DEBUG) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DLX_WERROR=ON >/dev/null
	cmake --build $(DEBUG) -j $(JOBS)
	cd $(DEBUG) && ctest --output-on-failure -j $(JOBS)

asan: deps
	cmake -S . -B $(ASAN) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DLX_WERROR=ON -DLX_SANITIZE=ON >/dev/null
	cmake --build $(ASAN) -j $(JOBS)
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(JOBS)

# The debug build's tests with the plain POSIX stand-ins of the Linux-only
# calls (src/platform/os_extras_posix.cpp) in place of the Linux ones.
posix-only: deps
	cmake -S . -B $(POSIX) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DLX_WERROR=ON -DLX_POSIX_ONLY=ON >/dev/null
	cmake --build $(POSIX) -j $(JOBS)
	cd $(POSIX) && ctest --output-on-failure -j $(JOBS)

# The debug build's tests again, with every run of the lx binary under
# valgrind (the hardening loops take a sample of their cases then).
valgrind: deps
	cmake -S . -B $(DEBUG) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DLX_WERROR=ON >/dev/null
	cmake --build $(DEBUG) -j $(JOBS)
	cd $(DEBUG) && LX_TEST_WRAPPER="$(VALGRIND)" ctest --output-on-failure -j $(JOBS)

# Entropic scheduling spends most of the time on bookkeeping for these
# targets: without it they run several times as many inputs. Each runs in
# build/fuzz/work: a fuzzer stopped at its time limit leaves the work files
# of its last input in the folder it runs in, which is not the checkout.
fuzz: deps
	CXX=clang++ cmake -S . -B $(FUZZ) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DLX_TESTS=OFF -DLX_FUZZ=ON >/dev/null
	cmake --build $(FUZZ) -j $(JOBS)
	@for f in $(FUZZ)/*_fuzzer; do \
	  [ -x "$$f" ] || continue; \
	  name=$$(basename $$f); \
	  echo "fuzzing $$name for $(FUZZ_SECONDS)s"; \
	  mkdir -p $(FUZZ)/corpus/$$name $(FUZZ)/work; \
	  ( cd $(FUZZ)/work && $(CURDIR)/$$f -max_total_time=$(FUZZ_SECONDS) -entropic=0 -timeout=10 \
	    -rss_limit_mb=2048 -artifact_prefix=$(CURDIR)/$(FUZZ)/ \
	    $(CURDIR)/$(FUZZ)/corpus/$$name $$(ls -d $(CURDIR)/fuzz/seeds/$$name 2>/dev/null) \
	    $$([ $$name = scanner_fuzzer ] && echo $(CURDIR)/tests/fixtures/object $(CURDIR)/examples) \
	    >/dev/null 2>$(CURDIR)/$(FUZZ)/$$name.log ); \
	  status=$$?; tail -1 $(FUZZ)/$$name.log; \
	  if [ $$status -ne 0 ]; then tail -40 $(FUZZ)/$$name.log; exit 1; fi; \
	done

# The release build as users make it, with the project's warnings as errors:
# the optimiser finds what the debug build does not (GCC's -Wrestrict). Its
# own tree, so that `make build` stays free of -Werror for other compilers.
release-warnings: deps
	cmake -S . -B build/release-warnings $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DLX_TESTS=OFF \
	  -DLX_WERROR=ON >/dev/null
	cmake --build build/release-warnings -j $(JOBS)

# The layout of every C++ file, with the one formatter version the install
# script installs (tools/check-format.sh --fix lays them out).
format-check: deps
	tools/check-format.sh

test: format-check unit asan valgrind fuzz release-warnings

# The interrupt and SIGKILL loops of the hardening tests with many more
# runs than `make unit` takes (never part of `make test`), and the
# every-call fault loops beside them.
INTERRUPT_RUNS ?= 200
hardening-loops: deps
	cmake -S . -B $(DEBUG) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DLX_WERROR=ON >/dev/null
	cmake --build $(DEBUG) -j $(JOBS)
	cd $(DEBUG) && LX_INTERRUPT_RUNS=$(INTERRUPT_RUNS) ./lx_tests \
	  --gtest_filter='*Interrupts*:*KilledRuns*:*FaultInjection*'
# Every cut and flip, then every value of every byte, of a kept object file
# under met[1] and met[2] (the tests take a sample).
kept-objects: deps
	cmake -S . -B $(DEBUG) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DLX_WERROR=ON >/dev/null
	cmake --build $(DEBUG) -j $(JOBS)
	LX_KEPT_OBJECTS=all $(DEBUG)/lx_tests --gtest_filter='KeptObjects.*'
	LX_KEPT_OBJECTS=values $(DEBUG)/lx_tests --gtest_filter='KeptObjects.*'

# Benchmarks (never part of `make test`):
#   make bench         object stage, 100k to 1.6M lines in one source
#   make bench-full    whole default map, one source and 32 sources
#   make bench-peers   lx against other source-indexing tools on a kernel tree
#   make compare-ctags each .c file of a kernel tree: lx's register against ctags'
#                      functions (LX=binary to try another lx, LINUX_TREE=folder
#                      of an extracted tree)
#   make bench-kernel  every .c file of the kernel tree in one project: lx with workers,
#                      LX_JOBS=1 and 2, the incremental set-up, beside gtags, ctags, cscope, cat
#                      (LINUX_TREE=DIR uses an extracted tree instead of the package's tarball)
#   make bench-html    the linked pages of a kernel tree: time, sizes, the index in a browser
#   make bench-data    the JSON and DOT outputs and the queries on the whole kernel tree,
#                      beside cscope -L -3 and global -rx
#   make compare-queries  --callers, --callees, --uses against cscope -L -3, -2, -0 on the
#                      whole kernel tree for 200 names (COMPARE_NAMES=N for another count)
#   make bench-queries    the time of one lx --callers beside cscope -L -3 and global -rx
#                      for the same names on the whole kernel tree, each with its database
#                      built (BENCH_RUNS runs of each; QUERY_NAMES="a b" for other names)
#   make bench-freshness  the incremental set-up and --callers on the whole kernel tree with
#                      kept object files checked by times or by their sources' bytes
#                      (KERNEL_ROUNDS; BASE=DIR, an older build folder, runs beside)
# LINUX_TREE=DIR points these at an extracted tree instead of linux-source-6.1's tarball.
BENCH_RUNS ?= 5
KERNEL_ROUNDS ?= 3

bench-build: deps
	cmake -S . -B build/bench $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DLX_TESTS=OFF -DLX_BENCH=ON >/dev/null
	cmake --build build/bench -j $(JOBS)

bench: bench-build
	bench/object_stage.sh build/bench $(BENCH_RUNS)

bench-full: bench-build
	bench/full_map.sh build/bench $(BENCH_RUNS)

bench-peers: bench-build
	bench/peers.sh build/bench $(BENCH_RUNS)

compare-ctags: build
	bench/ctags_compare.sh $(or $(LX),$(RELEASE)/lx)
bench-kernel: bench-build
	bench/kernel_project.sh build/bench $(KERNEL_ROUNDS)
# Not a test either: maps every C file of Debian's example programs and of
# two source trees that compiles on its own, and compares the assembly of
# the file with that of its map (tools/compare-valid-c.sh).
compare-valid-c: build
	tools/compare-valid-c.sh $(RELEASE)/lx
bench-data: bench-build
	bench/map_data.sh build/bench $(BENCH_RUNS)

COMPARE_NAMES ?= 200
compare-queries: bench-build
	bench/compare_queries.sh build/bench $(COMPARE_NAMES)

bench-queries: bench-build
	bench/bench_queries.sh build/bench $(BENCH_RUNS) $(QUERY_NAMES)

bench-freshness: bench-build
	bench/freshness.sh build/bench $(KERNEL_ROUNDS) $(BASE)

bench-html: bench-build
	bench/html_pages.sh build/bench

clean:
	rm -rf build

# Installing and packaging (release build):
#   make install PREFIX=DIR     installs lx, its manual page and its bash completion under DIR
#   make uninstall PREFIX=DIR   removes the files that the last install listed under DIR
#   make package                builds the Debian package build/release/lx_<version>_<arch>.deb
#   make package-check          builds it and checks it with lintian (errors fail)
# DESTDIR is honoured by install and uninstall, as usual.
PREFIX ?= /usr/local
INSTALL_PREFIX = $(abspath $(PREFIX))
MANIFEST := $(RELEASE)/install_manifest.txt
UNINSTALL_ROOT = $(patsubst %/,%,$(INSTALL_PREFIX))

.PHONY: install uninstall package package-check

install: deps
	cmake -S . -B $(RELEASE) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DLX_TESTS=OFF \
	  -DCMAKE_INSTALL_PREFIX=$(INSTALL_PREFIX) >/dev/null
	cmake --build $(RELEASE) -j $(JOBS) --target lx
	cmake --install $(RELEASE)

# Only the files of the manifest that lie under PREFIX are removed (below
# DESTDIR, which the manifest does not show), so that a PREFIX other than the
# installed one removes nothing.
uninstall:
	@[ -f $(MANIFEST) ] || { echo "nothing to uninstall: $(MANIFEST) is missing"; exit 1; }
	@while IFS= read -r file || [ -n "$$file" ]; do \
	  case "$$file" in \
	    "$(UNINSTALL_ROOT)"/*) rm -f "$(DESTDIR)$$file" && echo "removed $(DESTDIR)$$file";; \
	    *) echo "kept $$file (not under $(INSTALL_PREFIX))";; \
	  esac; \
	done < $(MANIFEST)

package: deps
	cmake -S . -B $(RELEASE) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DLX_TESTS=OFF >/dev/null
	cmake --build $(RELEASE) -j $(JOBS) --target lx
	rm -f $(RELEASE)/lx_*.deb
	cd $(RELEASE) && cpack -G DEB

package-check: package
	lintian --fail-on error $(RELEASE)/lx_*.deb
