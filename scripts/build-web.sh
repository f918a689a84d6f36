#!/usr/bin/env bash
# Builds the browser site into build-web/site/: the generated assets of a native build, the
# game compiled to WebAssembly by Debian's emscripten, then the page, fonts, icons, manifest
# and service worker (scripts/web-site.py).
#   scripts/build-web.sh [NATIVE_BUILD_DIR] [WEB_BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
native="${1:-build}"
web="${2:-build-web}"
case "$native" in /*) ;; *) native="$root/$native" ;; esac
case "$web" in /*) ;; *) web="$root/$web" ;; esac
jobs="${JOBS:-4}"

# emscripten's optimiser needs acorn, which Debian installs beside node.
export NODE_PATH="${NODE_PATH:-/usr/share/nodejs}"
# The system libraries emscripten builds on first use go to a cache we can write.
if [ -z "${EM_CACHE:-}" ] && [ ! -w /usr/share/emscripten/cache ]; then
  export EM_CACHE="$web/emcache"
  if [ ! -d "$EM_CACHE" ]; then
    mkdir -p "$web"
    cp -a /usr/share/emscripten/cache "$EM_CACHE" 2>/dev/null || mkdir -p "$EM_CACHE"
  fi
fi
py=/usr/bin/python3
[ -x "$py" ] || py="$(command -v python3)"

# The assets come from the native generator.
if [ -z "${ZANMORA_ASSETS_READY:-}" ]; then
  if [ ! -f "$native/build.ninja" ]; then
    cmake -S "$root" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZANMORA_COMPILE_JOBS="$jobs" >/dev/null
  fi
  cmake --build "$native" -j "$jobs" --target zanmora_assets zanmora_interface_data
fi
[ -f "$native/assets/layout/layout.json" ] || { echo "build-web: no assets in $native/assets" >&2; exit 1; }

# Header-only libraries from Debian, staged one by one: putting /usr/include itself on the
# path would shadow emscripten's own libc headers. pkg-config and find_package see only these.
deps="$web/deps"
mkdir -p "$deps/include/AL" "$deps/lib/pkgconfig" "$deps/cmake/nlohmann_json" "$deps/cmake/glm"
for entry in nlohmann glm tiny_gltf.h stb; do ln -sfn "/usr/include/$entry" "$deps/include/$entry"; done
# Some sources include stb as <stb/stb_image.h>, tinygltf as <stb_image.h>.
for h in stb_image.h stb_image_write.h stb_truetype.h; do ln -sfn "/usr/include/stb/$h" "$deps/include/$h"; done
# emscripten's OpenAL has no extension header; the one value asked of it is the device
# disconnect query, which a browser never reports.
printf '#pragma once\n#ifndef ALC_CONNECTED\n#define ALC_CONNECTED 0x313\n#endif\n' > "$deps/include/AL/alext.h"
printf 'Name: stb\nDescription: staged headers\nVersion: 0\nCflags: -isystem %s\n' "$deps/include" > "$deps/lib/pkgconfig/stb.pc"
printf 'Name: glesv2\nDescription: WebGL2 from emscripten\nVersion: 3.0\nCflags:\n' > "$deps/lib/pkgconfig/glesv2.pc"
for pkg in nlohmann_json:nlohmann_json::nlohmann_json glm:glm::glm; do
  name="${pkg%%:*}"; target="${pkg#*:}"
  cat > "$deps/cmake/$name/${name}Config.cmake" <<CONFIG
if(NOT TARGET $target)
  add_library($target INTERFACE IMPORTED)
  set_target_properties($target PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "$deps/include")
endif()
CONFIG
done
export PKG_CONFIG_LIBDIR="$deps/lib/pkgconfig" PKG_CONFIG_PATH=""

# What only clang reports (the native build is g++) stays a warning here, so that a change
# that is clean on the native build never stops the browser build.
clang_only="-Wno-error=unused-const-variable -Wno-error=unused-private-field -Wno-error=unused-lambda-capture"
clang_only="$clang_only -Wno-error=unused-but-set-variable -Wno-error=unused-function"

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
if [ ! -f "$web/build.ninja" ]; then
  cmake -S "$root" -B "$web" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE=/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake \
    -DCMAKE_CROSSCOMPILING_EMULATOR=node \
    -DCMAKE_CXX_FLAGS="-fwasm-exceptions $clang_only" -DCMAKE_C_FLAGS="-fwasm-exceptions" \
    -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -Dnlohmann_json_DIR="$deps/cmake/nlohmann_json" -Dglm_DIR="$deps/cmake/glm" \
    -DZANMORA_BUILD_TESTS=OFF -DZANMORA_BUILD_BENCH=OFF -DZANMORA_COMPILE_JOBS="$jobs" \
    -DCMAKE_CXX_LINKER_LAUNCHER="env;NODE_PATH=$NODE_PATH" \
    "${launcher[@]}" >/dev/null
fi
cmake --build "$web" -j "$jobs" ${WEB_TARGETS:+--target $WEB_TARGETS}
"$py" "$root/scripts/web-site.py" "$web" "$native/assets" "$root" "$web/site"
