#!/usr/bin/env bash
# Validates every generated .awd/.awp file with the Khronos glTF validator (npm package
# gltf-validator, installed into TOOLDIR on first use). Fails on any validation error.
# usage: gltf-validate.sh TOOLDIR ASSETSDIR
set -euo pipefail
tooldir="$1"
assets="$2"
here="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$tooldir"
if [ ! -f "$tooldir/node_modules/gltf-validator/package.json" ]; then
  npm install --silent --no-audit --no-fund --prefix "$tooldir" gltf-validator >/dev/null
fi
exec node "$here/../tests/assetgen/gltf_validate.js" "$tooldir" "$assets"
