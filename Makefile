# The two commands of the README, and the rest of the workflow, over the CMake presets.
SHELL := /bin/bash
JOBS ?= $(shell nproc)

.PHONY: all deps dev release test demo bench windows clean

all: release

deps:
	@scripts/install-deps

dev: deps
	@cmake --preset dev >/dev/null
	@cmake --build --preset dev -j $(JOBS)

release: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)

test: dev release windows
	ctest --preset dev
	ctest --preset release
	tests/windows/run build/release build/windows

demo: release
	@scripts/demo build/release out

bench: release
	@for b in build/release/bench/bench_*; do [ -x "$$b" ] && "$$b"; done; true

windows: deps
	@cmake --preset windows >/dev/null
	@cmake --build --preset windows -j $(JOBS)

clean:
	rm -rf build out
