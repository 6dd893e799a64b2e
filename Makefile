# Set-up, build, test and run of the controller on Debian 12.
BUILD_DIR ?= build
PREFIX ?= $(CURDIR)/$(BUILD_DIR)/install
JOBS ?= $(shell nproc)
CMAKE_ARGS ?=
# ROS 2 traffic (DDS) stays on 127.0.0.1 unless this is set to 0 (see README: the robot's network).
export ROS_LOCALHOST_ONLY ?= 1

.PHONY: all deps configure build install test bench run tsan clean

all: build

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD_DIR) -j$(JOBS)

install: build
	cmake --install $(BUILD_DIR) > /dev/null

test: install
	cd $(BUILD_DIR) && ctest --output-on-failure -j$(JOBS)

# Runs every benchmark program once.
bench: build
	@for b in $$(find $(BUILD_DIR)/bench -type f -executable -name 'bench_*' | sort); do echo "== $$b"; $$b; done

# Thread-sanitizer build in its own tree, for the concurrency-heavy suites.
tsan:
	$(MAKE) test BUILD_DIR=build-tsan CMAKE_ARGS="-DVELKARON_SANITIZER=thread -DVELKARON_BUILD_BENCH=OFF"

run: install
	bash scripts/run.sh $(PREFIX)

clean:
	rm -rf $(BUILD_DIR) build-tsan
