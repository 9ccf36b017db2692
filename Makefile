# Two commands for a newcomer: `make test` and `make demo`.
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
SAN_BUILD ?= build-san
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 600
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
# Our own builds treat warnings as errors; a project that builds Vendrake as a dependency does not.
DEV_FLAGS = -DVENDRAKE_WERROR=ON

.PHONY: all build test demo san-test tsan-test bench fuzz format clean

all: build

# Build folders are configured again when this file changes, so they pick up new developer settings.
$(BUILD)/build.ninja: Makefile
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(DEV_FLAGS) $(CMAKE_FLAGS)
	touch $@

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

$(SAN_BUILD)/build.ninja: Makefile
	cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVENDRAKE_SANITIZE=ON $(DEV_FLAGS) $(CMAKE_FLAGS)
	touch $@

san-test: $(SAN_BUILD)/build.ninja
	cmake --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && ctest --output-on-failure -j $(JOBS)

# The thread tests (every test whose name holds "Thread") under ThreadSanitizer; a reported race fails them.
# `make tsan-test TSAN_TARGETS=all TSAN_TESTS=.` builds every target and runs every test under it (CI does).
TSAN_TARGETS ?= host_tests frame_tests api_tests storage_tests
TSAN_TESTS ?= Thread
$(TSAN_BUILD)/build.ninja: Makefile
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVENDRAKE_TSAN=ON $(DEV_FLAGS) $(CMAKE_FLAGS)
	touch $@

tsan-test: $(TSAN_BUILD)/build.ninja
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_TARGETS)
	cd $(TSAN_BUILD) && TSAN_OPTIONS="halt_on_error=1 $(TSAN_OPTIONS)" ctest --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)'

# Builds the fuzz targets with clang and runs each for FUZZ_SECONDS (default 10 minutes each), by hand.
$(FUZZ_BUILD)/build.ninja: Makefile
	CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVENDRAKE_FUZZ=ON $(DEV_FLAGS) $(CMAKE_FLAGS)
	touch $@

fuzz: $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz-all
	sh fuzz/run-targets.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# The long crash series: CRASH_TRIALS child processes killed at random while writing, each table then
# recovered and checked (CRASH_SEED=S repeats a series). `make test` runs a short one.
CRASH_TRIALS ?= 300
crash-test: build
	cd $(BUILD) && VENDRAKE_CRASH_TRIALS=$(CRASH_TRIALS) $(if $(CRASH_SEED),VENDRAKE_CRASH_SEED=$(CRASH_SEED)) \
		./tests/api_tests --gtest_filter='CrashKillTest.*'

demo: build
	sh examples/run-demo.sh $(BUILD)/tools/shell/vendrake-shell

# The comparison with SQLite (BENCH_ARGS=--quick for a one-minute smoke run).
bench: build
	cd $(BUILD) && ./bench/vs_sqlite $(BENCH_ARGS)

format:
	find host include src tools tests bench fuzz -name '*.cpp' -o -name '*.h' -o -name '*.hpp' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
