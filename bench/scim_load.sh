#!/usr/bin/env bash
# Requests per second and latency of an authenticated GET /scim/v2/Users?filter=... through
# scim-gateway, vorn-connector and vorn-simulator, measured with wrk; then the gateway alone
# (GET /scim/v2/Groups, answered without the connector) for comparison.
# Usage: bench/scim_load.sh BUILD_DIR   (a Release build folder: scripts/build release). Builds nothing.
# Everything runs on 127.0.0.1 and stops when the script ends.
set -euo pipefail

build_dir="$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)"
root="$(cd "$(dirname "$0")/.." && pwd)"
command -v wrk >/dev/null || { echo "wrk is not installed (Debian package wrk)" >&2; exit 1; }

work="$(mktemp -d -t scim-load.XXXXXX)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
wait_for_port() {
  for _ in $(seq 1 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "nothing listens on port $1; logs in $work" >&2
  exit 1
}

sim_port="$(free_port)"; connector_port="$(free_port)"; gateway_port="$(free_port)"

"$build_dir/tools/vorn-simulator/vorn-simulator" --quiet --port "$sim_port" \
  --seed "$root/tools/vorn-simulator/examples/demo-seed.yaml" >"$work/simulator.log" 2>&1 &
pids+=($!)
wait_for_port "$sim_port"

# Test data of the demo seed and fixture, not secrets.
cat >"$work/connector.yaml" <<EOF
connector: {hostname: 127.0.0.1, port: $connector_port}
vorn: {ip_address: 127.0.0.1, port: "$sim_port", key: demo-access-key, name: vorn}
LDAP_DOMAIN: velmora-ad
APP_NAME: Velmora Vorn
AZURE_ADMIN_LOGIN_NAME: vorn-admin@velmora-demo.onmicrosoft.com
AZURE_ADMIN_LOGIN_PASSWORD: demo-azure-password
ROLES_UPDATE_TIME_IN_MINUTES: 600
EOF
cat >"$work/gateway.yaml" <<EOF
scim: {hostname: 127.0.0.1, port: "$gateway_port", start_delay_seconds: 0}
connector: {hostname: 127.0.0.1, port: "$connector_port"}
EOF

(cd "$work" && exec env HOME="$work" PATH="$build_dir/tools/fake-az/bin:$PATH" \
  FAKE_AZ_FIXTURE="$root/tools/fake-az/examples/demo-fixture.yaml" \
  "$build_dir/vorn-connector/vorn-connector" run --config "$work/connector.yaml" \
  >"$work/connector.log" 2>&1) &
pids+=($!)
wait_for_port "$connector_port"

signing_key="$("$build_dir/scim-gateway/scim-gateway" keygen)"
(cd "$work" && exec env HOME="$work" TOKEN_SIGNING_KEY="$signing_key" \
  "$build_dir/scim-gateway/scim-gateway" run --config "$work/gateway.yaml" \
  >"$work/gateway.log" 2>&1) &
pids+=($!)
wait_for_port "$gateway_port"

base="http://127.0.0.1:$gateway_port/scim/v2"
token="$(curl -sS --fail -X POST "$base/token" -d productName=vorn -d userName=api-admin \
  -d password=demo-access-key)"
users="$base/Users?filter=userName%20eq%20%22carol%40velmora-demo.onmicrosoft.com%22"
curl -sS --fail -o /dev/null -H "Authorization: Bearer $token" "$users"

measure() {
  local label="$1" connections="$2" url="$3" result
  result="$(wrk -t1 -c"$connections" -d10s --latency -H "Authorization: Bearer $token" "$url")"
  grep -q "Non-2xx" <<<"$result" && { echo "$result"; echo "non-2xx answers" >&2; exit 1; }
  printf '%-34s %3s connections  %9s req/s  p50 %8s  p99 %8s\n' "$label" "$connections" \
    "$(awk '/^Requests\/sec:/ {print $2}' <<<"$result")" \
    "$(awk '$1 == "50%" {print $2}' <<<"$result")" "$(awk '$1 == "99%" {print $2}' <<<"$result")"
}
measure "Users?filter (whole stack)" 1 "$users"
measure "Users?filter (whole stack)" 8 "$users"
measure "Groups (gateway alone)" 8 "$base/Groups"
