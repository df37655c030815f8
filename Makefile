# The two commands of the README, and the rest of the workflow, over the CMake presets.
# Each public target first installs what it needs (scripts/install-deps); the build-* targets
# only build.
SHELL := /bin/bash
JOBS ?= $(shell nproc)

PRESETS := dev release windows tsan ci-dev ci-release ci-windows ci-tsan
BUILDS := $(addprefix build-,$(PRESETS))

.PHONY: all demo test bench windows format clean build-demo $(BUILDS)

all: demo

demo:
	@scripts/install-deps demo
	@$(MAKE) --no-print-directory build-demo
	@scripts/demo build/release out

# The ci-* builds, whose warnings are errors; the ThreadSanitizer build runs the threaded tests.
test:
	@scripts/install-deps test
	@$(MAKE) --no-print-directory build-ci-dev build-ci-release build-ci-tsan build-ci-windows
	ctest --preset ci-dev -j $(JOBS)
	ctest --preset ci-release -j $(JOBS)
	ctest --preset ci-tsan -j $(JOBS)
	tests/windows/run build/ci-release build/ci-windows
	scripts/check-format

bench:
	@scripts/install-deps test
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS) --target run_benchmarks

windows:
	@scripts/install-deps test
	@$(MAKE) --no-print-directory build-windows

# Rewrites the tracked sources in the repository's format.
format:
	@scripts/install-deps test
	@scripts/check-format --fix

# The demo needs only the module, its platform stand-in and the command.
build-demo:
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS) --target Bandkey bandkey

$(BUILDS): build-%:
	@cmake --preset $* >/dev/null
	@cmake --build --preset $* -j $(JOBS)

clean:
	rm -rf build out
