# `make` installs what is missing and builds what users need: the plug-in
# bundle and bin/zentrik-host. `make test` also builds the test-only variants
# and runs every suite.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILDS := win32 native i386 asan fuzz
SUITES := native i386 asan fuzz
BUNDLE := dist/Zentrik.bundle/Contents

# What `make` builds in each build folder: the DLL; the native library and
# the manifest printer; each build's command-line host (the i386 one runs the DLL).
PRODUCT_win32 := Zentrik
PRODUCT_native := zentrik zentrik-manifest zentrik-host
PRODUCT_i386 := zentrik-host

# Debian packages the builds and tests need.
PACKAGES := cmake make g++ g++-multilib qemu-user-static googletest g++-mingw-w64-i686 \
            python3 python3-pefile python3-z3 python3-capstone nlohmann-json3-dev \
            clang libclang-rt-14-dev libbenchmark-dev

# Runs a step with its output in build/logs/NAME.log: all of it when the step
# fails; only its warnings when it succeeds, less the linker's note that
# googletest's unused network code calls getaddrinfo in static binaries.
quietly = mkdir -p build/logs; log=build/logs/$(1).log; \
  if ! ( $(2) ) > $$log 2>&1; then cat $$log; echo "make: $(1) failed; its output is in $$log"; exit 1; fi; \
  grep -i 'warning' $$log | grep -v "Using 'getaddrinfo' in statically linked" || true

.PHONY: all deps build bundle test fuzz bench prove clean

all:
	@$(MAKE) --no-print-directory -j$(JOBS) bundle build-i386
	@echo
	@echo "Calls through the shipped DLL (bin/zentrik-host; --list shows every command):"
	@for call in "Add64 9223372036854775807 1" "Divide64 -7 2" "ToText64 0x8000000000000000"; do \
	  printf '  $$ bin/zentrik-host %s\n  %s\n' "$$call" "$$(bin/zentrik-host $$call)"; \
	done

deps:
	@missing=$$(for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed$$' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Installing:" $$missing; \
	    apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q $$missing; \
	  else \
	    echo "Missing Debian packages. Install them with:"; \
	    echo "  sudo apt-get update && sudo apt-get install -y" $$missing; \
	    exit 1; \
	  fi; \
	fi

# One build folder: configured once (CMake reconfigures itself when its files
# change), then its product targets built, or all of them with EVERYTHING=1.
# The recipe is marked recursive so that CMake's make shares this make's jobs.
build-%: deps
	@echo "Building $*$(if $(EVERYTHING),, ($(PRODUCT_$*)))"
	+@$(call quietly,$*,([ -f build/$*/CMakeCache.txt ] || cmake --preset $*) && \
	  cmake --build --preset $* $(if $(EVERYTHING),,--target $(PRODUCT_$*)))

# The bundle users install: the DLL and its declarations from the command table.
bundle: build-win32 build-native
	@mkdir -p $(BUNDLE)/Windows
	@cp build/win32/Zentrik.4DX $(BUNDLE)/Windows/Zentrik.4DX
	@build/native/zentrik-manifest > $(BUNDLE)/manifest.json.new && mv $(BUNDLE)/manifest.json.new $(BUNDLE)/manifest.json
	@echo "Bundle: $(BUNDLE)/Windows/Zentrik.4DX and $(BUNDLE)/manifest.json"

# Every build with every target, the test-only variants included.
build:
	@$(MAKE) --no-print-directory -j$(JOBS) EVERYTHING=1 bundle $(patsubst %,build-%,$(filter-out win32 native,$(BUILDS)))
	@printf 'subdirs(%s)\n' "$(SUITES)" > build/CTestTestfile.cmake

# One ctest run over every build, so the summary line counts all suites.
test: build
	ctest --test-dir build -j$(JOBS) --output-on-failure

# Each fuzz target for FUZZ_SECONDS (default 60), new inputs kept under build/fuzz/corpus.
FUZZ_SECONDS ?= 60
fuzz: build
	@for t in from_text operate entry; do \
	  echo "== $$t: $(FUZZ_SECONDS) s"; \
	  (cd build/fuzz/fuzz && ./$${t}_fuzzer -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	     ../corpus/$$t ../../../fuzz/corpus/$$t > $${t}.log 2>&1); status=$$?; \
	  grep -E '^stat::(number_of_executed_units|new_units_added)|ERROR|SUMMARY|^Done' build/fuzz/fuzz/$${t}.log; \
	  [ $$status = 0 ] || { echo "$$t found a fault: build/fuzz/fuzz/$${t}.log"; exit 1; }; \
	done

# Every proof the symbolic checker gives on the shipped DLL's machine code, one
# line per command (paths, verdict, seconds); `make test` runs the fast ones.
# A solver question left open after PROVE_TIMEOUT seconds leaves its command
# undecided; FromText64 is proven for texts of up to PROVE_TEXT_LENGTH characters.
PROVE_TIMEOUT ?= 10
PROVE_TEXT_LENGTH ?= 4
prove: bundle
	/usr/bin/python3 tests/symbolic/prove_dll.py $(BUNDLE)/Windows/Zentrik.4DX --group all \
	  --timeout $(PROVE_TIMEOUT) --text-length $(PROVE_TEXT_LENGTH)

# Formatting, parsing and every command, side by side, with the ratios last;
# then the shipped DLL's instructions per call on 32-bit x86, counted under the emulator.
bench: build
	build/native/zentrik-bench
	@echo
	python3 bench/count_instructions.py

clean:
	rm -rf build dist
