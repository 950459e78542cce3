#!/bin/bash
# Starts Wine's own processes (the server, services, devices) for the prefix
# that the Wine suites share, so that they are running by the time the suites
# start: under qemu they take 8 s and more to start, which `make test` spends
# while it builds instead (the server then waits WARM_SECONDS for the suites).
#
#   warm_wine.sh --state DIR --mend LIB
#
# DIR and LIB as for run_wine_suite.sh. Does nothing, successfully, before the
# first run has made the loader and the prefix (wine.tool_prefix makes them)
# or while a run's setup holds them; never fails a build.
set -uo pipefail
state= mend=
while [ $# -gt 0 ]; do
  case "$1" in
    --state) state=$2; shift 2 ;;
    --mend) mend=$2; shift 2 ;;
    *) echo "usage: $0 --state DIR --mend LIB" >&2; exit 64 ;;
  esac
done
[ -f "$mend" ] && [ -f "$state/prefix/system.reg" ] || exit 0
mend=$(realpath "$mend") state=$(realpath "$state")
source "$(dirname "$(readlink -f "$0")")/wine_common.sh"
loader_ready || exit 0  # made again by the first suite, under its lock
exec 8>"$state/setup.lock" 9>"$state/users.lock"
flock -x -n 8 || exit 0
prepare_loader
flock -s 9
keep_server_warm
exec 8>&-
# Any program starts them; Wine's own command interpreter needs nothing built.
WINEDEBUG=-all timeout 120 "$WINELOADER" cmd /c exit 0 </dev/null >/dev/null 2>&1 9>&-
