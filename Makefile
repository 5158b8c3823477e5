# Convenience targets over CMake. `make demo` and `make test` do everything,
# including installing missing Debian packages.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all deps build demo test bench clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# The example's spectrum and its picture, in out/.
demo: build
	@mkdir -p out
	$(BUILD)/app/wavspec examples/chirp.wav out/chirp.spec 512
	@echo
	$(BUILD)/tools/wavspec-png out/chirp.spec 512 out/chirp.png
	@echo "Wrote out/chirp.spec and out/chirp.png"

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench:
	@scripts/install-deps --all
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	$(BUILD)/bench/fft_bench

clean:
	rm -rf $(BUILD) out
