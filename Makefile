# `make` installs what is missing and builds what users need: the plug-in
# bundle and bin/zentrik-host. `make test` also builds the test-only variants
# and runs every suite.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILDS := win32 native i386 asan fuzz
BUNDLE := dist/Zentrik.bundle/Contents

# What `make` builds in each build folder: the DLL and zentrik-host.exe; the native library, the
# manifest printer and the tables as JSON (for the self-test method); each build's command-line
# host (the i386 one runs the DLL).
PRODUCT_win32 := Zentrik zentrik-host
PRODUCT_native := zentrik zentrik-manifest tables zentrik-host
PRODUCT_i386 := zentrik-host
# The sanitizers' folder has no product: `make test` builds only its suites' programs there (its
# tool and tables, compiled under the sanitizers, would run in no suite).
PRODUCT_asan := quick_suites
# What `make bench` adds: the timings, and the program whose instructions are counted.
BENCH_native := zentrik-bench
BENCH_i386 := zentrik-count-driver
# What `make quick` runs: the fast suites, which run the case tables, the host protocol and the
# model on the native library, on the 32-bit objects and on the shipped DLL's bytes; and what it
# builds for them: their programs (quick_suites, tests/CMakeLists.txt), the DLL and the manifest
# printer, for the bundle's plug-in that they load and read.
QUICK_TESTS := ^(native|i386)\.
QUICK_native := quick_suites zentrik-manifest
QUICK_i386 := quick_suites
QUICK_win32 := Zentrik

# Debian packages: what `make` needs for the product and bin/zentrik-host, and
# what `make test`, `make bench`, `make fuzz`, `make prove`, `make release`,
# `make selftest` and `make format` add. `make test` builds and runs everything, the benchmarks, fuzz targets,
# proofs and release checks included, so it needs all.
PACKAGES := cmake make g++ g++-multilib g++-mingw-w64-i686 qemu-user-static nlohmann-json3-dev libcli11-dev python3
PACKAGES_BENCH := libbenchmark-dev python3
PACKAGES_FUZZ := clang libclang-rt-14-dev
PACKAGES_PROVE := python3 python3-z3 python3-capstone python3-pefile
PACKAGES_RELEASE := python3 python3-pefile python3-cryptography osslsigncode python3-markdown-it python3-mdit-py-plugins
PACKAGES_SELFTEST := python3
PACKAGES_FORMAT := clang-format
PACKAGES_TEST := googletest python3 python3-pefile openssl \
                 $(PACKAGES_BENCH) $(PACKAGES_FUZZ) $(PACKAGES_PROVE) $(PACKAGES_RELEASE) $(PACKAGES_SELFTEST) $(PACKAGES_FORMAT)
# Wine, for the suite under a real Windows loader: 32-bit, so from the i386
# architecture, and without its recommended packages (hundreds of megabytes).
PACKAGES_WINE := wine32:i386 wine64

# Installs the packages of $(2) and the i386 ones of $(3) that are missing,
# for $(1) (at once done when one query finds them all installed): one line saying what, apt-get's output in build/logs/deps.log
# (all of it shown when it fails). As another user than root, prints the
# commands to run and stops.
define install
st=$$(dpkg-query -W -f='$${Status}\n' $(2) $(3) 2>/dev/null) && ! echo "$$st" | grep -qvx 'install ok installed' && exit 0; \
missing=; foreign=; \
for p in $(2); do $(call installed,$$p) || missing="$$missing $$p"; done; \
for p in $(3); do $(call installed,$$p) || foreign="$$foreign $$p"; done; \
[ -z "$$missing$$foreign" ] && exit 0; \
steps="apt-get update"; \
[ -z "$$foreign" ] || steps="dpkg --add-architecture i386 && $$steps"; \
[ -z "$$missing" ] || steps="$$steps && apt-get install -y$$missing"; \
[ -z "$$foreign" ] || steps="$$steps && apt-get install -y --no-install-recommends$$foreign"; \
if [ "$$(id -u)" != 0 ]; then \
  echo "Missing Debian packages for $(1). Install them with:"; echo "  sudo sh -c '$$steps'"; exit 1; \
fi; \
mkdir -p build/logs; log=build/logs/deps.log; \
echo "Installing Debian packages for $(1):$$missing$$foreign (output in $$log)"; \
if ! (export DEBIAN_FRONTEND=noninteractive; eval "$${steps//apt-get/apt-get -q -o DPkg::Lock::Timeout=300}") > $$log 2>&1; then \
  cat $$log; echo "make: installing packages failed; apt-get's output is in $$log"; exit 1; \
