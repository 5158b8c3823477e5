# Convenience targets over CMake. `make demo` and `make test` do everything,
# including installing missing Debian packages.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all deps build demo test bench bench-run clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# The example's spectrum and its picture, in out/.
demo: build
	@mkdir -p out
	$(BUILD)/app/wavspec examples/chirp.wav out/chirp.spectrum 512
	@echo
	$(BUILD)/tools/wavspec-png out/chirp.spectrum 512 out/chirp.png
	@echo "Wrote out/chirp.spectrum and out/chirp.png"

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The transform beside FFTW (medians of 9 repetitions).
bench:
	@scripts/install-deps --all
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	$(BUILD)/bench/fft_bench --benchmark_repetitions=9 --benchmark_report_aggregates_only=true

# A whole run on a generated 100 MB file beside the I/O floor, and peak memory.
bench-run: build
	$(BUILD)/bench/whole_run $(BUILD)/app/wavspec $(BUILD)/bench/io_floor $(BUILD)/bench-work

clean:
	rm -rf $(BUILD) out
