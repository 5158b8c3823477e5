# Convenience targets over CMake's presets (CMakePresets.json). `make demo`
# (what building needs) and `make test` (that and the tests' tools) install
# missing Debian packages first; `make build` never installs anything.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
export CMAKE_BUILD_PARALLEL_LEVEL ?= $(JOBS)
export CTEST_PARALLEL_LEVEL ?= $(JOBS)
MAKEFLAGS += --no-print-directory

.PHONY: all deps build-deps configure build demo test bench bench-run bench-picture clean

all: build

deps:
	@scripts/install-deps

build-deps:
	@scripts/install-deps --build

configure:
	@cmake --preset release --log-level=WARNING >/dev/null

build: configure
	cmake --build --preset release

# The two programs only, quietly, then the examples' spectra and pictures in out/.
demo: build-deps configure
	@echo "Building wavspec and wavspec-plot in build/ ..."
	@cmake --build --preset release --target wavspec wavspec-plot >build/demo-build.log 2>&1 \
	  || { cat build/demo-build.log; exit 1; }
	@mkdir -p out
	build/bin/wavspec examples/chirp.wav out/chirp.spectrum 512; echo
	build/bin/wavspec-plot --rate 16000 out/chirp.spectrum 512 out/chirp.png
	build/bin/wavspec-plot examples/speech.wav out/speech.png
	build/bin/wavspec-plot examples/speech.wav out/speech.html
	build/bin/wavspec-plot --start 0.9 --duration 0.6 examples/speech.wav out/part.png
	build/bin/wavspec-plot --log --fmin 50 --points 4096 examples/chord.flac out/chord.png
	@sox -n -r 48000 -c 1 -b 16 out/hum.wav synth 8 sine 50 sine 53 sine 100 sine 150 remix - norm -6
	build/bin/wavspec-plot --points 65536 --fmax 200 out/hum.wav out/hum.png
	@echo "Wrote in out/: chirp.spectrum and chirp.png, speech.png, speech.html (open it in a browser),"
	@echo "part.png (0.9 s to 1.5 s of the speech), chord.png, and hum.png (50 and 53 Hz apart at N = 65536)"

test: deps build
	ctest --preset release

# The transform beside FFTW (medians of 9 repetitions).
bench:
	@scripts/install-deps --all
	@cmake --preset release --log-level=WARNING -DWAVSPEC_BENCHMARKS=ON >/dev/null
	cmake --build --preset release --target fft_bench
	build/bench/fft_bench --benchmark_repetitions=9 --benchmark_report_aggregates_only=true

# Whole runs on a generated 100 MB file and a 1000-sample one beside the I/O
# floor, and peak memory; BASELINE=path/to/other/wavspec times that build too.
bench-run:
	@cmake --preset release --log-level=WARNING -DWAVSPEC_BENCHMARKS=ON >/dev/null
	cmake --build --preset release --target wavspec whole_run io_floor
	build/bench/whole_run build/bin/wavspec build/bench/io_floor build/bench-work 7 $(BASELINE)

# wavspec-plot beside sox's spectrogram on a generated 100 MB file.
bench-picture: configure
	cmake --build --preset release --target wavspec-plot
	bench/plot_vs_sox.sh build/bin/wavspec-plot build/bench-work

clean:
	rm -rf build build-native build-sanitize build-fuzz out
