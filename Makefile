# make demo  - set up, build korvane and korvane-mode only, and run them on a private X server
# make test  - set up, build, and run every test
# make       - set up and build everything
# make test-sanitize - every test again, built with AddressSanitizer and UBSan
# make windows - cross-build korvane.exe and korvane-mode.exe for x86 and x86-64 Windows into build-windows/
# make fuzz  - build the fuzzers with clang and run each for FUZZ_SECONDS (default 60)
# make install PREFIX=DIR - build and install the programs and the component's library
# make package - build the Debian packages (korvane, korvane-dev) into the build folder
# make test-x86 - set up 32-bit Wine (adds the i386 architecture to dpkg), then run the
#              Windows tests under Wine, x86 and x86-64
# make bench - release build in build-bench/, then one table of ratios against xrandr and
#              libjpeg on a dummy Xorg of its own, against a hello world, and against
#              wlr-randr, kscreen-doctor and gdbus on headless sway, KWin and Mutter
#              (BENCH_RUNS runs a side)
#
# Set-up installs the Debian packages the build and the tests need when run as root,
# otherwise it prints the one apt-get line to run. The demo asks only for what it runs.

# Sub-makes (CMake's) without "Entering directory" lines: the demo's output stays readable.
MAKEFLAGS += --no-print-directory

BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

# What builds korvane and korvane-mode and runs them on the private X server.
DEMO_PACKAGES := cmake make g++ libx11-dev libxrandr-dev libx11-xcb-dev libxcb1-dev libxcb-randr0-dev libjpeg62-turbo-dev \
	pkg-config libsystemd-dev libwayland-dev libwayland-bin plasma-wayland-protocols dpkg-dev nlohmann-json3-dev libtomlplusplus-dev \
	xserver-xorg-core xserver-xorg-video-dummy x11-utils
# What the tests, the benchmarks and the packaging add; the Windows builds (mingw-w64,
# libjpeg-turbo's SIMD code, Debian's googletest sources) and Wine that runs their tests.
TEST_PACKAGES := pkg-config libgtest-dev libgmock-dev libbenchmark-dev \
	xvfb x11-xserver-utils libjpeg-turbo-progs openbox time valgrind \
	libpng-dev man-db groff-base desktop-file-utils dpkg-dev file lintian python3-jsonschema \
	g++-mingw-w64-i686 g++-mingw-w64-x86-64 nasm googletest wine64 \
	dbus-daemon mutter sway xwayland kwin-wayland
PACKAGES := $(DEMO_PACKAGES) $(TEST_PACKAGES)
# 32-bit Wine for the x86 programs: the loader (wine32, which only recommends wine), and
# the i386 X libraries its display driver opens at run time; without libxrandr2:i386 it
# has no RandR and lists one mode, switching nothing.
WINE32_PACKAGES := wine wine32:i386 libxrandr2:i386 libxrender1:i386 libxi6:i386 libxcursor1:i386 \
	libxinerama1:i386 libxcomposite1:i386 libxfixes3:i386 libxxf86vm1:i386

# The peers of the compositors' rows in the bench.
BENCH_PACKAGES := wlr-randr kscreen qtwayland5

# The fuzzers need clang with libFuzzer and the sanitizers' runtimes; llvm-14 brings the
# symbolizer that puts names and lines into their reports.
FUZZ_PACKAGES := clang-14 libclang-rt-14-dev llvm-14

# The Windows builds. The Linux build brings them up to date too (cmake/KorvaneWindowsTests.cmake)
# and its tests run their x86-64 programs under Wine.
WINDOWS_DIR ?= build-windows

.PHONY: all deps deps-demo deps-wine32 configure build test test-x86 test-sanitize fuzz demo windows install package bench clean

all: build

deps:
	@./scripts/install-deps.sh $(PACKAGES)

deps-demo:
	@./scripts/install-deps.sh $(DEMO_PACKAGES)

# Not part of deps: it adds a foreign architecture to the machine's package set-up.
deps-wine32: deps
	@./scripts/install-wine32.sh $(WINE32_PACKAGES)

# Configures when there is no build folder yet, or one the demo made without tests.
configure: deps
	@grep -qs '^KORVANE_BUILD_TESTS:BOOL=ON$$' $(BUILD_DIR)/CMakeCache.txt || \
		cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DKORVANE_BUILD_TESTS=ON

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# Every Wine test, the x86-64 ones too: they must pass beside 32-bit Wine. Verbose, so
# that what the x86 tests saw, or why they skipped (a kernel without 32-bit support), shows.
test-x86: deps-wine32 build
	ctest --test-dir $(BUILD_DIR) -V -j $(JOBS) -L wine

SANITIZE_DIR ?= build-sanitize

test-sanitize: deps
	cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=Debug -DKORVANE_SANITIZE=ON -DKORVANE_BUILD_BENCH=OFF
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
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

# The demo and the installation build only what they use, in the same build folder; a
# folder they configure first has no tests (an existing one is left as it is).
$(BUILD_DIR)/CMakeCache.txt: | deps-demo
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DKORVANE_BUILD_TESTS=OFF

demo: deps-demo $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS) --target korvane korvane-mode
	./scripts/demo.sh $(BUILD_DIR)

BENCH_DIR ?= build-bench
BENCH_RUNS ?= 21
# How long the relay holds each server reply for the distant-display rows.
BENCH_HOLD_MS ?= 10

# Release build of its own, so that the figures do not depend on how the test build was made.
bench: deps
	@./scripts/install-deps.sh $(BENCH_PACKAGES)
	cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DKORVANE_BUILD_TESTS=ON -DKORVANE_BUILD_BENCH=ON \
		-DKORVANE_WINDOWS_TESTS=OFF
	cmake --build $(BENCH_DIR) -j $(JOBS) --target korvane-bench
	$(BENCH_DIR)/bench/korvane-bench $(BENCH_DIR)/shell/korvane $(BENCH_DIR)/cli/korvane-mode $(BENCH_RUNS) $(BENCH_HOLD_MS)

PREFIX ?= /usr/local

install: deps-demo $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS) --target korvane-installed-files
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)

package: deps $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS) --target korvane-installed-files
	cd $(BUILD_DIR) && cpack -G DEB

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(FUZZ_DIR) $(WINDOWS_DIR) $(BENCH_DIR)