fi
endef
installed = dpkg-query -W -f='$${Status}\n' $(1) 2>/dev/null | grep -q '^install ok installed$$'

# Runs a step with its output in build/logs/NAME.log: all of it when the step
# fails; only its warnings when it succeeds, less the linker's note that
# googletest's unused network code calls getaddrinfo in static binaries.
quietly = mkdir -p build/logs; log=build/logs/$(1).log; \
  if ! ( $(2) ) > $$log 2>&1; then cat $$log; echo "make: $(1) failed; its output is in $$log"; exit 1; fi; \
  grep -i 'warning' $$log | grep -v "Using 'getaddrinfo' in statically linked" || true

.PHONY: all wine-warm deps deps-test deps-bench deps-fuzz deps-prove deps-release deps-selftest deps-format build bundle release test quick fuzz \
        bench prove prove-broken selftest methods-check format clean

all: build/CMakeCache.txt
	@$(MAKE) --no-print-directory -j$(JOBS) bundle build-i386
	@echo
	@echo "Calls through the shipped DLL (bin/zentrik-host; --list shows every command):"
	@for call in "Add64 9223372036854775807 1" "Divide64 -7 2" "ToText64 0x8000000000000000"; do \
	  printf '  $$ bin/zentrik-host %s\n  %s\n' "$$call" "$$(bin/zentrik-host $$call)"; \
	done

deps:
	@$(call install,the build,$(PACKAGES))
deps-test:
	@$(call install,make test,$(sort $(PACKAGES) $(PACKAGES_TEST)),$(PACKAGES_WINE))
deps-bench:
	@$(call install,make bench,$(sort $(PACKAGES) $(PACKAGES_BENCH)))
deps-fuzz:
	@$(call install,make fuzz,$(sort $(PACKAGES) $(PACKAGES_FUZZ)))
deps-prove:
	@$(call install,make prove,$(sort $(PACKAGES) $(PACKAGES_PROVE)))
deps-release:
	@$(call install,make release,$(sort $(PACKAGES) $(PACKAGES_RELEASE)))
deps-selftest:
	@$(call install,make selftest,$(sort $(PACKAGES) $(PACKAGES_SELFTEST)))
deps-format:
	@$(call install,make format,$(sort $(PACKAGES) $(PACKAGES_FORMAT)))

# One build folder: configured once (CMake reconfigures itself when its files
# change), then its product targets built, or all of them when EVERYTHING, a
# list of builds, names it (one target per folder costs the least when
# nothing or little changed, since each named target checks the folder again).
# WITH names what the configuration must include beyond the product (TESTS,
# BENCH); a folder configured by `make` alone is configured again when a later
# goal needs more, or when CMakeLists.txt changed since (a product target it
# adds is unknown to the old build files); CMake leaves an unchanged cache file
# as it was, so it is touched, or every later make would configure again. A
# folder that another generator than the presets' Ninja made is made afresh.
# Ninja checks a folder in a fraction of the time make takes, which is most of
# a build after a small change; each build runs JOBS jobs.
WITH ?=
targets = $(if $(QUICK),$(QUICK_$(1)),$(PRODUCT_$(1)) $(if $(filter BENCH,$(WITH)),$(BENCH_$(1))))
everything = $(filter $(1),$(EVERYTHING))
configure = cache=build/$(1)/CMakeCache.txt; stale=; \
  grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' $$cache 2>/dev/null || rm -rf $$cache build/$(1)/CMakeFiles; \
  for o in $(WITH); do grep -qx "ZENTRIK_$$o:BOOL=ON" $$cache 2>/dev/null || stale=1; done; \
  if [ ! -f $$cache ]; then cmake --preset $(1) --no-warn-unused-cli -DZENTRIK_TESTS:BOOL=OFF -DZENTRIK_BENCH:BOOL=OFF $(WITH:%=-DZENTRIK_%:BOOL=ON); \
  elif [ -n "$$stale" ] || [ CMakeLists.txt -nt $$cache ]; then \
    cmake --preset $(1) --no-warn-unused-cli $(WITH:%=-DZENTRIK_%:BOOL=ON) && touch $$cache; fi
