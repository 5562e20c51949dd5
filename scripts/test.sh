#!/bin/bash
# Runs every test: installs what is missing, builds linux, linux-sanitize,
# win64 and win32 (and the threaded tests under ThreadSanitizer), runs the
# linux tests (plain and under the sanitizers), the win64 tests under Wine,
# the export-table check of the win32 and win64 DLLs and the check of the
# delivered (win32) modules. Ends with "N passed, N failed" and exits
# non-zero on any failure.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)

passed=0
failed=0
failures=()

note_failure() { failed=$((failed + $2)); failures+=("$1"); }

if ! kvr_install_packages; then
  echo "could not install the needed packages"
  echo "0 passed, 1 failed"
  exit 1
fi

build() {
  local preset=$1
  echo "== build $preset"
  if cmake --preset "$preset" >"build-$preset.log" 2>&1 && cmake --build --preset "$preset" -j"$jobs" >>"build-$preset.log" 2>&1; then
    rm -f "build-$preset.log"
    return 0
  fi
  tail -40 "build-$preset.log"
  echo "(whole log: build-$preset.log)"
  return 1
}

# Adds CTest's counts for one build to the totals.
run_ctest() {
  local preset=$1 log
  echo "== tests $preset"
  log=$(mktemp)
  ctest --preset "$preset" --timeout 900 -j"$jobs" 2>&1 | tee "$log" | grep -E "^(\s*[0-9]+/[0-9]+ Test|[0-9]+% tests|The following)|\*\*\*|Failed" || true
  local line total bad
  line=$(grep -E "tests passed, [0-9]+ tests? failed out of [0-9]+" "$log" | tail -1)
  if [ -z "$line" ]; then
    tail -20 "$log"
    note_failure "ctest $preset (no result)" 1
  else
    bad=$(echo "$line" | sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/')
    total=$(echo "$line" | sed -E 's/.* failed out of ([0-9]+).*/\1/')
    passed=$((passed + total - bad))
    [ "$bad" -gt 0 ] && note_failure "ctest $preset" "$bad"
  fi
  rm -f "$log"
}

for preset in linux linux-sanitize win64 win32; do
  if build "$preset"; then
    eval "built_$(echo $preset | tr - _)=1"
  else
    note_failure "build $preset" 1
  fi
done

# ThreadSanitizer: only the tests that run threads (their names hold "Thread").
echo "== build linux-tsan (threaded tests)"
if cmake --preset linux-tsan >build-linux-tsan.log 2>&1 &&
  cmake --build --preset linux-tsan --target ridgeon_capture_pc_test -j"$jobs" >>build-linux-tsan.log 2>&1; then
  rm -f build-linux-tsan.log
  built_linux_tsan=1
else
  tail -40 build-linux-tsan.log
  note_failure "build linux-tsan (whole log: build-linux-tsan.log)" 1
fi

[ "${built_linux:-0}" = 1 ] && run_ctest linux
[ "${built_linux_sanitize:-0}" = 1 ] && run_ctest linux-sanitize
[ "${built_linux_tsan:-0}" = 1 ] && run_ctest linux-tsan
if [ "${built_win64:-0}" = 1 ]; then
  # One wineserver for the whole headless run: a test that starts just as the
  # previous test's server shuts down would lose its connection to it.
  wine_prefix="${KVR_WINEPREFIX:-$PWD/build/wineprefix}"
  wine_server=/usr/lib/wine/wineserver64
  [ -x "$wine_server" ] || wine_server=$(command -v wineserver)
  # The prefix is made first: making it waits for its own server to end.
  scripts/wine-run.sh cmd /c exit >/dev/null 2>&1
  WINEPREFIX="$wine_prefix" "$wine_server" -p
  run_ctest win64
  WINEPREFIX="$wine_prefix" "$wine_server" -k 2>/dev/null
fi

# The win64 gallery on real windows under Wine and Xvfb, photographed with xwd.
echo "== gallery under Wine and Xvfb"
if [ "${built_linux:-0}" = 1 ] && [ "${built_win64:-0}" = 1 ] &&
  scripts/gallery-under-wine.sh build/win64/bin/kvr_gallery.exe build/linux/bin/xwd_png build/win64/gallery/wine-xvfb; then
  passed=$((passed + 1))
else
  note_failure "gallery under Wine and Xvfb" 1
fi

# Runs a build-machine checker over a manifest; each "ok"/"FAIL" line counts.
run_checker() {
  local label=$1 preset=$2 tool=$3 manifest=$4 built_var="built_${2}" out ok bad
  echo "== $label $preset"
  if [ "${built_linux:-0}" = 1 ] && [ "${!built_var:-0}" = 1 ]; then
    out=$("build/linux/bin/$tool" --manifest "build/$preset/$manifest")
    echo "$out" | grep -v " passed, "
    ok=$(echo "$out" | grep -c "^ok ")
    bad=$(echo "$out" | grep -c "^FAIL ")
    passed=$((passed + ok))
    [ "$bad" -gt 0 ] && note_failure "$label $preset" "$bad"
    [ "$ok" -eq 0 ] && [ "$bad" -eq 0 ] && note_failure "$label $preset (nothing checked)" 1
  else
    note_failure "$label $preset (not built)" 1
  fi
}

for preset in win32 win64; do
  run_checker "export tables" "$preset" export_check exports_manifest.txt
done
# The delivered modules: imports a Windows from 98 to Vista has, version
# resources, no symbol table, none of the virtual PC or the emulated device.
run_checker "delivered modules" win32 module_check delivered_modules.txt

for preset in win32 win64; do
  echo "== language resources $preset"
  built_var="built_${preset}"
  if [ "${built_linux:-0}" = 1 ] && [ "${!built_var:-0}" = 1 ]; then
    out=$(build/linux/bin/resource_check --manifest "build/$preset/resources_manifest.txt")
    echo "$out" | grep -v " passed, "
    ok=$(echo "$out" | grep -c "^ok ")
    bad=$(echo "$out" | grep -c "^FAIL ")
    passed=$((passed + ok))
    [ "$bad" -gt 0 ] && note_failure "language resources $preset" "$bad"
    [ "$ok" -eq 0 ] && [ "$bad" -eq 0 ] && note_failure "language resources $preset (nothing checked)" 1
  else
    note_failure "language resources $preset (not built)" 1
  fi
done

# The template reader takes bytes from a device: a bounded libFuzzer run
# (clang, AddressSanitizer) counts as one test.
echo "== fuzz template reader"
if sdk/engine/fuzz/run_template_fuzzer.sh build/fuzz 60 >build-fuzz.log 2>&1; then
  passed=$((passed + 1))
  rm -f build-fuzz.log
else
  tail -30 build-fuzz.log
  note_failure "fuzz template reader (whole log: build-fuzz.log)" 1
fi

echo
for f in "${failures[@]:-}"; do [ -n "$f" ] && echo "FAILED: $f"; done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
