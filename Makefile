# make demo  - set up, build, and run korvane on a private virtual X server
# make test  - set up, build, and run every test
# make       - set up and build
# make test-sanitize - every test again, built with AddressSanitizer and UBSan
# make windows - cross-build korvane-mode.exe for x86 and x86-64 Windows into build-windows/
# make fuzz  - build the fuzzers with clang and run each for FUZZ_SECONDS (default 60)
#
# Set-up installs the Debian packages the build and the tests need when run as root,
# otherwise it prints the one apt-get line to run.

BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

PACKAGES := cmake make g++ pkg-config libx11-dev libxrandr-dev libjpeg62-turbo-dev \
	libgtest-dev libgmock-dev libbenchmark-dev \
	xserver-xorg-core xserver-xorg-video-dummy xvfb x11-xserver-utils x11-utils \
	libjpeg-turbo-progs openbox \
	g++-mingw-w64-i686 g++-mingw-w64-x86-64 nasm googletest dpkg-dev wine64 file

# The fuzzers need clang with libFuzzer and the sanitizers' runtimes; llvm-14 brings the
# symbolizer that puts names and lines into their reports.
FUZZ_PACKAGES := clang-14 libclang-rt-14-dev llvm-14

# The Windows builds. The Linux build brings them up to date too (cmake/KorvaneWindowsTests.cmake)
# and its tests run their x86-64 programs under Wine.
WINDOWS_DIR ?= build-windows

.PHONY: all deps configure build test test-sanitize fuzz demo windows clean

all: build

deps:
	@./scripts/install-deps.sh $(PACKAGES)

$(BUILD_DIR)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

configure: $(BUILD_DIR)/CMakeCache.txt

build: deps configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

SANITIZE_DIR ?= build-sanitize

test-sanitize: deps
	cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=Debug -DKORVANE_SANITIZE=ON -DKORVANE_BUILD_BENCH=OFF
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
		ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j $(JOBS)

FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60

# Each fuzzer runs on a copy of its seeds in $(FUZZ_DIR); a crash fails make and leaves
# its input in $(FUZZ_DIR)/fuzz-findings/.
fuzz:
	@./scripts/install-deps.sh $(PACKAGES) $(FUZZ_PACKAGES)
	cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 \
		-DCMAKE_CXX_COMPILER=clang++-14 -DKORVANE_FUZZ=ON -DKORVANE_BUILD_TESTS=OFF -DKORVANE_BUILD_BENCH=OFF
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzzers
	./scripts/fuzz.sh $(FUZZ_DIR) $(FUZZ_SECONDS)

windows: deps
	JOBS=$(JOBS) ./scripts/build-windows.sh $(WINDOWS_DIR)

demo: build
	./scripts/demo.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(FUZZ_DIR) $(WINDOWS_DIR)
