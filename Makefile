# Sorkel: `make run` builds and starts the standalone instrument, `make test` builds and runs
# every test. Both first install whatever Debian packages are missing.

BUILD_DIR ?= build
CONFIG    ?= Release
JOBS      ?= $(shell nproc)

STANDALONE = $(BUILD_DIR)/Sorkel_artefacts/$(CONFIG)/Standalone/Sorkel
LV2_BUNDLE = $(BUILD_DIR)/Sorkel_artefacts/$(CONFIG)/LV2/Sorkel.lv2

.PHONY: all setup configure build run test test-sanitize bench install-lv2 clean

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

install-lv2: build
	mkdir -p $(HOME)/.lv2
	rm -rf $(HOME)/.lv2/Sorkel.lv2
	cp -r $(LV2_BUNDLE) $(HOME)/.lv2/

clean:
	rm -rf $(BUILD_DIR)
