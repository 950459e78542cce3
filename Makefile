# `make` installs what is missing, builds every target; `make test` runs every suite.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILDS := win32 native i386 asan fuzz
SUITES := native i386 asan fuzz
BUNDLE := dist/Zentrik.bundle/Contents

# Debian packages the builds and tests need.
PACKAGES := cmake make g++ g++-multilib qemu-user-static googletest g++-mingw-w64-i686 \
            python3 python3-pefile nlohmann-json3-dev libcli11-dev \
            clang libclang-rt-14-dev libbenchmark-dev

.PHONY: all deps build bundle test fuzz bench clean

all: build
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

# The DLL and the bundle come first: the i386 suites run on the bundled file.
build: deps
	@for b in $(BUILDS); do \
	  cmake --preset $$b >/dev/null && cmake --build --preset $$b -j$(JOBS) || exit 1; \
	  if [ $$b = native ]; then $(MAKE) --no-print-directory bundle || exit 1; fi; \
	done
	@printf 'subdirs(%s)\n' "$(SUITES)" > build/CTestTestfile.cmake

bundle:
	@mkdir -p $(BUNDLE)/Windows
	@cp build/win32/Zentrik.4DX $(BUNDLE)/Windows/Zentrik.4DX
	@build/native/zentrik-manifest > $(BUNDLE)/manifest.json
	@echo "Bundle: $(BUNDLE)/Windows/Zentrik.4DX and $(BUNDLE)/manifest.json"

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

# Formatting, parsing and every command, side by side, with the ratios last;
# then the shipped DLL's instructions per call on 32-bit x86, counted under the emulator.
bench: build
	build/native/zentrik-bench
	@echo
	python3 bench/count_instructions.py

clean:
	rm -rf build dist