build-%: deps
	@echo "Building $*$(if $(call everything,$*),, ($(strip $(call targets,$*))))"
	@$(call quietly,$*,$(call configure,$*) && \
	  cmake --build --preset $* -j$(JOBS) $(if $(call everything,$*),,--target $(call targets,$*)))

# The bundle users install: the DLL and its declarations from the command table;
# zentrik-host.exe beside it, and the 4D code generated from the tables in
# dist/4D (the self-test method, in French too; the twenty methods' forms), as
# in the release zip, from tools/fourd (never from tests/). dist/4D is written
# afresh, so that the release, which packs all of it, carries nothing stale.
# The DLL (copied only when it changed) and its declarations into the bundle, for `make` and `make quick`.
plugin_into_bundle = mkdir -p $(BUNDLE)/Windows && \
  { cmp -s build/win32/Zentrik.4DX $(BUNDLE)/Windows/Zentrik.4DX || cp build/win32/Zentrik.4DX $(BUNDLE)/Windows/Zentrik.4DX; } && \
  build/native/zentrik-manifest > $(BUNDLE)/manifest.json.new && mv $(BUNDLE)/manifest.json.new $(BUNDLE)/manifest.json
bundle: build-win32 build-native
	@$(plugin_into_bundle)
	@rm -rf dist/4D && mkdir dist/4D
	@cp build/win32/zentrik-host.exe dist/zentrik-host.exe
	@/usr/bin/python3 tools/fourd/selftest_method.py build/native/zentrik-tables.json dist/4D/selftest-method.txt
	@/usr/bin/python3 tools/fourd/methods_forms.py dist/4D/methods
	@/usr/bin/python3 tools/fourd/french.py translate build/native/zentrik-tables.json dist/4D/selftest-method.txt \
	  dist/4D/selftest-method-fr.txt
	@echo "Bundle: $(BUNDLE)/Windows/Zentrik.4DX and $(BUNDLE)/manifest.json; beside it dist/zentrik-host.exe and dist/4D"

# The release zip and its checksums, named with the DLL's own file version,
# packed from the checkout as it stands (its pages also as HTML); signed when
# SIGN_CERT and SIGN_KEY name a certificate and its key.
release: deps-release bundle
	@/usr/bin/python3 tools/release.py --bundle dist/Zentrik.bundle --out dist \
	  --sign-cert "$(SIGN_CERT)" --sign-key "$(SIGN_KEY)"

# Every build with every target, the test-only variants included.
build: deps-test build/CMakeCache.txt
	@$(MAKE) --no-print-directory -j$(JOBS) EVERYTHING="$(filter-out asan,$(BUILDS))" WITH="TESTS BENCH" bundle $(patsubst %,build-%,$(filter-out win32 native,$(BUILDS)))

# One ctest run over every build, so the summary line counts all suites: build/
# is a small CMake project of its own (cmake/suites) whose tests are every
# build's, and which says what to run when a build's suites are missing.
build/CMakeCache.txt: cmake/suites/CMakeLists.txt | deps
	@$(call quietly,suites,cmake -S cmake/suites -B build)

# Wine's own processes are started in the background first (tests/wine/warm_wine.sh), so that
# their slow start under qemu is spent while the builds run, not by the Wine suites.
test: wine-warm build
	ctest --test-dir build -j$(JOBS) --output-on-failure

wine-warm:
	@mkdir -p build/logs; tests/wine/warm_wine.sh --state build/wine \
	  --mend build/i386/tests/wine/libzentrik_qemu_mend.so </dev/null >build/logs/wine-warm.log 2>&1 &

# The first verdict after a change to a case table or a source file, in
# seconds: the fast suites' programs and the shipped DLL rebuilt, the DLL and
# its declarations put in the bundle, and only those suites run (QUICK_TESTS);
# `make` and `make test` write the rest of dist/ and run the rest. The first
# time, everything is built as `make build` does (the suites read fixtures of
# the win32 folder's tests).
quick: deps-test
	@[ -f build/win32/importing_fixture.dll ] || $(MAKE) --no-print-directory build
	@$(MAKE) --no-print-directory -j$(JOBS) WITH=TESTS QUICK=1 build-win32 build-native build-i386
	@$(plugin_into_bundle)
	@ctest --test-dir build -R '$(QUICK_TESTS)' -j$(JOBS) --output-on-failure

