#!/usr/bin/env bash
# The 32-bit Windows module under Wine next to the Linux module, from the
# same build and the same simulated counter:
#   rate   readings per second against a counter that answers at once, as a
#          ratio of the 100/s that the driver's 10 ms pause allows
#   cpu    processor time of the host process at one reading per second
#          (and, under Wine, of the Wine server that carries its waits)
# Usage: bench/wine/run.sh [RUNS] [CPU_SECONDS]   (defaults 3 and 60)
set -eu
cd "$(dirname "$0")/../.."
runs=${1:-3}
cpu_seconds=${2:-60}
export WINEPREFIX=$PWD/build/win32/wineprefix WINEDEBUG=-all ORVANE_MESSAGE_BOXES=stderr
sim=build/default/sim/u6200a-sim
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT

start_sim() {  # gate in seconds; sets sim_pid and port
  "$sim" --tcp --gate="$1" >"$work/sim.out" 2>&1 &
  sim_pid=$!
  for _ in $(seq 50); do
    grep -q listening "$work/sim.out" && break
    sleep 0.1
  done
  port=$(sed -n 's/.*listening on 127.0.0.1:\([0-9]*\).*/\1/p' "$work/sim.out")
}

# Runs in a subshell of its own (a pipeline or &): exec keeps the PID.
host() {  # platform, then host arguments
  local p=$1
  shift
  if [ "$p" = linux ]; then
    ORVANE_MARK_DIR=$work exec build/default/host/orvane-host --module build/default/driver/U6200A.ovd "$@"
  else
    exec bash scripts/wine-run.sh build/win32/host/orvane-host.exe --module build/win32/driver/U6200A.ovd "$@"
  fi
}

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

echo "reading rate, counter answering at once, 1000 readings per run, $runs runs"
for p in linux windows; do
  for i in $(seq "$runs"); do
    start_sim 0 >&2
    host $p --interface . --address 127.0.0.1:$port --data-type freq --no-dialog --no-settings-write \
      --readings 1000 --quiet --output "$work/r.txt" | sed -n 's/.*(\([0-9.]*\)\/s).*/\1/p'
    kill $sim_pid; wait $sim_pid 2>/dev/null || true
  done >"$work/rate.$p"
  m=$(median <"$work/rate.$p")
  printf '  %-8s median %6.1f/s  (%s of the 100/s pace)  runs: %s\n' $p "$m" \
    "$(awk -v m="$m" 'BEGIN{printf "%.3f", m/100}')" "$(tr '\n' ' ' <"$work/rate.$p")"
done

ticks=$(getconf CLK_TCK)
cpu_of() { awk -v t="$ticks" '{print ($14+$15)/t}' "/proc/$1/stat" 2>/dev/null || echo 0; }
echo "processor time at one reading per second over $cpu_seconds s"
for p in linux windows; do
  start_sim 1
  host $p --interface . --address 127.0.0.1:$port --data-type freq --no-dialog --no-settings-write \
    --seconds $((cpu_seconds + 5)) --quiet --output "$work/c.txt" >/dev/null 2>&1 &
  hp=$!
  sleep 5
  server=$(pgrep -n wineserver || true)
  h0=$(cpu_of $hp); s0=0; [ -n "$server" ] && [ $p = windows ] && s0=$(cpu_of $server)
  sleep "$cpu_seconds"
  h1=$(cpu_of $hp); s1=0; [ -n "$server" ] && [ $p = windows ] && s1=$(cpu_of $server)
  wait $hp || true
  kill $sim_pid; wait $sim_pid 2>/dev/null || true
  awk -v h="$(echo "$h1 - $h0" | bc -l)" -v s="$(echo "$s1 - $s0" | bc -l)" -v n="$cpu_seconds" -v p=$p \
    'BEGIN{printf "  %-8s host %.3f %% of a core, Wine server %.3f %%\n", p, 100*h/n, 100*s/n}'
done
