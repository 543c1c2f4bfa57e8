# Two entry points for a fresh Debian 12 machine:
#   make run    install what is missing, build, start the program
#   make test   install what is missing, build, run every test
# SAN=1 builds and tests with AddressSanitizer + UndefinedBehaviorSanitizer in build-san/.
# CTEST_ARGS passes extra arguments to ctest (e.g. CTEST_ARGS="-LE gui").

SAN ?= 0
ifeq ($(SAN),1)
BUILD_DIR ?= build-san
CMAKE_FLAGS += -DVARNOLT_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
else
BUILD_DIR ?= build
CMAKE_FLAGS += -DCMAKE_BUILD_TYPE=RelWithDebInfo
endif
JOBS ?= $(shell nproc)
# ccache takes paths below this folder as relative ones and leaves the working
# folder out of its hash, so a fresh clone elsewhere reuses the cache.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
# Embedded resources carry no file times, so their generated code is the same
# in every clone.
export QT_RCC_SOURCE_DATE_OVERRIDE := 1
CTEST_ARGS ?=

.PHONY: run test deps configure build clean

deps:
	@echo "== checking Debian packages"
	@scripts/install-deps
	@echo "== checking icon fonts"
	@scripts/fetch-fonts

configure: deps
	@echo "== configuring $(BUILD_DIR)"
	@cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS) >/dev/null

build: configure
	@echo "== building in $(BUILD_DIR)"
	@cmake --build $(BUILD_DIR) -j$(JOBS)

# Builds only the program (no tests, fuzz replays or benchmarks), so the window comes soonest.
run: configure
	@echo "== building varnolt in $(BUILD_DIR)"
	@cmake --build $(BUILD_DIR) -j$(JOBS) --target varnolt
	@echo "== starting varnolt"
	@$(BUILD_DIR)/bin/varnolt

test: build
	@echo "== running tests"
	@cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j$(JOBS) $(CTEST_ARGS)

clean:
	rm -rf build build-san
