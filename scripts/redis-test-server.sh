#!/usr/bin/env bash
# Throw-away Redis for the tests (the servers' shared rate limits).
#   redis-test-server.sh start DIR   start one on a free loopback port, print its URL
#   redis-test-server.sh stop DIR    stop it and remove DIR
# Only the URL goes to stdout; everything else goes to stderr or DIR/log.
set -euo pipefail
cmd="${1:-}"; dir="${2:-}"
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: $0 start|stop DIR" >&2; exit 2; }
command -v redis-server >/dev/null || { echo "redis-test-server: redis-server not found" >&2; exit 1; }

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

case "$cmd" in
  start)
    mkdir -p "$dir"
    chmod 700 "$dir"
    for attempt in 1 2 3 4 5; do
      port="$(free_port)"
      # Nothing is saved: the limits it holds are worth nothing after the run.
      redis-server --bind 127.0.0.1 --port "$port" --save '' --appendonly no --dir "$dir" \
        --logfile "$dir/log" --daemonize yes --pidfile "$dir/redis.pid" >&2
      for _ in $(seq 1 100); do
        if redis-cli -h 127.0.0.1 -p "$port" ping 2>/dev/null | grep -q PONG; then
          echo "$port" >"$dir/port"
          echo "redis://127.0.0.1:$port"
          exit 0
        fi
        sleep 0.05
      done
      [ -f "$dir/redis.pid" ] && kill "$(cat "$dir/redis.pid")" 2>/dev/null || true
    done
    cat "$dir/log" >&2 || true
    exit 1
    ;;
  stop)
    if [ -f "$dir/redis.pid" ]; then
      pid="$(cat "$dir/redis.pid")"
      kill "$pid" 2>/dev/null || true
      # It writes its log while it shuts down: wait for it before the folder goes.
      for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    fi
    # Only a directory this script set up is removed.
    if [ -f "$dir/port" ]; then rm -rf "$dir" 2>/dev/null || rm -rf "$dir" || true; fi
    ;;
  *)
    echo "usage: $0 start|stop DIR" >&2; exit 2
    ;;
esac
