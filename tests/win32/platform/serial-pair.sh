#!/usr/bin/env bash
# Runs a command with two COM ports of the Wine prefix $WINEPREFIX joined
# like a null-modem cable: a pseudo-terminal pair (socat) linked as
# COM$U62_PAIR_COM_A and COM$U62_PAIR_COM_B (41 and 42 unless set) in the
# prefix's dosdevices folder, named to the command in ORVANE_TEST_COM_A and
# ORVANE_TEST_COM_B. Exits 77 (a skip) without socat.
set -u
: "${WINEPREFIX:?WINEPREFIX must name the prefix folder}"
command -v socat >/dev/null || { echo "socat is missing: no COM port pair"; exit 77; }
a=${U62_PAIR_COM_A:-41}
b=${U62_PAIR_COM_B:-42}
dir=$(mktemp -d /tmp/u62-pair-XXXXXX)
socat pty,raw,echo=0,link="$dir/a" pty,raw,echo=0,link="$dir/b" &
pid=$!
cleanup() {
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  rm -f "$WINEPREFIX/dosdevices/com$a" "$WINEPREFIX/dosdevices/com$b"
  rm -rf "$dir"
}
trap cleanup EXIT
for _ in $(seq 100); do
  [ -e "$dir/a" ] && [ -e "$dir/b" ] && break
  sleep 0.05
done
mkdir -p "$WINEPREFIX/dosdevices"
ln -sfn "$dir/a" "$WINEPREFIX/dosdevices/com$a"
ln -sfn "$dir/b" "$WINEPREFIX/dosdevices/com$b"
ORVANE_TEST_COM_A=COM$a ORVANE_TEST_COM_B=COM$b "$@"
