# Sorkel: `make run` builds and starts the standalone instrument, `make test` builds and runs
# every test. Both first install whatever Debian packages are missing. `make format-check`
# reports code that differs from .clang-format (`make format` rewrites it), `make tidy` runs
# the .clang-tidy checks on the DSP code.

BUILD_DIR ?= build
CONFIG    ?= Release
JOBS      ?= $(shell nproc)

STANDALONE  = $(BUILD_DIR)/Sorkel_artefacts/$(CONFIG)/Standalone/Sorkel
LV2_BUNDLE  = $(BUILD_DIR)/Sorkel_artefacts/$(CONFIG)/LV2/Sorkel.lv2
VST3_BUNDLE = $(BUILD_DIR)/Sorkel_artefacts/$(CONFIG)/VST3/Sorkel.vst3

# The project's own C++ (tracked files only, so build output and fetched code never count).
CXX_SOURCES = $(shell git ls-files '*.cpp' '*.h')
DSP_SOURCES = $(shell git ls-files 'dsp/*.cpp' 'engine/*.cpp' 'fx/*.cpp')

# `make install` installs for the user by default; PREFIX=/usr/local (or /usr) installs for the
# whole system, DESTDIR=/some/root stages the installation there. Under the home folder the
# plug-ins go where hosts look for a user's plug-ins (~/.lv2, ~/.vst3), otherwise to
# PREFIX/lib/lv2 and PREFIX/lib/vst3.
PREFIX ?= $(HOME)/.local
ifeq ($(patsubst $(HOME)/%,,$(PREFIX)),)
LV2_DIR  ?= $(HOME)/.lv2
VST3_DIR ?= $(HOME)/.vst3
else
LV2_DIR  ?= $(PREFIX)/lib/lv2
VST3_DIR ?= $(PREFIX)/lib/vst3
endif
# What `make install` puts there, and `make uninstall` removes.
INSTALLED = $(PREFIX)/bin/sorkel $(PREFIX)/bin/sorkel-render \
            $(PREFIX)/share/man/man1/sorkel-render.1 \
            $(PREFIX)/share/applications/sorkel.desktop \
            $(PREFIX)/share/icons/hicolor/scalable/apps/sorkel.svg \
            $(LV2_DIR)/Sorkel.lv2 $(VST3_DIR)/Sorkel.vst3

.PHONY: all setup configure build run test test-hosts bench install uninstall package install-lv2 install-vst3 clean \
        test-sanitize format format-check tidy

all: build

setup:
	./scripts/setup.sh

configure: setup
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(CONFIG)

build: configure
	cmake --build $(BUILD_DIR) --parallel $(JOBS)

run: build
	$(STANDALONE)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure --parallel $(JOBS) --timeout 600

# Sorkel in Ardour 7 (Debian's, installed here only: it is large and only this target needs it),
# headless on its Dummy backend: session, phrase, export, preset and edits, save and reload.
SUDO = $(shell [ "$$(id -u)" -eq 0 ] || echo sudo)
test-hosts: build
	@dpkg-query -W -f='$${Status}' ardour 2>/dev/null | grep -q "install ok installed" || \
	    { $(SUDO) apt-get update -qq && \
	      $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends ardour; }
	tests/daw/ardour_session_test.sh $(BUILD_DIR)

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer, then the threaded tests
# under ThreadSanitizer, each in its own build directory (not part of `make test`: it takes a
# JUCE build of its own per sanitizer). The host and standalone tests load or start programs that
# are not built with the sanitizers and are left out.
test-sanitize: setup
	cmake -S . -B $(BUILD_DIR)-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DSORKEL_SANITIZE=address,undefined -DSORKEL_BUILD_BENCH=OFF
	cmake --build $(BUILD_DIR)-asan --parallel $(JOBS)
	cd $(BUILD_DIR)-asan && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure --parallel $(JOBS) --timeout 1800 -E '^(Lv2Host|standalone)'
	cmake -S . -B $(BUILD_DIR)-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DSORKEL_SANITIZE=thread -DSORKEL_BUILD_BENCH=OFF
	cmake --build $(BUILD_DIR)-tsan --parallel $(JOBS) --target sorkel_plugin_tests sorkel_realtime_tests
	TSAN_OPTIONS=halt_on_error=1 $(BUILD_DIR)-tsan/tests/sorkel_plugin_tests \
		--gtest_filter='Threads.*:Host.*:Instances.*:MidiSafety.*'
	TSAN_OPTIONS=halt_on_error=1 $(BUILD_DIR)-tsan/tests/sorkel_realtime_tests

bench: build
	$(BUILD_DIR)/bench/sorkel_bench

install: build
	rm -rf $(DESTDIR)$(LV2_DIR)/Sorkel.lv2 $(DESTDIR)$(VST3_DIR)/Sorkel.vst3
	DESTDIR=$(DESTDIR) cmake -DCMAKE_INSTALL_PREFIX=$(PREFIX) -DSORKEL_LV2_DIR=$(LV2_DIR) \
	    -DSORKEL_VST3_DIR=$(VST3_DIR) -P $(BUILD_DIR)/cmake_install.cmake

uninstall:
	rm -rf $(addprefix $(DESTDIR),$(INSTALLED))

# A Debian package (build/sorkel_VERSION_ARCH.deb) with the same contents under /usr.
package: build
	cd $(BUILD_DIR) && cpack
	ls $(BUILD_DIR)/sorkel_*.deb

install-vst3: build
	mkdir -p $(HOME)/.vst3
	rm -rf $(HOME)/.vst3/Sorkel.vst3
	cp -r $(VST3_BUNDLE) $(HOME)/.vst3/

install-lv2: build
	mkdir -p $(HOME)/.lv2
	rm -rf $(HOME)/.lv2/Sorkel.lv2
	cp -r $(LV2_BUNDLE) $(HOME)/.lv2/

format-check: setup
	clang-format --dry-run --Werror $(CXX_SOURCES)

format: setup
	clang-format -i $(CXX_SOURCES)

tidy: configure
	clang-tidy -p $(BUILD_DIR) --quiet --warnings-as-errors='*' $(DSP_SOURCES)

clean:
	rm -rf $(BUILD_DIR)
