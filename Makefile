# The two commands of the README, and the pieces they are made of.
#   make demo  installs what is missing, builds, and runs the tool's demonstration
#   make test  installs what is missing, builds both configurations, runs all tests
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: setup build demo test test-default test-sanitize bench clean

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

test: test-default test-sanitize

bench: build
	build/default/bench/qkz_bench

bench-codec: build
	bench/codec-speed.sh build/default

clean:
	rm -rf build
