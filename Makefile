# Sorkel: `make run` builds and starts the standalone instrument, `make test` builds and runs
# every test. Both first install whatever Debian packages are missing.

BUILD_DIR ?= build
CONFIG    ?= Release
JOBS      ?= $(shell nproc)

STANDALONE = $(BUILD_DIR)/Sorkel_artefacts/$(CONFIG)/Standalone/Sorkel
LV2_BUNDLE = $(BUILD_DIR)/Sorkel_artefacts/$(CONFIG)/LV2/Sorkel.lv2

.PHONY: all setup configure build run test bench install-lv2 clean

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

install-lv2: build
	mkdir -p $(HOME)/.lv2
	rm -rf $(HOME)/.lv2/Sorkel.lv2
	cp -r $(LV2_BUNDLE) $(HOME)/.lv2/

clean:
	rm -rf $(BUILD_DIR)
