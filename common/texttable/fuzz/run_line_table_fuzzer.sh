#!/bin/bash
# Builds the language-table fuzzer with clang (libFuzzer + AddressSanitizer)
# and runs it for a bounded time.
# Usage: run_line_table_fuzzer.sh <build dir> [seconds, default 30]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
out=${1:?build directory}
seconds=${2:-30}
mkdir -p "$out/line_table_corpus"
clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$root" \
  "$here/line_table_fuzzer.cpp" "$root/common/texttable/line_table.cpp" -o "$out/line_table_fuzzer"
"$out/line_table_fuzzer" -max_total_time="$seconds" -max_len=2048 -timeout=10 -rss_limit_mb=1024 \
  -print_final_stats=1 -artifact_prefix="$out/" "$out/line_table_corpus"
