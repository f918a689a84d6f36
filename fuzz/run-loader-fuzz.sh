#!/usr/bin/env bash
# Runs the loader fuzzer (built by CMake, see fuzz/CMakeLists.txt) for a short while, seeded with
# the generated assets. usage: run-loader-fuzz.sh FUZZER WORKDIR ASSETSDIR [SECONDS]
set -euo pipefail
fuzzer="$1"; work="$2"; assets="$3"; secs="${4:-25}"
[ -x "$fuzzer" ] || { echo "no fuzzer at $fuzzer (build the loader_fuzz target)" >&2; exit 1; }
mkdir -p "$work/corpus"
cp -f "$assets"/awd/weapon*.awd "$assets"/awp/*.awp "$assets"/awd/chara0.awd "$work/corpus/" 2>/dev/null || true
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1:malloc_limit_mb=1024"
cd "$work"
"$fuzzer" -max_total_time="$secs" -rss_limit_mb=2048 -max_len=600000 -timeout=10 \
  -print_final_stats=1 "$work/corpus" 2>&1 | tail -n 15
