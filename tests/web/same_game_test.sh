#!/usr/bin/env bash
# The same game, proven: the headless driver and zanmora-sim built to WebAssembly and run
# under node print the same lines as the native programs for the same seed.
#   same_game_test.sh NATIVE_BUILD_DIR WEB_BUILD_DIR
set -euo pipefail
native="$1"
web="$2"
here="$(cd "$(dirname "$0")" && pwd)"
tmp="$(mktemp -d /tmp/zanmora-same.XXXXXX)"
trap 'rm -rf "$tmp"' EXIT
node=(node --no-experimental-fetch)
fail=0

# A scripted tutorial: drags, a swing, fighters' places, texts, the frame count. No cloud on
# either side (an address nothing answers), so both play the same offline game.
common=(--headless --seed 3 --assets "$native/assets" --server http://127.0.0.1:9 --now 2026-03-05T12:00:00
        --device phone-x --script "$here/same_game.txt")
mkdir -p "$tmp/n" "$tmp/w"
"$native/zanmora" "${common[@]}" --data-dir "$tmp/n" > "$tmp/headless-native.txt" 2>/dev/null
"${node[@]}" "$web/zanmora-headless.js" "${common[@]}" --data-dir "$tmp/w" > "$tmp/headless-wasm.txt" 2>/dev/null
if ! diff -u "$tmp/headless-native.txt" "$tmp/headless-wasm.txt"; then
  echo "FAIL the headless driver prints other lines in WebAssembly"; fail=1
elif [ "$(wc -l < "$tmp/headless-native.txt")" -lt 8 ]; then
  echo "FAIL the script printed too little:"; cat "$tmp/headless-native.txt"; fail=1
else
  echo "ok   the headless driver prints the same $(wc -l < "$tmp/headless-native.txt") lines"
fi

# Whole AI matches; only the wall-clock line differs.
for args in "--stage 0 --matches 3 --seed 5" "--stage 2 --matches 2 --seed 9 --fps 30 --interval 24"; do
  "$native/zanmora-sim" $args --assets "$native/assets" | grep -v '^wall' > "$tmp/sim-native.txt"
  "${node[@]}" "$web/zanmora-sim.js" $args --assets "$native/assets" | grep -v '^wall' > "$tmp/sim-wasm.txt"
  if diff -u "$tmp/sim-native.txt" "$tmp/sim-wasm.txt"; then
    echo "ok   zanmora-sim $args: the same $(wc -l < "$tmp/sim-native.txt") lines"
  else
    echo "FAIL zanmora-sim $args differs in WebAssembly"; fail=1
  fi
done
exit $fail
