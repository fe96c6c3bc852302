# Sorkel: `make run` builds and starts the standalone instrument, `make test` builds and runs
# every test. Both first install whatever Debian packages are missing. `make format-check`
# reports code that differs from .clang-format (`make format` rewrites it), `make tidy` runs
# the .clang-tidy checks on the DSP code.

BUILD_DIR ?= build
CONFIG    ?= Release
JOBS      ?= $(shell nproc)

STANDALONE = $(BUILD_DIR)/Sorkel_artefacts/$(CONFIG)/Standalone/Sorkel
LV2_BUNDLE = $(BUILD_DIR)/Sorkel_artefacts/$(CONFIG)/LV2/Sorkel.lv2

# The project's own C++ (tracked files only, so build output and fetched code never count).
CXX_SOURCES = $(shell git ls-files '*.cpp' '*.h')
DSP_SOURCES = $(shell git ls-files 'dsp/*.cpp' 'engine/*.cpp' 'fx/*.cpp' | grep -v '^engine/Parameters.cpp$$')

.PHONY: all setup configure build run test bench install-lv2 clean test-hosts format format-check tidy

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

bench: build
	$(BUILD_DIR)/bench/sorkel_bench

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
