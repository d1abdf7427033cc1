#!/usr/bin/env bash
# The PostgreSQL server of the records tests: a cluster of its own in a
# temporary folder, on a free loopback port, trusting connections from this
# machine, with database "records" owned by user "tarvel". PostgreSQL refuses
# to run as root, so as root the server runs as the postgres user.
#   pg-server.sh setup STATE     make and start it; STATE/url then holds its URL
#   pg-server.sh stop STATE      stop it, keeping its data
#   pg-server.sh start STATE     start it again on the same port
#   pg-server.sh teardown STATE  stop it and remove it
# The tests' server does not wait for its disk (fsync off); TARVEL_PG_FSYNC=on
# makes one that does, for figures that count the disk.
set -euo pipefail
command=$1
state=$2
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1 || true)
if [ -z "$bin" ] || [ ! -x "$bin/initdb" ]; then
  echo "pg-server.sh: the PostgreSQL server is not installed (scripts/setup.sh installs it)" >&2
  exit 1
fi
as_server() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}
server_start() {
  local cluster=$1 port=$2
  as_server "$bin/pg_ctl" -D "$cluster/data" -l "$cluster/server.log" -w -t 120 \
    -o "-p $port -k $cluster -c listen_addresses=127.0.0.1 -c fsync=${TARVEL_PG_FSYNC:-off} -c max_connections=50" \
    start >/dev/null
}

case $command in
  setup)
    [ -f "$state/cluster" ] && "$0" teardown "$state" || true
    mkdir -p "$state"
    cluster=$(mktemp -d /tmp/tarvel-records-pg.XXXXXX)
    chmod 755 "$cluster"
    [ "$(id -u)" -eq 0 ] && chown postgres: "$cluster"
    echo "$cluster" >"$state/cluster"
    as_server "$bin/initdb" -D "$cluster/data" -A trust -U tarvel -E UTF8 --no-sync \
      >"$cluster/initdb.log"
    for port in $(shuf -i 40000-60000 -n 40); do
      if server_start "$cluster" "$port" 2>/dev/null; then
        as_server "$bin/createdb" -h 127.0.0.1 -p "$port" -U tarvel records
        echo "$port" >"$state/port"
        echo "postgresql://tarvel@127.0.0.1:$port/records" >"$state/url"
        exit 0
      fi
    done
    echo "pg-server.sh: no free port for the server; see $cluster/server.log" >&2
    exit 1
    ;;
  stop)
    as_server "$bin/pg_ctl" -D "$(cat "$state/cluster")/data" -m fast -w stop >/dev/null
    ;;
  start)
    server_start "$(cat "$state/cluster")" "$(cat "$state/port")"
    ;;
  teardown)
    if [ -f "$state/cluster" ]; then
      cluster=$(cat "$state/cluster")
      as_server "$bin/pg_ctl" -D "$cluster/data" -m immediate -w stop >/dev/null 2>&1 || true
      rm -rf "$cluster"
      rm -f "$state/cluster" "$state/port" "$state/url"
    fi
    ;;
  *)
    echo "usage: pg-server.sh setup|stop|start|teardown STATE" >&2
    exit 64
    ;;
esac
