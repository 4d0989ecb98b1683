# Thin wrapper over CMake + Ninja.
#   make test   builds with AddressSanitizer and UndefinedBehaviorSanitizer (warnings are errors) and runs every test
#               but the long runs (test suites whose name ends in Soak)
#   make soak   the same build; runs only the long runs
#   make bench  builds optimised (warnings are errors here too) and runs the benchmarks; stops with the first
#               that fails
BUILD_TEST  ?= build/test
BUILD_BENCH ?= build/bench
JOBS        ?= $(shell nproc)

.PHONY: test soak deps build-test bench clean

deps:
	@bash scripts/install-deps

build-test: deps
	cmake -S . -B $(BUILD_TEST) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNORVEX_SANITIZE=ON -DNORVEX_WERROR=ON
	cmake --build $(BUILD_TEST) -j $(JOBS)

test: build-test
	cd $(BUILD_TEST) && ctest --output-on-failure -j $(JOBS) -LE soak

soak: build-test
	cd $(BUILD_TEST) && ctest --output-on-failure -j $(JOBS) -L soak

bench: deps
	cmake -S . -B $(BUILD_BENCH) -G Ninja -DCMAKE_BUILD_TYPE=Release -DNORVEX_TESTS=OFF -DNORVEX_BENCH=ON \
	  -DNORVEX_WERROR=ON
	cmake --build $(BUILD_BENCH) -j $(JOBS)
	@$(BUILD_BENCH)/bench/bench_main_check >/dev/null 2>&1; \
	  if [ $$? -ne 1 ]; then echo "bench_main_check did not fail: a benchmark's error would go unseen"; exit 1; fi
	@for b in $(BUILD_BENCH)/bench/*_bench; do "$$b" || exit 1; done

clean:
	rm -rf build
