# The two commands of the README, and the rest of the workflow, over the CMake presets.
# Each public target first installs what it needs (scripts/install-deps); the build-* targets
# only build.
SHELL := /bin/bash
JOBS ?= $(shell nproc)

PRESETS := dev release windows tsan fuzz ci-dev ci-release ci-windows ci-tsan ci-fuzz
BUILDS := $(addprefix build-,$(PRESETS))

# How long `make fuzz` runs, in seconds, on all cores.
FUZZ_SECONDS ?= 600

.PHONY: all demo test bench fuzz windows format package clean build-demo $(BUILDS)

all: demo

demo:
	@scripts/install-deps demo
	@$(MAKE) --no-print-directory build-demo
	@scripts/demo build/release out

# The ci-* builds, whose warnings are errors; the ThreadSanitizer build runs the threaded tests,
# the fuzz build replays the fuzz corpus and runs a short bounded session. Each step says how
# long it took (scripts/run-tests).
test:
	@scripts/run-tests $(JOBS)

bench:
	@scripts/install-deps test
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS) --target run_benchmarks

# The entry point's fuzz target for FUZZ_SECONDS on every core. What it finds beyond the seed
# corpus stays in build/fuzz/corpus; a failing input is written to build/fuzz/ (copy it into
# fuzz/corpus to keep it as a test).
fuzz:
	@scripts/install-deps test
	@$(MAKE) --no-print-directory build-fuzz
	@mkdir -p build/fuzz/corpus
	build/fuzz/fuzz/bandkey_fuzz -fork=$(JOBS) -max_total_time=$(FUZZ_SECONDS) -max_len=4096 \
	  -print_final_stats=1 -artifact_prefix=build/fuzz/ build/fuzz/corpus fuzz/corpus

# The Debian package of the release build: build/package/bandkey_<version>_amd64.deb.
package:
	@scripts/install-deps package
	@$(MAKE) --no-print-directory build-release
	cpack --config build/release/CPackConfig.cmake -B build/package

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
