# The two commands of the README, and the pieces they are made of.
#   make demo  installs what the tool needs, builds the tool and the plug-in
#              alone, and runs the tool's demonstration
#   make install PREFIX=DIR  puts the tool, the plug-in and the manual page
#              under DIR (default /usr/local): bin/, lib/qkzjpeg/, share/man/man1/
#   make test  installs what is missing, builds both configurations, the
#              Windows build and the ARM64 builds, runs all tests (the Windows
#              ones under Wine, the Linux ARM64 ones under qemu)
#   make fuzz SECONDS=N  builds the fuzz configuration and runs each harness N seconds
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
SECONDS ?= 60

PREFIX ?= /usr/local

.PHONY: setup setup-demo setup-arm64 build build-demo install demo test test-default test-sanitize test-windows test-arm64 test-linux-arm64 test-windows-arm64 test-signatures fuzz bench bench-speed bench-codec bench-tools dist dist-check clean

setup:
	@scripts/setup.sh

# What the ARM64 builds need besides: the cross compiler, qemu, the Zig
# toolchain and Debian's arm64 libraries.
setup-arm64:
	@scripts/setup.sh arm64

setup-demo:
	@scripts/setup.sh demo

build: setup
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

# The tool and the plug-in alone, without the tests and the measurements, in
# a folder of their own (the tests' configuration is not touched).
build-demo: setup-demo
	cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQKZ_BUILD_TESTS=OFF -DQKZ_BUILD_BENCH=OFF
	cmake --build build/demo -j $(JOBS) --target qkzjpeg qkzjpeg_plugin

# The tool's tour of every class, on pictures it makes itself; its results go
# into build/qkzjpeg-demo.
demo: build-demo
	build/demo/tools/qkzjpeg demo build/qkzjpeg-demo

install: build-demo
	cmake --install build/demo --prefix "$(PREFIX)"

test-default: setup
	cmake --preset default
	cmake --build --preset default -j $(JOBS)
	ctest --preset default -j $(JOBS)

test-sanitize: setup
	cmake --preset sanitize
	cmake --build --preset sanitize -j $(JOBS)
	ctest --preset sanitize -j $(JOBS)

# The plug-in, host, tool and tests as Windows programs, run under Wine. Its
# comparison of decodes needs the default build's tool, so it comes after it.
test-windows: setup test-default
	cmake --preset windows
	cmake --build --preset windows -j $(JOBS)
	ctest --preset windows -j $(JOBS)

# The ARM64 builds. Linux ARM64, cross-built, runs its tests under qemu; its
# tool's bytes are judged against the default build's, so it comes after it.
# Windows ARM64 is only built (nothing here runs it): its tests read the
# plug-in's and the tool's tables.
test-linux-arm64: setup-arm64 test-default
	cmake --preset linux-arm64
	cmake --build --preset linux-arm64 -j $(JOBS)
	ctest --preset linux-arm64 -j $(JOBS)

test-windows-arm64: setup-arm64
	cmake --preset windows-arm64
	cmake --build --preset windows-arm64 -j $(JOBS)
	ctest --preset windows-arm64

test-arm64: test-windows-arm64 test-linux-arm64

test: test-default test-sanitize test-windows test-arm64

# Each libFuzzer harness for SECONDS seconds on its seeds (fuzz/seeds) and the
# corpus it grew before (build/fuzz/corpus); findings go to build/fuzz/findings.
fuzz: setup
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	scripts/fuzz.sh $(SECONDS)

# Not part of `make test`: a third whole build, with clang, whose only check is
# that every call through a cast function pointer (the host's calls of what the
# plug-in registered, the plug-in's calls of what the host's lookup answers)
# matches the callee's own type.
test-signatures: setup
	cmake --preset signatures
	cmake --build --preset signatures -j $(JOBS)
	ctest --preset signatures -j $(JOBS)

bench: build
	build/default/bench/qkz_bench

# Whole processes on one core: qkzjpeg, IJG 9d's programs, the same on our
# kernels and libjpeg-turbo's, on pictures it makes (README, Measurements).
# BENCH_OPTIONS=--quick for a shorter run.
bench-speed: setup
	cmake --preset default
	cmake --build --preset default -j $(JOBS) --target bench_tools_programs
	python3 bench/speed.py build/default $(BENCH_OPTIONS)

bench-codec bench-tools: bench-speed

# The release archive in build/dist: the Windows DLLs (x86-64, and ARM64 when
# its build folder exists) stripped, with their debug information beside
# them, docs/, LICENSE, CHANGELOG.md and checksums; the same sources give the
# same bytes. dist-check makes it in two fresh clones and compares them.
dist: setup
	cmake --preset windows
	cmake --build --preset windows -j $(JOBS) --target qkzjpeg_plugin
	if [ -d build/windows-arm64 ]; then cmake --build build/windows-arm64 -j $(JOBS) --target qkzjpeg_plugin; fi
	scripts/dist.sh

dist-check: setup
	JOBS=$(JOBS) scripts/dist-check.sh

clean:
	rm -rf build
