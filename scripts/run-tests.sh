#!/usr/bin/env bash
# Runs every test of a build folder: under a virtual display, with a throw-away PostgreSQL cluster
# and a throw-away Redis.
#   run-tests.sh BUILD_DIR [CTEST ARGUMENTS...]   (for example -R BattleCombat)
set -euo pipefail
build="$(cd "$1" && pwd)"
shift
here="$(cd "$(dirname "$0")" && pwd)"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

cleanup=()
# A service that is slow to stop must not turn a green run red: the tests' status is kept.
trap 'status=$?; for c in "${cleanup[@]}"; do eval "$c" || echo "run-tests: clean-up failed: $c" >&2; done; exit $status' EXIT

# start_service SCRIPT VAR: starts a throw-away service with SCRIPT and exports its URL as VAR.
start_service() {
  local script="$here/$1" var="$2" dir url
  [ -x "$script" ] || return 0
  dir="$(mktemp -d "/tmp/zanmora-${1%%-*}.XXXXXX")"
  if url="$("$script" start "$dir")"; then
    export "$var=$url"
    cleanup+=("'$script' stop '$dir'")
  else
    echo "run-tests: could not start $1; its tests will fail" >&2
  fi
}
start_service pg-test-cluster.sh ZANMORA_TEST_PG_URL
start_service redis-test-server.sh ZANMORA_TEST_REDIS_URL

cd "$build"
runner=(ctest --output-on-failure -j "${ZANMORA_TEST_JOBS:-$(nproc)}" "$@")
if command -v xvfb-run >/dev/null; then
  xvfb-run -a -s "-screen 0 1280x1024x24" "${runner[@]}"
else
  "${runner[@]}"
fi
