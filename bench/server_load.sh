#!/usr/bin/env bash
# The HTTP server under load, beside nginx's static answer measured in the same run (figures on a
# shared machine vary; the ratio is what compares):
#   1. requests/s (wrk) of nginx's static answer, the trivial server's GET /ping and the gateway's
#      own GET /scim/v2;
#   2. the gateway's resident memory growth under 8 slow connections, each sending all but the last
#      byte of a 1 MiB body to POST /scim/v2/token;
#   3. the gateway's thread count while it holds 5,000 and 10,000 idle keep-alive connections
#      (the descriptor limit is raised to the hard limit; fewer when that does not allow them).
# Usage: bench/server_load.sh BUILD_DIR   (a Release build folder holding
# testsupport/stack/stack, the programs it starts, and bench/trivial_server: scripts/build
# release). Builds nothing.
set -euo pipefail

build_dir="$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)"
root="$(cd "$(dirname "$0")/.." && pwd)"
command -v wrk >/dev/null || { echo "wrk is not installed (Debian package wrk)" >&2; exit 1; }
command -v nginx >/dev/null || { echo "nginx is not installed (Debian package nginx)" >&2; exit 1; }
[ -x "$build_dir/testsupport/stack/stack" ] ||
  { echo "$build_dir/testsupport/stack/stack is not built (scripts/build release stack)" >&2
    exit 1; }
trivial="$build_dir/bench/trivial_server"
# shellcheck source=../testsupport/stack/stack.bash
. "$root/testsupport/stack/stack.bash"

# Every connection is a descriptor, in the gateway and in the client that holds them.
ulimit -n "$(ulimit -Hn)"
echo "descriptor limit: $(ulimit -n) (hard limit $(ulimit -Hn))"

work="$(mktemp -d -t server-load.XXXXXX)"
nginx_pid="" trivial_pid="" holder_pid=""
cleanup() {
  for pid in $holder_pid $trivial_pid $nginx_pid; do kill "$pid" 2>/dev/null || true; done
  for pid in $holder_pid $trivial_pid $nginx_pid; do wait "$pid" 2>/dev/null || true; done
  stack_stop || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Waits until FILE has a line matching PATTERN (at most 60 s); prints that line.
wait_for_line() {
  local file=$1 pattern=$2 line=""
  for _ in $(seq 1 600); do
    line="$(grep -m1 -E "$pattern" "$file" 2>/dev/null || true)"
    [ -n "$line" ] && { echo "$line"; return 0; }
    sleep 0.1
  done
  return 1
}

# nginx's static answer, as many workers as cores.
nginx_port="$(free_port)"
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes auto;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/nginx;
  proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx;
  scgi_temp_path $work/nginx;
  server {
    listen 127.0.0.1:$nginx_port;
    location / { return 200 "Velmora Vorn SCIM API"; }
  }
}
CONF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
nginx_pid=$!

if [ -x "$trivial" ]; then
  "$trivial" 0 >"$work/trivial.out" 2>&1 &
  trivial_pid=$!
  trivial_port="$(wait_for_line "$work/trivial.out" '^listening on' | sed 's/.*://')"
fi

if ! stack_start "$work/stack.env" "$work/stack.out" "$build_dir/testsupport/stack/stack" \
    --bin-dir "$build_dir" --dir "$work/stack"; then
  cat "$work/stack.out" >&2
  exit 1
fi
gateway_pid="$(pgrep -P "$stack_pid" -x scim-gateway)"
gateway_port="${VVB_SCIM_URL#http://127.0.0.1:}"
gateway_port="${gateway_port%%/*}"
for _ in $(seq 1 100); do curl -s -o /dev/null "http://127.0.0.1:$nginx_port/" && break; sleep 0.1; done

# 1. Requests per second, each measured twice in turns so that a passing load on the machine
#    touches all of them alike.
rate() {
  wrk -t2 -c50 -d8s "$1" | awk '/^Requests\/sec:/ {print $2}'
}
declare -A best=()
for round in 1 2; do
  for target in nginx trivial gateway; do
    case $target in
      nginx) url="http://127.0.0.1:$nginx_port/" ;;
      trivial) [ -n "$trivial_pid" ] || continue; url="http://127.0.0.1:$trivial_port/ping" ;;
      gateway) url="http://127.0.0.1:$gateway_port/scim/v2" ;;
    esac
    figure="$(rate "$url")"
    echo "round $round: $target $figure requests/s"
    if [ -z "${best[$target]:-}" ] || awk -v a="$figure" -v b="${best[$target]}" 'BEGIN {exit !(a > b)}'; then
      best[$target]=$figure
    fi
  done
done
echo "requests/s (best of 2): nginx static ${best[nginx]}, trivial server ${best[trivial]:-not built}, gateway GET /scim/v2 ${best[gateway]}"
awk -v g="${best[gateway]}" -v n="${best[nginx]}" \
  'BEGIN {printf "gateway GET /scim/v2 at %.0f%% of nginx static\n", 100 * g / n}'
if [ -n "${best[trivial]:-}" ]; then
  awk -v t="${best[trivial]}" -v n="${best[nginx]}" \
    'BEGIN {printf "trivial server at %.0f%% of nginx static\n", 100 * t / n}'
fi

status_value() { awk -v key="$2:" '$1 == key {print $2}' "/proc/$1/status"; }

# Starts the connection holder with the given arguments and waits until it holds them; sets
# `held` to the number held.
hold() {
  TIME_LIMIT=120 python3 "$root/bench/hold_connections.py" "$@" >"$work/holder.out" 2>"$work/holder.err" &
  holder_pid=$!
  local ready
  ready="$(wait_for_line "$work/holder.out" '^ready ')" || { cat "$work/holder.err" >&2; return 1; }
  cat "$work/holder.err" >&2
  held="${ready#ready }"
}
release() {
  kill "$holder_pid" 2>/dev/null || true
  wait "$holder_pid" 2>/dev/null || true
  holder_pid=""
}

# 2. Memory under slow bodies.
rss_before="$(status_value "$gateway_pid" VmRSS)"
hold slow-body 8 "$gateway_port" /scim/v2/token 1048576
sleep 2  # the gateway reads what the holder sent; there is no event to wait for from outside
rss_after="$(status_value "$gateway_pid" VmRSS)"
release
echo "gateway RSS with $held slow 1 MiB bodies: $rss_before kB -> $rss_after kB" \
     "(growth $(( (rss_after - rss_before) / 1024 )) MB)"

# 3. Threads while idle connections are held (each side needs a descriptor per connection).
threads_at_rest="$(status_value "$gateway_pid" Threads)"
echo "gateway threads with no connection: $threads_at_rest"
for count in 5000 10000; do
  hold idle "$count" "$gateway_port" /scim/v2
  answered="$(curl -s -m 10 "http://127.0.0.1:$gateway_port/scim/v2" || echo "no answer")"
  echo "gateway threads with $held idle connections: $(status_value "$gateway_pid" Threads)" \
       "(a new request meanwhile: \"$answered\"; RSS $(status_value "$gateway_pid" VmRSS) kB)"
  release
  # The closed connections' resources go before the next count (at most 60 s).
  for _ in $(seq 1 600); do
    [ "$(status_value "$gateway_pid" Threads)" -le "$threads_at_rest" ] && break
    sleep 0.1
  done
done
