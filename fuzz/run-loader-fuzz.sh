#!/usr/bin/env bash
# Builds the loader fuzzer with clang (libFuzzer + ASan + UBSan) and runs it for a short while,
# seeded with the generated assets. usage: run-loader-fuzz.sh WORKDIR ASSETSDIR [SECONDS]
set -euo pipefail
work="$1"; assets="$2"; secs="${3:-25}"
src="$(cd "$(dirname "$0")/.." && pwd)"
mkdir -p "$work/obj" "$work/corpus"
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
       -DGLM_ENABLE_EXPERIMENTAL -DGLM_FORCE_SILENT_WARNINGS -I"$src/src" -I/usr/include/stb -w)
objs=()
pids=()
for f in "$src"/src/engine/*.cpp; do
  o="$work/obj/$(basename "$f" .cpp).o"
  if [ ! -f "$o" ] || [ "$f" -nt "$o" ]; then clang++ "${flags[@]}" -c "$f" -o "$o" & pids+=($!); fi
  objs+=("$o")
done
for p in "${pids[@]}"; do wait "$p"; done
clang++ "${flags[@]}" -fsanitize=fuzzer "$src/fuzz/loader_fuzz.cpp" "${objs[@]}" -lstb -o "$work/loader_fuzz"
cp -f "$assets"/awd/weapon*.awd "$assets"/awp/*.awp "$assets"/awd/chara0.awd "$work/corpus/" 2>/dev/null || true
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1:malloc_limit_mb=1024"
"$work/loader_fuzz" -max_total_time="$secs" -rss_limit_mb=2048 -max_len=600000 -timeout=10 \
  -print_final_stats=1 "$work/corpus" 2>&1 | tail -n 15
