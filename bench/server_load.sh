#!/usr/bin/env bash
# Requests per second of the HTTP server on a trivial route, measured with wrk.
# Usage: bench/server_load.sh BUILD_DIR   (a build folder holding bench/trivial_server; a Release
# build gives the meaningful figure). Builds nothing.
set -euo pipefail

build_dir="${1:?usage: $0 BUILD_DIR}"
server="$build_dir/bench/trivial_server"
[[ -x "$server" ]] || { echo "no $server: build the trivial_server target first" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is not installed (Debian package wrk)" >&2; exit 1; }

output="$(mktemp)"
"$server" 0 >"$output" 2>&1 &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; rm -f "$output"' EXIT

port=""
for _ in $(seq 1 100); do
  port="$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$output")"
  [[ -n "$port" ]] && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$output" >&2; exit 1; }
  sleep 0.1
done
[[ -n "$port" ]] || { echo "the server did not start" >&2; exit 1; }

result="$(wrk -t2 -c50 -d10s "http://127.0.0.1:$port/ping")"
echo "$result"
echo "requests/second: $(awk '/^Requests\/sec:/ {print $2}' <<<"$result")"
