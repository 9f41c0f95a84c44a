# MurkCoil: the two commands are `make install` and `make test`.

JOBS        ?= $(shell nproc)
BUILD       ?= build
RELEASE_DIR := $(BUILD)/release
TEST_DIR    := $(BUILD)/test
ARTEFACTS   := $(RELEASE_DIR)/MurkCoil_artefacts/Release

PREFIX_VST  ?= $(HOME)/.vst
PREFIX_VST3 ?= $(HOME)/.vst3
PREFIX_VST3_PRESETS ?= $(PREFIX_VST3)/presets/QVF/MurkCoil
PREFIX_LV2  ?= $(HOME)/.lv2
PREFIX_BIN  ?= $(HOME)/.local/bin
DEMO_DIR    ?= $(HOME)/.local/share/murkcoil/demo
# The standalone app's menu entry and icons (read by tools/install.sh).
export PREFIX_APPS  ?= $(HOME)/.local/share/applications
export PREFIX_ICONS ?= $(HOME)/.local/share/icons/hicolor

# ccache hits across clones of the project.
export CCACHE_BASEDIR := $(abspath ..)
export CCACHE_NOHASHDIR := 1

DEB         := murkcoil_1.0.0_amd64.deb

.PHONY: all deps deps-deb deps-test deps-bench release install uninstall deb test test-build bench clean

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
	@bash tools/install.sh "$(ARTEFACTS)" "$(RELEASE_DIR)" "$(PREFIX_VST)" "$(PREFIX_VST3)" "$(PREFIX_LV2)" "$(PREFIX_BIN)" "$(DEMO_DIR)" "$(PREFIX_VST3_PRESETS)"

uninstall:
	rm -rf "$(PREFIX_VST)/MurkCoil.so" "$(PREFIX_VST3)/MurkCoil.vst3" "$(PREFIX_LV2)/MurkCoil.lv2" \
	       "$(PREFIX_BIN)/MurkCoil" "$(PREFIX_BIN)/murkcoil-render" "$(DEMO_DIR)" "$(PREFIX_VST3_PRESETS)"
	rm -f "$(PREFIX_APPS)/MurkCoil.desktop" "$(PREFIX_ICONS)"/*/apps/murkcoil.png

# The larger package lists first, so that no two installs run at once.
deb: deps-deb
	@$(MAKE) --no-print-directory release
	@bash tools/deb/build-deb.sh "$(ARTEFACTS)" "$(RELEASE_DIR)/tools/render/murkcoil-render" "$(RELEASE_DIR)/presets/vst3" "$(DEB)"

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
	rm -rf $(BUILD) $(DEB)
