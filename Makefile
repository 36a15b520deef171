# The two commands of the README: `make run` and `make test`.
PRESET ?= default
FUZZ_SECONDS ?= 60

.PHONY: all deps configure build test run bench fuzz-build fuzz clean

all: build

deps:
	@bash scripts/install-deps

configure: deps
	cmake --preset $(PRESET)

build: configure
	cmake --build --preset $(PRESET)

test: build
	ctest --preset $(PRESET)

run: build
	@bash scripts/run-quillvane build/$(PRESET)

bench: deps
	cmake --preset default
	cmake --build --preset default
	@bash scripts/run-benchmarks build/default

fuzz-build: deps
	cmake --preset fuzz
	cmake --build --preset fuzz --target fuzzers

fuzz: fuzz-build
	@bash scripts/run-fuzzers build/fuzz $(FUZZ_SECONDS)

clean:
	rm -rf build
