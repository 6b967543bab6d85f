# Set-up and everyday commands. Every target is safe to re-run.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
ifeq ($(CI),true)
CMAKE_FLAGS += -DOMBREFOLD_WERROR=ON
endif

# Debian packages the build, the stubs and the tests need.
DEB_PACKAGES := cmake ninja-build g++ pkg-config libfmt-dev libdivsufsort-dev liblzma-dev \
	libdeflate-dev libgtest-dev libgmock-dev libbenchmark-dev nasm dosbox libunicorn-dev \
	clang libclang-rt-14-dev

.PHONY: deps build test demo bench stubs clean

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

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: build
	./$(BUILD)/ombrefold list-targets
	./$(BUILD)/ombrefold list-algos
	demo/run.sh $(abspath $(BUILD))

# Codec sizes and speeds over the shared corpus (tests/benchmarks/results.md).
bench: build
	./$(BUILD)/tests/benchmarks/codec_bench ../shared/corpus

stubs:
	$(MAKE) -C stubs

clean:
	rm -rf $(BUILD)
