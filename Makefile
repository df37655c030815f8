# The two commands of the README, and the rest of the workflow, over the CMake presets.
# Each public target first installs what it needs (scripts/install-deps); the build-* targets
# only build.
SHELL := /bin/bash
JOBS ?= $(shell nproc)

.PHONY: all demo test bench windows clean build-dev build-release build-windows build-demo

all: demo

demo:
	@scripts/install-deps demo
	@$(MAKE) --no-print-directory build-demo
	@scripts/demo build/release out

test:
	@scripts/install-deps test
	@$(MAKE) --no-print-directory build-dev build-release build-windows
	ctest --preset dev
	ctest --preset release
	tests/windows/run build/release build/windows

bench:
	@scripts/install-deps test
	@$(MAKE) --no-print-directory build-release
	@for b in build/release/bench/bench_*; do [ -x "$$b" ] && "$$b"; done; true

windows:
	@scripts/install-deps test
	@$(MAKE) --no-print-directory build-windows

# The demo needs only the module, its platform stand-in and the command.
build-demo:
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS) --target Bandkey bandkey

build-dev build-release build-windows: build-%:
	@cmake --preset $* >/dev/null
	@cmake --build --preset $* -j $(JOBS)

clean:
	rm -rf build out
