#!/bin/bash
# Runs a Windows console program (zentrik-host.exe) under Wine as if it were
# a command of its own: its arguments, standard input and exit status pass
# through, and its output too, with Windows' CR LF line ends made LF.
#
#   wine_tool.sh --state DIR --mend LIB [--ready] PROGRAM [ARGUMENT...]
#
# DIR and LIB as for run_wine_suite.sh, whose prefix it shares. Exit status:
# the program's; 77 when Wine is not installed (it says how to install it);
# 125 when Wine itself could not start. With --ready, it stops once Wine's
# prefix and server are ready, before the program would start: 0, or 77,
# what a suite asks first without paying for a program's start.
set -uo pipefail

usage() { echo "usage: $0 --state DIR --mend LIB [--ready] PROGRAM [ARGUMENT...]" >&2; exit 64; }
state= mend= ready=
while [ $# -gt 0 ]; do
  case "$1" in
    --state) state=$2; shift 2 ;;
    --mend) mend=$2; shift 2 ;;
    --ready) ready=1; shift ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] && [ -n "$state" ] && [ -n "$mend" ] || usage
[ -f "$mend" ] || { echo "no mending library at $mend: build the i386 preset first" >&2; exit 64; }
# A test run makes hundreds of calls, and every process started costs tens of
# milliseconds on a loaded machine: what a call does outside Wine takes as few
# as it can (one realpath for every path, the locks, the filter).
mapfile -t paths < <(realpath -m -- "$mend" "$1" "$state" "${BASH_SOURCE[0]}")
mend=${paths[0]} program=${paths[1]} state=${paths[2]}
shift

source "${paths[3]%/*}/wine_common.sh"

[ -d "$state/logs" ] || mkdir -p "$state/logs"
logs="$state/logs/tool.$$"  # made only when the prefix is, kept when that fails

wine_failed() {  # step, exit status, logs
  local step=$1 status=$2
  shift 2
  { echo "WINE FAILED TO START: step '$step' ended with exit $status. It said:"
    cat "$@" | grep . | tail -n 20 | sed 's/^/  | /'; } >&2
  exit 125
}

exec 8>"$state/setup.lock" 9>"$state/users.lock"
flock -x 8
require_wine >&2
prepare_loader
flock -s 9
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$logs"
  create_prefix >"$logs/setup.log"  # its progress is no output of the program's
  rm -rf "$logs"
fi
keep_server_warm
exec 8>&-  # the setup lock, released
[ -z "$ready" ] || exit 0

# Nothing of Wine's own on standard error: what the program says is all there is.
export WINEDEBUG=-all
# Wine turns the arguments into the program's UTF-16 command line in the
# locale's character set: UTF-8, as the callers write them, whatever the caller's locale.
export LC_ALL=C.UTF-8
# Standard error into a file, not a pipe: the Wine processes this call may
# start (services, devices) keep the standard error they were given open for
# as long as they run, and a pipe's reader would wait for them.
errors="$state/logs/tool.$$.stderr"
"$WINELOADER" "$program" "$@" 2>"$errors" 9>&- | sed -u 's/\r$//'
status=${PIPESTATUS[0]}
[ -s "$errors" ] && sed 's/\r$//' "$errors" >&2
rm -f "$errors"
exit "$status"
