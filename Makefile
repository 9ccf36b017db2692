# Two commands for a newcomer: `make test` and `make demo`.
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
SAN_BUILD ?= build-san
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
# Our own builds treat warnings as errors; a project that builds Vendrake as a dependency does not.
DEV_FLAGS = -DVENDRAKE_WERROR=ON

.PHONY: all build test demo san-test bench fuzz format clean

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

demo: build
	sh examples/run-demo.sh $(BUILD)/tools/shell/vendrake-shell

# The comparison with SQLite (BENCH_ARGS=--quick for a one-minute smoke run).
bench: build
	cd $(BUILD) && ./bench/vs_sqlite $(BENCH_ARGS)

format:
	find host include src tools tests bench fuzz -name '*.cpp' -o -name '*.h' -o -name '*.hpp' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(SAN_BUILD)
