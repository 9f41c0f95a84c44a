# MurkCoil: the two commands are `make install` and `make test`.

JOBS        ?= $(shell nproc)
BUILD       ?= build
RELEASE_DIR := $(BUILD)/release
TEST_DIR    := $(BUILD)/test

PREFIX_VST  ?= $(HOME)/.vst
PREFIX_VST3 ?= $(HOME)/.vst3
PREFIX_VST3_PRESETS ?= $(PREFIX_VST3)/presets/QVF/MurkCoil
PREFIX_LV2  ?= $(HOME)/.lv2
PREFIX_BIN  ?= $(HOME)/.local/bin
DEMO_DIR    ?= $(HOME)/.local/share/murkcoil/demo
# What `make install` put where, for `make uninstall` (kept beside the demo,
# so that it outlives the build tree).
INSTALLED   ?= $(HOME)/.local/share/murkcoil/installed-files.txt
PREFIX_APPS ?= $(HOME)/.local/share/applications
PREFIX_ICONS ?= $(HOME)/.local/share/icons/hicolor
# The per-user folders of cmake/Install.cmake's components.
USER_LAYOUT := -DMURKCOIL_INSTALL_VST2_DIR="$(PREFIX_VST)" -DMURKCOIL_INSTALL_VST3_DIR="$(PREFIX_VST3)" \
               -DMURKCOIL_INSTALL_PRESETS_DIR="$(PREFIX_VST3_PRESETS)" -DMURKCOIL_INSTALL_LV2_DIR="$(PREFIX_LV2)" \
               -DMURKCOIL_INSTALL_BIN_DIR="$(PREFIX_BIN)" -DMURKCOIL_INSTALL_APPS_DIR="$(PREFIX_APPS)" \
               -DMURKCOIL_INSTALL_ICONS_DIR="$(PREFIX_ICONS)"

# ccache hits across clones of the project.
export CCACHE_BASEDIR := $(abspath ..)
export CCACHE_NOHASHDIR := 1

VERSION     := $(shell sed -n 's/^project.MurkCoil VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
# The package's architecture: this machine's, or arm64 cross-built on x86-64
# (make deb ARCH=arm64).
NATIVE_ARCH := $(shell dpkg --print-architecture 2> /dev/null || echo amd64)
ARCH        ?= $(NATIVE_ARCH)
DEB         := murkcoil_$(VERSION)_$(ARCH).deb
ARM64_RELEASE_DIR := $(BUILD)/release-arm64

.PHONY: all deps deps-deb deps-deb-arm64 deps-test deps-bench release install uninstall deb test test-build bench clean

all: release

# Each task installs only the Debian packages it needs.
deps:
	@bash tools/install-deps.sh install
deps-deb:
	@bash tools/install-deps.sh deb
deps-test:
	@bash tools/install-deps.sh test
deps-bench:
	@bash tools/install-deps.sh bench

release: deps
	@cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DMURKCOIL_TESTS=OFF > /dev/null
	@cmake --build $(RELEASE_DIR) -j $(JOBS)

install: release
	@cmake -S . -B $(RELEASE_DIR) $(USER_LAYOUT) > /dev/null
	@bash tools/install.sh "$(RELEASE_DIR)" "$(DEMO_DIR)" "$(INSTALLED)"

uninstall:
	@bash tools/uninstall.sh "$(INSTALLED)" "$(PREFIX_VST)" "$(PREFIX_VST3)" \
	    "$(dir $(PREFIX_VST3_PRESETS))" "$(PREFIX_LV2)" "$(PREFIX_BIN)" "$(PREFIX_APPS)" "$(PREFIX_ICONS)"
	rm -rf "$(DEMO_DIR)"
	@rmdir "$(dir $(INSTALLED))" 2> /dev/null || true

# The larger package lists first, so that no two installs run at once.
ifeq ($(ARCH),$(NATIVE_ARCH))
deb: deps-deb
	@$(MAKE) --no-print-directory release
	@cmake -S . -B $(RELEASE_DIR) -U 'MURKCOIL_INSTALL_*' > /dev/null
	@bash tools/deb/build-deb.sh "$(RELEASE_DIR)" "$(DEB)"
else ifeq ($(ARCH),arm64)
deb: deps-deb-arm64
	@cmake -S . -B $(ARM64_RELEASE_DIR) --toolchain cmake/aarch64-linux-gnu.cmake \
	    -DCMAKE_BUILD_TYPE=Release -DMURKCOIL_TESTS=OFF > /dev/null
	@cmake --build $(ARM64_RELEASE_DIR) -j $(JOBS)
	@bash tools/deb/build-deb.sh "$(ARM64_RELEASE_DIR)" "$(DEB)"
else
deb:
	@echo "make deb: no cross build for ARCH=$(ARCH) (this machine's $(NATIVE_ARCH), or arm64)" >&2; exit 2
endif
deps-deb-arm64:
	@bash tools/install-deps.sh deb-arm64

test-build: deps-test
	@cmake -S . -B $(TEST_DIR) -DCMAKE_BUILD_TYPE=Debug > /dev/null
	@cmake --build $(TEST_DIR) -j $(JOBS)

test: test-build
	@bash tools/run-tests.sh "$(TEST_DIR)" "$(JOBS)"

# Its own list first, then the build (whose smaller list is then present):
# never two installs at once.
bench: deps-bench
	@$(MAKE) --no-print-directory release
	@bash tools/bench/run.sh "$(RELEASE_DIR)"

clean:
	rm -rf $(BUILD) murkcoil_$(VERSION)_*.deb
