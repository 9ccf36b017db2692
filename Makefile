# Two commands for a newcomer: `make test` and `make demo`.
BUILD ?= build
SAN_BUILD ?= build-san
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 600
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all build test demo san-test tsan-test bench fuzz format clean

all: build

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

$(SAN_BUILD)/build.ninja:
	cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVENDRAKE_SANITIZE=ON $(CMAKE_FLAGS)

san-test: $(SAN_BUILD)/build.ninja
	cmake --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && ctest --output-on-failure -j $(JOBS)

# The thread tests (every test whose name holds "Thread") under ThreadSanitizer; a reported race fails them.
$(TSAN_BUILD)/build.ninja:
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVENDRAKE_TSAN=ON $(CMAKE_FLAGS)

tsan-test: $(TSAN_BUILD)/build.ninja
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target host_tests frame_tests api_tests
	cd $(TSAN_BUILD) && TSAN_OPTIONS="halt_on_error=1 $(TSAN_OPTIONS)" ctest --output-on-failure -j $(JOBS) -R Thread

# Builds the fuzz targets with clang and runs each for FUZZ_SECONDS (default 10 minutes each), by hand.
$(FUZZ_BUILD)/build.ninja:
	CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVENDRAKE_FUZZ=ON $(CMAKE_FLAGS)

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
