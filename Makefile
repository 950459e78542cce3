# `make` installs what is missing, builds every target; `make test` runs every suite.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILDS := native i386

# Debian packages the builds and tests need.
PACKAGES := cmake make g++ g++-multilib qemu-user-static googletest

.PHONY: all deps build test clean

all: build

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

build: deps
	@for b in $(BUILDS); do \
	  cmake --preset $$b >/dev/null && cmake --build --preset $$b -j$(JOBS) || exit 1; \
	done
	@printf 'subdirs(%s)\n' "$(BUILDS)" > build/CTestTestfile.cmake

# One ctest run over every build, so the summary line counts all suites.
test: build
	ctest --test-dir build -j$(JOBS) --output-on-failure

clean:
	rm -rf build dist