# Each fuzz target for FUZZ_SECONDS (default 60) with each way the stand-in
# host writes text: cut at 255 characters, and whole (up to 4,095 characters).
# New inputs are kept under build/fuzz/corpus, a folder per target and way.
FUZZ_SECONDS ?= 60
fuzz: deps-fuzz
	@$(MAKE) --no-print-directory -j$(JOBS) EVERYTHING=fuzz build-fuzz
	@for t in from_text operate entry; do for mode in cut whole; do \
	  echo "== $$t, text $$mode: $(FUZZ_SECONDS) s"; \
	  (cd build/fuzz/fuzz && ZENTRIK_FUZZ_TEXT=$$mode ./$${t}_fuzzer -max_total_time=$(FUZZ_SECONDS) -max_len=4111 \
	     -print_final_stats=1 ../corpus/$$t.$$mode ../../../tests/fuzz/corpus/$$t > $$t.$$mode.log 2>&1); status=$$?; \
	  grep -E '^stand-in host|^stat::(number_of_executed_units|new_units_added)|ERROR|SUMMARY|^Done' build/fuzz/fuzz/$$t.$$mode.log; \
	  [ $$status = 0 ] || { echo "$$t ($$mode text) found a fault: build/fuzz/fuzz/$$t.$$mode.log"; exit 1; }; \
	done; done

# Every proof the symbolic checker gives on the shipped DLL's machine code, one
# line per command (paths, verdict, seconds); `make test` runs the fast ones.
# Each command is proven in a process of its own, JOBS at once; every solver
# question is bounded by z3's deterministic resource count, so the verdicts do
# not depend on the machine's load. FromText64 is proven for texts of up to
# PROVE_TEXT_LENGTH characters. `make prove-broken` checks that division
# helpers broken on purpose fail with a counterexample.
PROVE_TEXT_LENGTH ?= 4
prove: deps-prove bundle
	/usr/bin/python3 tests/symbolic/prove_dll.py $(BUNDLE)/Windows/Zentrik.4DX --group all \
	  --jobs $(JOBS) --text-length $(PROVE_TEXT_LENGTH)

prove-broken: deps-prove bundle
	PROVE_JOBS=$(JOBS) /usr/bin/python3 tests/symbolic/shipped_proof_test.py --broken-division $(BUNDLE)/Windows/Zentrik.4DX

# The self-test method shipped for 4D (dist/4D/selftest-method.txt), run in the
# 4D runner against PLUGIN (default: the shipped DLL): prints its ALERT and
# fails unless every check passed.
PLUGIN ?= $(BUNDLE)/Windows/Zentrik.4DX
selftest: deps-selftest
	@$(MAKE) --no-print-directory -j$(JOBS) bundle build-i386
	@/usr/bin/python3 tests/fourd/selftest.py --plugin "$(PLUGIN)"
	@/usr/bin/python3 tests/fourd/selftest.py --french --plugin "$(PLUGIN)" dist/4D/selftest-method-fr.txt

# The twenty commands as 4D methods (methods/), run in the 4D runner against the
# shipped DLL: every case of the case table and, per command, every edge
# pattern and SAMPLES random inputs (make test runs 40 with a fixed seed),
# drawn with SEED (default: a new one, printed), under every answer to the
# runner's open points (text beyond ASCII left out in ASCII compatibility mode)
# and each compiled setting that leaves a value open (locals not initialised,
# element zero undefined, a text repeated 0 times refused).
SAMPLES ?= 2000
SEED ?=
methods-check: deps-selftest
	@$(MAKE) --no-print-directory -j$(JOBS) bundle build-i386
	@/usr/bin/python3 tests/fourd/methods.py check --samples $(SAMPLES) $(if $(SEED),--seed $(SEED)) --every-variant

# Formatting, parsing and every command, side by side, with the ratios last;
# then the shipped DLL's instructions per call on 32-bit x86, counted under the emulator.
bench: deps-bench
	@$(MAKE) --no-print-directory -j$(JOBS) WITH=BENCH bundle build-i386
	build/native/zentrik-bench
	@echo
	python3 tests/bench/count_instructions.py

# The C++ sources rewritten in the layout .clang-format gives (cmake/suites/format.cmake);
# make test's style.clang_format entry fails while one is not.
format: deps-format
	@cmake -DROOT=$(CURDIR) -DFIX=ON -P cmake/suites/format.cmake

clean:
	rm -rf build dist
