#!/usr/bin/env bash
# Runs every test of a build folder: under a virtual display, with a throw-away PostgreSQL cluster
# and a throw-away Redis.
set -euo pipefail
build="$(cd "$1" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

cleanup=()
trap 'for c in "${cleanup[@]}"; do eval "$c"; done' EXIT

if [ -x "$here/pg-test-cluster.sh" ]; then
  pgdir="$(mktemp -d /tmp/zanmora-pg.XXXXXX)"
  if ZANMORA_TEST_PG_URL="$("$here/pg-test-cluster.sh" start "$pgdir")"; then
    export ZANMORA_TEST_PG_URL
    cleanup+=("'$here/pg-test-cluster.sh' stop '$pgdir'")
  else
    echo "run-tests: could not start PostgreSQL; its tests will fail" >&2
  fi
fi

if [ -x "$here/redis-test-server.sh" ]; then
  redisdir="$(mktemp -d /tmp/zanmora-redis.XXXXXX)"
  if ZANMORA_TEST_REDIS_URL="$("$here/redis-test-server.sh" start "$redisdir")"; then
    export ZANMORA_TEST_REDIS_URL
    cleanup+=("'$here/redis-test-server.sh' stop '$redisdir'")
  else
    echo "run-tests: could not start Redis; its tests will fail" >&2
  fi
fi

cd "$build"
runner=(ctest --output-on-failure -j "${ZANMORA_TEST_JOBS:-$(nproc)}")
if command -v xvfb-run >/dev/null; then
  xvfb-run -a -s "-screen 0 1280x1024x24" "${runner[@]}"
else
  "${runner[@]}"
fi
