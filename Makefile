# make demo  - set up, build, and run korvane on a private virtual X server
# make test  - set up, build, and run every test
# make       - set up and build
#
# Set-up installs the Debian packages the build and the tests need when run as root,
# otherwise it prints the one apt-get line to run.

BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

PACKAGES := cmake make g++ pkg-config libx11-dev libxrandr-dev libjpeg62-turbo-dev \
	libgtest-dev libgmock-dev libbenchmark-dev \
	xserver-xorg-core xserver-xorg-video-dummy xvfb x11-xserver-utils x11-utils \
	libjpeg-turbo-progs

.PHONY: all deps configure build test demo clean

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

demo: build
	./scripts/demo.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)
