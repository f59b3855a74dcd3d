# The two commands of the README, and the pieces they are made of.
#   make demo  installs what is missing, builds, and runs the tool's demonstration
#   make test  installs what is missing, builds both configurations and the
#              Windows build, runs all tests (the Windows ones under Wine)
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: setup build demo test test-default test-sanitize test-windows bench clean

setup:
	@scripts/setup.sh

build: setup
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

# The tool's tour of every class, on pictures it makes itself; its results go
# into build/qkzjpeg-demo.
demo: build
	build/default/tools/qkzjpeg demo build/qkzjpeg-demo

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

bench: build
	build/default/bench/qkz_bench

clean:
	rm -rf build
