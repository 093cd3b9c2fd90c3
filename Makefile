# Set-up and test entry points; see README.md.
BUILD      ?= build
BUILD_ASAN ?= build-asan
BUILD_TSAN ?= build-tsan
BUILD_BENCH ?= build-bench
BUILD_FUZZ ?= build-fuzz
# Seconds each fuzz target runs, and how many run at once.
FUZZ_SECONDS ?= 60
FUZZ_PARALLEL ?= 4
FUZZ_CXX   ?= clang++-14
FUZZ_CC    ?= clang-14
JOBS       ?= $(shell nproc)
# Where make install puts the program and its data (plug-ins: see README.md).
PREFIX     ?= $(HOME)/.local
CMAKE_GEN  := -G Ninja

.PHONY: deps test test-asan test-tsan bench fuzz run install uninstall clean content skin-copy skin-images

deps:
	./scripts/install-deps.sh

test: deps
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

test-asan: deps
	cmake -S . -B $(BUILD_ASAN) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON
	cmake --build $(BUILD_ASAN) -j $(JOBS)
	cd $(BUILD_ASAN) && ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$(CURDIR)/testsupport/lsan.supp UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS) --timeout 900

# Suppressions, each with its reason, live in testsupport/tsan.supp (and lsan.supp for test-asan).
test-tsan: deps
	cmake -S . -B $(BUILD_TSAN) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_TSAN=ON
	cmake --build $(BUILD_TSAN) -j $(JOBS)
	cd $(BUILD_TSAN) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/testsupport/tsan.supp" \
		ctest --output-on-failure -j $(JOBS) --timeout 900

bench: deps
	cmake -S . -B $(BUILD_BENCH) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DVELMORA_BENCH=ON
	cmake --build $(BUILD_BENCH) -j $(JOBS)
	@for b in $(BUILD_BENCH)/bench/bench_*; do [ -x "$$b" ] && "$$b" || exit 1; done

# libFuzzer targets (clang, ASan and UBSan) over a seed corpus made from our own files and the
# outside tools' files; before them the VST2 event block runs under the same sanitizers. A
# finding fails. Not part of CI.
fuzz:
	./scripts/install-deps.sh clang-14 libclang-rt-14-dev
	cmake -S . -B $(BUILD_FUZZ) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_FUZZ=ON \
		-DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DCMAKE_C_COMPILER=$(FUZZ_CC)
	cmake --build $(BUILD_FUZZ) -j $(JOBS) --target fuzz_targets fuzz_seeds fuzz_checks
	./tools/fuzz/run-fuzz.sh $(BUILD_FUZZ) $(FUZZ_SECONDS) $(FUZZ_PARALLEL)

run: deps
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)
	@if [ -x $(BUILD)/hosts/standalone/velmora3 ]; then $(BUILD)/hosts/standalone/velmora3; \
	else echo "The standalone program is not built yet."; fi

# Builds the deliverables and installs them, stripped, under PREFIX (the plug-ins in ~/.vst3 and
# ~/.vst for the default prefix, else in PREFIX/lib/vst3 and PREFIX/lib/vst).
install:
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS) --target velmora3 Velmora3 Velmora3Free velmora3_vst3 velmora3free_vst3
	cmake --install $(BUILD) --prefix "$(PREFIX)"

# Removes exactly what make install put under PREFIX (and the plug-ins it put elsewhere).
uninstall:
	cmake -DPREFIX="$(PREFIX)" -P cmake/Uninstall.cmake

# Rebuilds the factory content in data/ from the descriptions under tools/content: first the
# waves and samples (when their builder is part of the tree), then the presets, which use them.
# A second run writes the same bytes.
content:
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	@if [ -f tools/content/waves/CMakeLists.txt ]; then \
		cmake --build $(BUILD) -j $(JOBS) --target velmora_content_waves && \
		$(BUILD)/tools/content/waves/velmora_content_waves data --manifest tools/content/waves/MANIFEST.md || exit 1; \
	fi
	cmake --build $(BUILD) -j $(JOBS) --target velmora_content_presets
	$(BUILD)/tools/content/presets/velmora_content_presets tools/content/presets/descriptions data

# The second installed skin shares the first one's layout and styles: its interface.xml is the
# default skin's with only the first line (the skin's name) changed.
SKINS_DIR := data/Resources/Skins
SKIN_DEFAULT := VL3 Default
SKIN_BLUE := VL 3.5 Tranquil Blue
skin-copy:
	@mkdir -p "$(SKINS_DIR)/$(SKIN_BLUE)"
	@{ echo '<vstgui-ui-description version="1" name="$(SKIN_BLUE)" application="Velmora3" scaleFactor="100" chunkVersion="71">'; \
	  tail -n +2 "$(SKINS_DIR)/$(SKIN_DEFAULT)/interface.xml"; } > "$(SKINS_DIR)/$(SKIN_BLUE)/interface.xml.tmp"
	@mv "$(SKINS_DIR)/$(SKIN_BLUE)/interface.xml.tmp" "$(SKINS_DIR)/$(SKIN_BLUE)/interface.xml"
	@cp "$(SKINS_DIR)/$(SKIN_DEFAULT)/styles.xml" "$(SKINS_DIR)/$(SKIN_BLUE)/styles.xml"
	@echo "Wrote $(SKINS_DIR)/$(SKIN_BLUE)/interface.xml and styles.xml"

# Draws every image of both installed skins from their colors.xml, at 100 % and 200 %, and
# writes their images.xml.
skin-images:
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS) --target velmora_skinimages
	$(BUILD)/tools/skinimages/velmora_skinimages $(SKINS_DIR)

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_TSAN) $(BUILD_BENCH) $(BUILD_FUZZ)
