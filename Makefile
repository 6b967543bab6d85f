# Set-up and everyday commands. Every target is safe to re-run.
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
ifeq ($(CI),true)
CMAKE_FLAGS += -DOMBREFOLD_WERROR=ON
endif

# Debian packages the build, the stubs and the tests need.
DEB_PACKAGES := cmake ninja-build g++ pkg-config libfmt-dev libdivsufsort-dev liblzma-dev \
	libdeflate-dev libtbb-dev libgtest-dev libgmock-dev libbenchmark-dev nasm dosbox \
	libunicorn-dev clang libclang-rt-14-dev python3 dosfstools mtools

FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 180
# make test's short libFuzzer run of every target.
TEST_FUZZ_SECONDS ?= 20
FUZZ_TARGETS := archive_read decode_aplib decode_lzsa2 decode_lzma \
	roundtrip_stored roundtrip_aplib roundtrip_lzsa2 roundtrip_lzma cli_parse

.PHONY: deps build test test-suites demo bench stubs clean fuzz fuzz-build fuzz-parallel

deps:
	@missing=$$(for p in $(DEB_PACKAGES); do \
		dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; \
	done); \
	if [ -n "$$missing" ]; then \
		echo "installing:" $$missing; \
		SUDO=$$( [ "$$(id -u)" = 0 ] || echo sudo ); \
		$$SUDO apt-get update -qq && \
		DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing; \
	fi

build: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# The plain build's tests, a short libFuzzer run of every target (all at
# once: each run is bounded by wall time), then the host suite again under
# ASan + UBSan with leak checking. Tests labelled `emulator` (DOS code run in
# the harness or DOSBox) exercise the stubs, not our memory, and are left to
# the plain build. The plain build holds the warnings to -Werror; GCC's flow
# warnings misfire on instrumented code, so the sanitizer build only shows
# them. The last line gives the wall time.
test:
	@start=$$(date +%s); \
	$(MAKE) --no-print-directory test-suites; status=$$?; \
	echo "make test: $$(( $$(date +%s) - start )) s wall"; exit $$status

test-suites: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) --no-print-directory fuzz-parallel FUZZ_SECONDS=$(TEST_FUZZ_SECONDS)
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DOMBREFOLD_WERROR=OFF -DOMBREFOLD_SANITIZE=ON \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
		UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(JOBS) -LE emulator

demo: build
	./$(BUILD)/ombrefold list-targets
	./$(BUILD)/ombrefold list-algos
	demo/run.sh $(abspath $(BUILD))

# Codec sizes and speeds, the same pieces coded by the public coders beside
# ours, unpack beside the public tools and cp on the same 64 MiB, the stubs'
# depacker costs beside the public 8088 depackers, and the pack pipeline
# (tests/benchmarks/results.md). SHARED: the folder with
# corpus/ and reference/; CORPUS2: a second corpus for the side-by-side run.
# The degenerate-input corpus is generated (seeded) and run file by file.
# valgrind (callgrind) counts the host decoders' instructions.
SHARED ?= ../shared
CORPUS2 ?=
BENCH_PACKAGES := valgrind
bench: build
	@$(MAKE) --no-print-directory deps DEB_PACKAGES="$(BENCH_PACKAGES)"
	./$(BUILD)/tests/benchmarks/codec_bench $(SHARED)/corpus
	@if [ -d $(SHARED)/reference/coders ]; then \
		cmake -S . -B $(BUILD) -DOMBREFOLD_REFERENCE_DIR=$(abspath $(SHARED)/reference) >/dev/null && \
		cmake --build $(BUILD) -j $(JOBS) --target codec_side_by_side public_lzsa_tool \
			public_apultra_tool && \
		./$(BUILD)/tests/benchmarks/codec_side_by_side $(SHARED)/corpus $(CORPUS2) && \
		tests/benchmarks/degenerate_corpus.py $(BUILD)/degenerate-corpus && \
		./$(BUILD)/tests/benchmarks/codec_side_by_side --per-file $(BUILD)/degenerate-corpus && \
		tests/benchmarks/unpack_bench.py $(BUILD) $(SHARED)/corpus; \
	else \
		echo "no public coders in $(SHARED)/reference/coders: codec side-by-side skipped"; \
	fi
	./$(BUILD)/tests/dos/dos_stub_figures --reference $(SHARED)/reference $(SHARED)/corpus
	tests/benchmarks/pack_bench.py $(BUILD) $(SHARED)/corpus

# libFuzzer runs of every target: new inputs go to $(FUZZ_BUILD)/found/,
# crashes to $(FUZZ_BUILD)/crashes/; the committed corpus seeds each run.
fuzz-build: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DOMBREFOLD_FUZZ=ON \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(addprefix fuzz_,$(FUZZ_TARGETS))

# One target's run: new inputs to found/, a crash fails the run.
FUZZ_RUN = mkdir -p $(FUZZ_BUILD)/found/$$t $(FUZZ_BUILD)/crashes; \
	$(FUZZ_BUILD)/tests/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -timeout=60 -rss_limit_mb=2048 \
		-artifact_prefix=$(FUZZ_BUILD)/crashes/$$t- -print_final_stats=1 \
		$(FUZZ_BUILD)/found/$$t tests/fuzz/corpus/$$t 2>&1 | grep -E '^(\#|stat::number_of_executed_units|==|SUMMARY)' | tail -4; \
	if ls $(FUZZ_BUILD)/crashes/$$t-* >/dev/null 2>&1; then echo "crash in $$t"; exit 1; fi

fuzz: fuzz-build
	@for t in $(FUZZ_TARGETS); do \
		echo "== fuzz $$t ($(FUZZ_SECONDS) s)"; \
		( $(FUZZ_RUN) ) || exit 1; \
	done

# Every target at once, each report printed whole when it ends.
fuzz-parallel: fuzz-build
	@logs=$$(mktemp -d); pids=; \
	for t in $(FUZZ_TARGETS); do \
		( echo "== fuzz $$t ($(FUZZ_SECONDS) s)"; $(FUZZ_RUN) ) >$$logs/$$t 2>&1 & pids="$$pids $$!"; \
	done; \
	failed=0; for pid in $$pids; do wait $$pid || failed=1; done; \
	for t in $(FUZZ_TARGETS); do cat $$logs/$$t; done; rm -rf $$logs; exit $$failed

stubs:
	$(MAKE) -C stubs

clean:
	rm -rf $(BUILD)
