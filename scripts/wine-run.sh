#!/usr/bin/env bash
# Runs a Windows program under 32-bit Wine in the prefix $WINEPREFIX,
# making the prefix on first use (under a lock, so that tests started
# together make it once). Wine's own chatter is switched off.
set -eu
: "${WINEPREFIX:?WINEPREFIX must name the prefix folder}"
export WINEPREFIX WINEDEBUG=${WINEDEBUG:--all} WINEARCH=win32
# No prompts for Wine's optional browser and .NET runtimes.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      wineboot -i </dev/null >/dev/null 2>&1 || true
      wineserver -w </dev/null >/dev/null 2>&1 || true
    fi
  ) 9>"$WINEPREFIX.lock"
fi
exec wine "$@"
