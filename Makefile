# The two commands of the README, and the pieces they are made of.
#   make demo  installs what the tool needs, builds the tool and the plug-in
#              alone, and runs the tool's demonstration
#   make install PREFIX=DIR  puts the tool, the plug-in and the manual page
#              under DIR (default /usr/local): bin/, lib/qkzjpeg/, share/man/man1/
#   make test  installs what is missing, builds both configurations and the
#              Windows build, runs all tests (the Windows ones under Wine)
#   make fuzz SECONDS=N  builds the fuzz configuration and runs each harness N seconds
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
SECONDS ?= 60

PREFIX ?= /usr/local

.PHONY: setup setup-demo build build-demo install demo test test-default test-sanitize test-windows test-signatures fuzz bench bench-codec bench-tools clean

setup:
	@scripts/setup.sh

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

test: test-default test-sanitize test-windows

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

# The codec: IJG 9d plain, our kernels, the plug-in and libjpeg-turbo, whole
# processes on one core (README, Measurements).
bench-codec: build
	bench/codec-speed.sh build/default

# qkzjpeg against IJG's own djpeg, cjpeg and jpegtran, whole processes on one
# core, on a 6000 x 4000 picture it makes (README, Measurements).
bench-tools: setup
	cmake --preset default
	cmake --build --preset default -j $(JOBS) --target bench_tools_programs
	python3 bench/tools/compare_tools.py build/default

clean:
	rm -rf build
