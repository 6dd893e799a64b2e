# Set-up, build, test and run of the controller on Debian 12.
BUILD_DIR ?= build
PREFIX ?= $(CURDIR)/$(BUILD_DIR)/install
JOBS ?= $(shell nproc)
CMAKE_ARGS ?=
# Arguments for the controller in `make run`, e.g. ARGS="-p name:=value --log-level debug".
ARGS ?=
# ROS 2 traffic (DDS) stays on 127.0.0.1 unless this is set to 0 (see README: the robot's network).
export ROS_LOCALHOST_ONLY ?= 1

.PHONY: all deps configure build install test bench run run-build tsan asan fuzz clean

all: build

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD_DIR) -j$(JOBS)

install: build
	cmake --install $(BUILD_DIR) > /dev/null

# Every test runs once, so a race fails the run instead of passing on a retry; the smoke test
# (test/smoke) starts the tree installed here.
test: install
	cd $(BUILD_DIR) && ctest --output-on-failure -j$(JOBS)

# Builds the benchmark programs (not part of the default build) and runs each once.
bench: build
	cmake --build $(BUILD_DIR) -j$(JOBS) --target benchmarks
	@for b in $$(find $(BUILD_DIR)/bench -type f -executable -name 'bench_*' | sort); do echo "== $$b"; $$b; done

# Thread-sanitizer build in its own tree, for the concurrency-heavy suites.
tsan:
	$(MAKE) test BUILD_DIR=build-tsan CMAKE_ARGS="-DVELKARON_SANITIZER=thread -DVELKARON_BUILD_BENCH=OFF"

# Address and undefined-behaviour sanitizers with leak checking, in their own tree.
asan:
	$(MAKE) test BUILD_DIR=build-asan CMAKE_ARGS="-DVELKARON_SANITIZER=address,undefined -DVELKARON_BUILD_BENCH=OFF"

# Fuzz harnesses of every outside input (fuzz/), built with clang and libFuzzer in their own tree
# and run for SECONDS each.
SECONDS ?= 60
fuzz: deps
	bash scripts/install-fuzz-deps.sh
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DVELKARON_FUZZ=ON \
	  -DVELKARON_SANITIZER=address,undefined -DVELKARON_BUILD_TESTS=OFF -DVELKARON_BUILD_BENCH=OFF
	cmake --build build-fuzz -j$(JOBS) --target fuzzers
	bash scripts/run-fuzz.sh build-fuzz $(SECONDS)

# Starting the controller builds only what the installed tree holds: the controller and the tool.
run-build: configure
	cmake --build $(BUILD_DIR) -j$(JOBS) --target velkaron_task_center ros2

run: run-build
	cmake --install $(BUILD_DIR) > /dev/null
	bash scripts/run.sh $(PREFIX) $(ARGS)

clean:
	rm -rf $(BUILD_DIR) build-tsan build-asan build-fuzz
