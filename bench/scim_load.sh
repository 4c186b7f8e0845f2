#!/usr/bin/env bash
# Requests per second and latency of an authenticated GET /scim/v2/Users?filter=... through
# scim-gateway, vorn-connector and vorn-simulator, measured with wrk; then the gateway alone
# (GET /scim/v2/Groups, answered without the connector) and, as the reference of this machine,
# nginx's static answer on loopback, measured in the same run: absolute figures vary with the
# machine's load, their ratio to nginx's much less.
# Usage: bench/scim_load.sh BUILD_DIR   (a Release build folder: scripts/build release). Builds nothing.
# The stack is started by the folder's testsupport/stack/stack (the example seed and fixture)
# on 127.0.0.1 and stops when the script ends.
set -euo pipefail

build_dir="$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)"
root="$(cd "$(dirname "$0")/.." && pwd)"
command -v wrk >/dev/null || { echo "wrk is not installed (Debian package wrk)" >&2; exit 1; }
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"
[ -x "$nginx_bin" ] || { echo "nginx is not installed (Debian package nginx)" >&2; exit 1; }
[ -x "$build_dir/testsupport/stack/stack" ] ||
  { echo "$build_dir/testsupport/stack/stack is not built (scripts/build release stack)" >&2
    exit 1; }
# shellcheck source=../testsupport/stack/stack.bash
. "$root/testsupport/stack/stack.bash"

work="$(mktemp -d -t scim-load.XXXXXX)"
nginx_pid=""
cleanup() {
  [ -n "$nginx_pid" ] && { kill "$nginx_pid" 2>/dev/null; wait "$nginx_pid" 2>/dev/null; } || true
  stack_stop || true
  rm -rf "$work"
}
trap cleanup EXIT

if ! stack_start "$work/stack.env" "$work/stack.out" "$build_dir/testsupport/stack/stack" \
    --bin-dir "$build_dir" --dir "$work/stack"; then
  cat "$work/stack.out" >&2
  exit 1
fi

users="$VVB_SCIM_URL/Users?filter=userName%20eq%20%22carol%40velmora-demo.onmicrosoft.com%22"
curl -sS --fail -o /dev/null -H "Authorization: Bearer $VVB_TOKEN" "$users"

# nginx answering a static text on a free loopback port, in the foreground under this script.
start_nginx() {
  local port
  for _ in $(seq 1 20); do
    port=$((20000 + RANDOM % 40000))
    cat >"$work/nginx.conf" <<CONF
daemon off; worker_processes auto; pid $work/nginx.pid; error_log $work/nginx.err;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/t1; proxy_temp_path $work/t2; fastcgi_temp_path $work/t3;
  uwsgi_temp_path $work/t4; scgi_temp_path $work/t5;
  server { listen 127.0.0.1:$port; location / { return 200 "ok\n"; } }
}
CONF
    "$nginx_bin" -c "$work/nginx.conf" -p "$work" 2>>"$work/nginx.err" &
    nginx_pid=$!
    for _ in $(seq 1 50); do
      if curl -sf -o /dev/null "http://127.0.0.1:$port/"; then nginx_url="http://127.0.0.1:$port/"; return 0; fi
      kill -0 "$nginx_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill "$nginx_pid" 2>/dev/null; wait "$nginx_pid" 2>/dev/null || true
    nginx_pid=""
  done
  cat "$work/nginx.err" >&2
  return 1
}
start_nginx || { echo "nginx did not start" >&2; exit 1; }

# Prints one line and leaves the requests per second in $rate.
measure() {
  local label="$1" connections="$2" url="$3" result
  result="$(wrk -t1 -c"$connections" -d10s --latency -H "Authorization: Bearer $VVB_TOKEN" "$url")"
  grep -q "Non-2xx" <<<"$result" && { echo "$result"; echo "non-2xx answers" >&2; exit 1; }
  rate="$(awk '/^Requests\/sec:/ {print $2}' <<<"$result")"
  printf '%-34s %3s connections  %9s req/s  p50 %8s  p99 %8s\n' "$label" "$connections" \
    "$rate" "$(awk '$1 == "50%" {print $2}' <<<"$result")" "$(awk '$1 == "99%" {print $2}' <<<"$result")"
}
measure "Users?filter (whole stack)" 1 "$users"
measure "Users?filter (whole stack)" 8 "$users"
stack_rate="$rate"
measure "Groups (gateway alone)" 8 "$VVB_SCIM_URL/Groups"
gateway_rate="$rate"
measure "nginx static answer (reference)" 8 "$nginx_url"
nginx_rate="$rate"
awk -v s="$stack_rate" -v g="$gateway_rate" -v n="$nginx_rate" 'BEGIN {
  printf "of nginx at 8 connections: whole stack %.1f%%, gateway alone %.1f%%\n", 100 * s / n, 100 * g / n }' 
