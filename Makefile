# Front door of the project. `make demo` and `make test` work on a fresh
# Debian 12 machine as the only command typed.
BUILD      ?= build
BUILD_TSAN ?= build-tsan
BUILD_ASAN ?= build-asan
BUILD_FUZZ ?= build-fuzz
FUZZ_SECONDS ?= 60
# Sizes (megapixels) and effects of the whole-process rows of `make bench`;
# empty SCALE_EFFECTS means every effect.
SCALE_SIZES ?= 1 12 48
SCALE_EFFECTS ?=
CMAKE_ARGS ?=
PREFIX     ?= /usr/local

.PHONY: all deps build python test test-tsan test-cluster test-asan bench demo fuzz run screenshots install package clean

all: build

deps:
	@scripts/install-deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD)

# The lumaquill Python module: $(BUILD)/python/lumaquill*.so (PYTHONPATH=$(BUILD)/python).
python: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) --target lumaquill_python

test: build
	cd $(BUILD) && ctest --output-on-failure -j2 --timeout 600

# The programs, manual pages, completion and desktop files under PREFIX
# (DESTDIR=... stages them elsewhere, as packagers do).
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# A Debian package of the same files under /usr: $(BUILD)/lumaquill_*.deb.
package: build
	cd $(BUILD) && cpack -G DEB

# The README's Slurm job array on a one-node cluster brought up on 127.0.0.1
# for the run and shut down after it.
test-cluster: build
	@scripts/install-deps.sh cluster
	scripts/test-cluster.sh $(BUILD)

# The driver and the banded effects under ThreadSanitizer.
test-tsan: deps
	cmake -S . -B $(BUILD_TSAN) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLQ_SANITIZE=thread \
	  -DLQ_BUILD_STUDIO=OFF -DLQ_BUILD_BENCH=OFF
	cmake --build $(BUILD_TSAN)
	cd $(BUILD_TSAN) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp" \
	  ctest --output-on-failure -j2 --timeout 1200 -L 'engine|effects'

# The engine, the effects and the command line under AddressSanitizer and
# UndefinedBehaviorSanitizer: any report fails the test that caused it.
ASAN_TARGETS = lumaquill-cli lq_tests_engine lq_tests_effects lq_tests_cli
test-asan: deps
	cmake -S . -B $(BUILD_ASAN) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLQ_SANITIZE=address,undefined \
	  -DLQ_BUILD_STUDIO=OFF -DLQ_BUILD_BENCH=OFF
	cmake --build $(BUILD_ASAN) --target $(ASAN_TARGETS)
	cd $(BUILD_ASAN) && ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1" \
	  LSAN_OPTIONS="suppressions=$(CURDIR)/tests/lsan.supp" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
	  ctest --output-on-failure -j2 --timeout 1800 -L 'engine|effects|cli'

bench: deps
	@scripts/install-deps.sh bench
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DLQ_BENCH_PEERS=ON $(CMAKE_ARGS)
	cmake --build $(BUILD)
	$(BUILD)/bench/lq_bench --benchmark_counters_tabular=true $(BENCH_ARGS)
	bench/peers.sh $(BUILD)
	bench/scale.sh $(BUILD) "$(SCALE_SIZES)" "$(SCALE_EFFECTS)"

# The script parser, the preset reader and the picture decoders under
# libFuzzer (clang, ASan, UBSan), FUZZ_SECONDS each. The decoders start from
# small generated files of every format and the crafted ones beside them.
# Findings are written to $(BUILD_FUZZ)/findings.
FUZZ_TARGETS = script presets decode
fuzz: deps
	@scripts/install-deps.sh fuzz
	cmake -S . -B $(BUILD_FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DLQ_FUZZ=ON \
	  -DLQ_BUILD_TESTS=OFF -DLQ_BUILD_BENCH=OFF -DLQ_BUILD_STUDIO=OFF
	cmake --build $(BUILD_FUZZ) --target $(addprefix lq_fuzz_,$(FUZZ_TARGETS)) lq_hostile_corpus_writer
	ASAN_OPTIONS=detect_leaks=0 $(BUILD_FUZZ)/tests/hostile/lq_hostile_corpus --seeds $(BUILD_FUZZ)/seeds/decode
	@for t in $(FUZZ_TARGETS); do \
	  seeds=tests/fuzz/seeds/$$t; [ -d $$seeds ] || seeds=$(BUILD_FUZZ)/seeds/$$t; \
	  mkdir -p $(BUILD_FUZZ)/corpus/$$t $(BUILD_FUZZ)/findings && \
	  echo "== fuzzing $$t for $(FUZZ_SECONDS) s" && \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/fuzz/lsan.supp \
	  $(BUILD_FUZZ)/tests/fuzz/lq_fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -timeout=30 -print_final_stats=1 \
	    -artifact_prefix=$(BUILD_FUZZ)/findings/$$t- $(BUILD_FUZZ)/corpus/$$t $$seeds || exit 1; \
	done

demo: build
	$(BUILD)/cli/lumaquill-cli demo --out-dir out/demo

# The studio on the built-in photograph.
run: build
	$(BUILD)/ui/main/lumaquill --default-image

# PNGs of the studio's window under a virtual display, into out/screenshots/.
screenshots: build
	rm -rf out/screenshots
	xvfb-run -a -s "-screen 0 1600x1000x24" $(BUILD)/ui/main/lumaquill-screenshots out/screenshots

clean:
	rm -rf $(BUILD) $(BUILD_TSAN) $(BUILD_ASAN) $(BUILD_FUZZ) out
