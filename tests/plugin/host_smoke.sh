#!/usr/bin/env bash
# Starts tandrel-host with the real plugin, waits for the plugin's "init done", sends SIGINT and
# expects a clean exit after the plugin's shutdown.
set -u
host=$1 lib=$2
out=$(mktemp) && trap 'rm -f "$out"' EXIT
"$host" "$lib" >"$out" 2>&1 &
pid=$!
for _ in $(seq 1 200); do
  grep -q "init done" "$out" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -INT "$pid" 2>/dev/null
wait "$pid"; rc=$?
cat "$out"
grep -q "init done" "$out" || { echo "host_smoke: the plugin never logged 'init done'" >&2; exit 1; }
grep -q "init" "$out" || exit 1
[ "$rc" -eq 0 ] || { echo "host_smoke: tandrel-host exited with $rc" >&2; exit 1; }
