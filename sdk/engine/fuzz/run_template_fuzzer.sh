#!/bin/bash
# Builds the template reader fuzzer with clang (libFuzzer + AddressSanitizer)
# and runs it for a bounded time.
# Usage: run_template_fuzzer.sh <build dir> [seconds, default 60]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
out=${1:?build directory}
seconds=${2:-60}
mkdir -p "$out/corpus"
cp -n "$here"/corpus/* "$out/corpus/" 2>/dev/null || true
clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$root" \
  "$here/template_reader_fuzzer.cpp" "$root/sdk/engine/template/template_codec.cpp" \
  "$root/sdk/engine/template/orientation_field_codec.cpp" -o "$out/template_reader_fuzzer"
# The corpus grows in the build directory; the seeds stay as they are.
"$out/template_reader_fuzzer" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=1024 \
  -print_final_stats=1 -artifact_prefix="$out/" "$out/corpus"
