# What the Wine runners share (sourced by run_wine_suite.sh and wine_tool.sh):
# the check that Wine is installed, the loader directory that runs Wine under
# qemu, the prefix, and stopping this state folder's Wine processes. The
# sourcing script sets state (the state folder), mend (the mending library)
# and logs (this run's log folder), and defines wine_failed STEP STATUS LOG...
readonly PACKAGES="wine32:i386 wine64"
readonly WINESERVER_BIN=/usr/lib/wine/wineserver64
readonly WINE_I386=/usr/lib/wine/wine
readonly SKIPPED=77 PLUGIN_FAILED=1 WINE_FAILED=2

require_wine() {
  local missing= p
  loader_ready && { LOADER_READY=1; return 0; }
  dpkg --print-foreign-architectures 2>/dev/null | grep -qx i386 || missing="the i386 architecture"
  for p in $PACKAGES; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing="$missing${missing:+, }$p"
  done
  [ -z "$missing" ] && return 0
  echo "SKIPPED: Wine is not installed (missing: $missing). \`make test\` installs it as root; by hand:"
  echo "  sudo sh -c 'dpkg --add-architecture i386 && apt-get update && apt-get install -y --no-install-recommends $PACKAGES'"
  rm -rf "$logs"
  exit $SKIPPED
}

# Wine finds its libraries and data relative to its own executable, which
# under qemu is the file qemu was given: a copy in a directory of our own,
# with the library and data folders linked beside it. Its child processes are
# started through WINELOADER, the wrapper, which puts them under qemu too.
prepare_loader() {
  local dir="$state/loader/lib/wine"
  WINE_COPY="$dir/wine.i386"
  if [ -z "${LOADER_READY:-}" ] && ! loader_ready; then
    mkdir -p "$dir" "$state/loader/lib/i386-linux-gnu" "$state/loader/share"
    ln -sfn /usr/lib/i386-linux-gnu/wine "$state/loader/lib/i386-linux-gnu/wine"
    ln -sfn /usr/share/wine "$state/loader/share/wine"
    cmp -s "$WINE_I386" "$WINE_COPY" || cp "$WINE_I386" "$WINE_COPY"
    cat >"$dir/wine.new" <<EOF
#!/bin/sh
exec qemu-i386-static -E LD_PRELOAD="$mend" -0 "\$0" "$WINE_COPY" "\$@"
EOF
    chmod +x "$dir/wine.new" && mv "$dir/wine.new" "$dir/wine"
    printf '%s\n%s\n' "$mend" "$WINE_COPY" >"$state/loader/ready"
  fi
  export WINELOADER="$dir/wine" WINELOADERNOEXEC=1 WINESERVER=$WINESERVER_BIN
  # Quiet, but for the errors that say why Wine could not start.
  export WINEPREFIX="$state/prefix" WINEARCH=win32 WINEDEBUG=-all,err+virtual,err+module,err+process
  export WINEDLLOVERRIDES="mscoree,mshtml="  # no .NET or HTML engine to install into the prefix
  unset DISPLAY WAYLAND_DISPLAY
}

# The loader directory was made here, for this mending library, after the
# packages last changed (and so with Wine installed): neither needs looking at
# again. A test run's calls pass here hundreds of times, and the checks cost
# more than a third of a warm call.
loader_ready() {
  local stamp="$state/loader/ready"
  [ "$stamp" -nt /var/lib/dpkg/status ] && [ "$(<"$stamp")" = "$mend"$'\n'"$state/loader/lib/wine/wine.i386" ]
}

# A server that outlives its last program by WARM_SECONDS keeps Wine's own
# processes (services, devices) running between the calls and suites of a test
# run; each time they start again costs 10 s and more under qemu. It ends by
# itself afterwards, with them. When a server runs already, this does nothing.
readonly WARM_SECONDS=60
keep_server_warm() {
  "$WINESERVER_BIN" -p$WARM_SECONDS >/dev/null 2>&1 8>&- 9>&- || true
}

# Stops this prefix's wineserver and every Wine process started through this
# state folder's loader, and nothing else. Each Wine process runs in a session
# of its own, and one whose server died would otherwise wait forever.
stop_wine() {
  "$WINESERVER_BIN" -k 2>/dev/null && timeout 30 "$WINESERVER_BIN" -w
  local cmdline
  for cmdline in /proc/[0-9]*/cmdline; do
    grep -qzxF "$WINE_COPY" "$cmdline" 2>/dev/null && kill -KILL "$(basename "$(dirname "$cmdline")")" 2>/dev/null
  done
}

create_prefix() {
  [ -f "$WINEPREFIX/system.reg" ] && return 0
  local started=$SECONDS status
  echo "Creating the Wine prefix $WINEPREFIX"
  stop_wine
  rm -rf "$WINEPREFIX"
  timeout 300 "$WINELOADER" wineboot --init >"$logs/prefix.log" 2>&1 8>&- 9>&-
  status=$?
  [ $status = 0 ] && { timeout 120 "$WINESERVER" -w; status=$?; }
  if [ $status = 0 ] && [ -f "$WINEPREFIX/system.reg" ]; then
    echo "Wine prefix created in $((SECONDS - started)) s"
    return 0
  fi
  stop_wine
  rm -rf "$WINEPREFIX"
  wine_failed "create the Wine prefix (wineboot --init)" "$status" "$logs/prefix.log"
}
