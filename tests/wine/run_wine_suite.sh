#!/usr/bin/env bash
# Runs the Windows test program under Wine, itself run by qemu-i386-static.
#
#   run_wine_suite.sh --state DIR --mend LIB [--keep-logs] [--expect-fault TEXT | --expect-start-failure] PROGRAM PLUGIN
#
# DIR keeps the loader directory and the Wine prefix between runs (the first
# run creates the prefix, later runs take seconds). LIB is the library that
# mends qemu for Wine (qemu_mend.c). `make test` installs Wine; without it this
# says what is missing, with the commands that install it, and exits 77 (skipped).
# A run's logs (DIR/logs/run.*) are removed when it passes, unless --keep-logs.
#
# Exit codes: 0 passed; 1 the plug-in (or the test program) failed; 2 Wine
# itself could not start, with the step and Wine's own words; 77 skipped.
# With --expect-fault, 0 means the suite failed and named TEXT; with
# --expect-start-failure, 0 means Wine's failure to start was reported as such.
set -uo pipefail

usage() { echo "usage: $0 --state DIR --mend LIB [--keep-logs] [--expect-fault TEXT | --expect-start-failure] PROGRAM PLUGIN" >&2; exit 64; }
state= mend= expect=passed fault= keep_logs=
while [ $# -gt 2 ]; do
  case "$1" in
    --state) state=$2; shift 2 ;;
    --mend) mend=$2; shift 2 ;;
    --keep-logs) keep_logs=1; shift ;;
    --expect-fault) expect=fault fault=$2; shift 2 ;;
    --expect-start-failure) expect=start-failure; shift ;;
    *) usage ;;
  esac
done
[ $# -eq 2 ] && [ -n "$state" ] && [ -n "$mend" ] || usage
[ -f "$mend" ] || { echo "no mending library at $mend: build the i386 preset first" >&2; exit 64; }
mend=$(realpath "$mend") program=$(realpath "$1") plugin=$(realpath "$2")

source "$(dirname "$(readlink -f "$0")")/wine_common.sh"

mkdir -p "$state/logs"
state=$(realpath "$state")
# This run's own logs: kept when it fails, for the paths printed then.
logs=$(mktemp -d "$state/logs/run.XXXXXX")
log="$logs/suite.log"

wine_failed() {  # step, exit status, logs
  local step=$1 status=$2
  shift 2
  echo "WINE FAILED TO START: step '$step' ended with exit $status before the test program ran. It said:"
  cat "$@" | grep . | tail -n 20 | sed 's/^/  | /' || echo "  (nothing)"
  [ "$expect" = passed ] && echo "(full logs: $*)"
  judge $WINE_FAILED
}

# Every runner uses the prefix under a shared lock. After a run that passed,
# Wine's processes end on their own once the server has been idle a while
# (keep_server_warm), so that the next run finds them warm; after one that
# failed, the last runner out stops them, in case one of them hangs. A Wine
# process that crashed is named whatever the outcome (none should: qemu_mend.c
# gives each thread its own thread blocks), and the logs are kept then.
finish() {
  local status=$1
  if [ "$status" != 0 ] && [ "${WINEPREFIX:-}" = "$state/prefix" ] && flock -x -n 9; then stop_wine; fi
  if grep -qs '^qemu: uncaught target signal' "$logs"/*.log; then
    echo "A Wine process crashed under emulation (logs kept in $logs):"
    grep -s '^qemu: uncaught target signal' "$logs"/*.log | sed 's/^/  | /'
  elif [ "$status" = 0 ] && [ -z "$keep_logs" ]; then
    rm -rf "$logs"
  fi
  exit "$status"
}

judge() {  # the outcome against what this run expects
  local outcome=$1
  case "$expect" in
    passed) finish "$outcome" ;;
    fault)
      if [ "$outcome" = $PLUGIN_FAILED ] && grep -qF -- "$fault" "$log"; then
        echo "As it should, the suite failed and named the fault: $fault"
        finish 0
      fi
      [ "$outcome" = $WINE_FAILED ] && finish $WINE_FAILED
      echo "The suite should have failed naming '$fault' (outcome: exit $outcome)."
      finish 1 ;;
    start-failure)
      [ "$outcome" = $WINE_FAILED ] && { echo "As it should, this was reported as Wine failing to start."; finish 0; }
      echo "Wine's failure to start should have been reported as such (outcome: exit $outcome)."
      finish 1 ;;
  esac
}

exec 8>"$state/setup.lock" 9>"$state/users.lock"
flock -x 8
require_wine
prepare_loader
flock -s 9
create_prefix
keep_server_warm
flock -u 8

windows_path="Z:${plugin//\//\\}"
# The locks stay with this script: a Wine process that outlives it must not hold them.
timeout 300 "$WINELOADER" "$program" "$windows_path" >"$log" 2>"$logs/wine-stderr.log" 8>&- 9>&-
status=$?
sed -i 's/\r$//' "$log"  # the program's text-mode output ends its lines in CR LF
if ! grep -q '^zentrik wine suite: started' "$log"; then
  wine_failed "run $(basename "$program") under Wine" "$status" "$log" "$logs/wine-stderr.log"
fi
cat "$log"
if ! grep -qE '^[0-9]+ passed, [0-9]+ failed$' "$log"; then
  echo "PLUG-IN FAILED: the test program stopped without its summary (exit $status). Wine said:"
  tail -n 20 "$logs/wine-stderr.log" | sed 's/^/  | /'
  judge $PLUGIN_FAILED
fi
if [ $status != 0 ] || ! grep -qE '^[0-9]+ passed, 0 failed$' "$log"; then
  echo "PLUG-IN FAILED: $(grep -c '^FAIL' "$log") check(s) failed under Wine (exit $status); see the FAIL lines above."
  judge $PLUGIN_FAILED
fi
judge 0
