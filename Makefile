# Sorkel: `make run` builds and starts the standalone instrument, `make test` builds and runs
# every test. Both first install whatever Debian packages are missing.

BUILD_DIR ?= build
CONFIG    ?= Release
JOBS      ?= $(shell nproc)

STANDALONE  = $(BUILD_DIR)/Sorkel_artefacts/$(CONFIG)/Standalone/Sorkel
LV2_BUNDLE  = $(BUILD_DIR)/Sorkel_artefacts/$(CONFIG)/LV2/Sorkel.lv2
VST3_BUNDLE = $(BUILD_DIR)/Sorkel_artefacts/$(CONFIG)/VST3/Sorkel.vst3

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

.PHONY: all setup configure build run test bench install uninstall package install-lv2 install-vst3 clean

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

clean:
	rm -rf $(BUILD_DIR)
