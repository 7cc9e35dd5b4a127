#!/usr/bin/env bash
# fuzz.sh [MINUTES] : builds the fuzz targets and runs each for MINUTES
# (default 10), one after the other, starting from the committed seeds
# (fuzz/corpus/TARGET) and the corpus earlier runs left in
# build/fuzz/corpus/TARGET. Inputs that fail are kept in
# build/fuzz/findings/. Answers non-zero when any target failed.
set -eu
cd "$(dirname "$0")/.."
minutes=${1:-10}
case "$minutes" in ''|*[!0-9]*) echo "usage: $0 [MINUTES]" >&2; exit 2 ;; esac
jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
mkdir -p build/fuzz/findings
status=0
for f in $(find build/fuzz/fuzz -name 'fuzz_*' -type f -perm -u+x | sort); do
  name=$(basename "$f")
  corpus=build/fuzz/corpus/$name
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
  log=build/fuzz/$name.log
  echo "=== $name: $minutes min"
  if "$f" -max_total_time=$((minutes * 60)) -max_len=4096 -print_final_stats=1 \
      -artifact_prefix=build/fuzz/findings/$name- "$corpus" "${seeds[@]}" >"$log" 2>&1; then
    grep -E '^#[0-9]+.*DONE' "$log" | tail -1
    grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$log" | tr '\n' ' '
    echo
  else
    echo "FAILED: $name (log $log)"; tail -30 "$log"; status=1
  fi
done
exit $status
