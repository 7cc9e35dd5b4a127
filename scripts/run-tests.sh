#!/usr/bin/env bash
# The whole test suite: the normal build and its tests (which include the
# Windows compile check of the core and, under Wine, the 32-bit Windows
# module and host program against this build's simulators), the Windows
# build's own suites under Wine, the address and thread sanitizer builds
# and their tests, and a bounded run of every fuzz target.
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
status=0
export WINEPREFIX=$PWD/build/win32/wineprefix WINEDEBUG=-all
# The Linux tests that run Windows programs must find them: a missing
# Windows build is a failure here, not a skip.
export U62_REQUIRE_WINE=1
# Wine's server outlives its programs for a while; it must not outlive us.
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

echo "=== default and win32 builds"
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$jobs"
# The prefix is made once, before tests start in parallel.
bash scripts/wine-run.sh cmd /c exit 0 </dev/null >/dev/null 2>&1 || true

echo "=== default tests (with the Windows programs under Wine)"
ctest --preset default -j "$jobs" || status=1
echo "=== win32 tests (under Wine)"
ctest --preset win32 -j "$jobs" || status=1

for preset in asan tsan; do
  echo "=== $preset build"
  cmake --preset $preset >/dev/null
  cmake --build --preset $preset -j "$jobs"
  echo "=== $preset tests"
  # The Windows programs were proven against the normal build already.
  ctest --preset $preset -j "$jobs" -LE wine || status=1
done
if [ -f fuzz/CMakeLists.txt ]; then
  echo "=== fuzz targets (bounded)"
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$jobs"
  for f in $(find build/fuzz/fuzz -name 'fuzz_*' -type f -perm -u+x | sort); do
    corpus=$(mktemp -d)
    seeds=fuzz/corpus/$(basename "$f")
    if "$f" -max_total_time=${U62_FUZZ_SECONDS:-15} -max_len=4096 "$corpus" $([ -d "$seeds" ] && echo "$seeds") >"$corpus.log" 2>&1; then
      echo "$(basename "$f"): $(grep -E '^(Done|#[0-9]+.*DONE)' "$corpus.log" | tail -1)"
    else
      echo "FAILED: $(basename "$f")"; tail -30 "$corpus.log"; status=1
    fi
    rm -rf "$corpus" "$corpus.log"
  done
fi
exit $status
