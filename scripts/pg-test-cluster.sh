#!/usr/bin/env bash
# Throw-away PostgreSQL cluster for the tests.
#   pg-test-cluster.sh start DIR   initdb into DIR, start on a free loopback port, print the URL
#   pg-test-cluster.sh stop DIR    stop it and remove DIR
# Only the URL goes to stdout; everything else goes to stderr or DIR/log.
set -euo pipefail
cmd="${1:-}"; dir="${2:-}"
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: $0 start|stop DIR" >&2; exit 2; }

bindir=""
for d in /usr/lib/postgresql/*/bin; do [ -x "$d/initdb" ] && bindir="$d"; done
[ -n "$bindir" ] || { echo "pg-test-cluster: PostgreSQL server binaries not found" >&2; exit 1; }

# The server refuses to run as root: run it as the postgres user (or whoever owns DIR).
as_owner() {
  if [ "$(id -u)" = 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

case "$cmd" in
  start)
    mkdir -p "$dir"
    [ "$(id -u)" = 0 ] && chown postgres:postgres "$dir"
    chmod 700 "$dir"
    as_owner "$bindir/initdb" -D "$dir/data" -U zanmora --auth=trust -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 \
      || { cat "$dir/initdb.log" >&2; exit 1; }
    for attempt in 1 2 3 4 5; do
      port="$(free_port)"
      if as_owner "$bindir/pg_ctl" -D "$dir/data" -l "$dir/log" -w -t 30 \
           -o "-p $port -k $dir -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=200" \
           start >&2; then
        echo "$port" >"$dir/port"
        as_owner "$bindir/createdb" -h 127.0.0.1 -p "$port" -U zanmora zanmora_test >&2
        echo "postgresql://zanmora@127.0.0.1:$port/zanmora_test"
        exit 0
      fi
    done
    cat "$dir/log" >&2 || true
    exit 1
    ;;
  stop)
    [ -d "$dir/data" ] || exit 0
    as_owner "$bindir/pg_ctl" -D "$dir/data" -m fast -w stop >&2 || true
    # Only a directory this script set up is removed.
    [ -f "$dir/port" ] && [ -f "$dir/data/PG_VERSION" ] && rm -rf "$dir"
    ;;
  *)
    echo "usage: $0 start|stop DIR" >&2; exit 2
    ;;
esac
