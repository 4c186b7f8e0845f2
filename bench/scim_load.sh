#!/usr/bin/env bash
# Requests per second and latency of an authenticated GET /scim/v2/Users?filter=... through
# scim-gateway, vorn-connector and vorn-simulator, measured with wrk; then the gateway alone
# (GET /scim/v2/Groups, answered without the connector) for comparison.
# Usage: bench/scim_load.sh BUILD_DIR   (a Release build folder: scripts/build release). Builds nothing.
# The stack is started by the folder's tools/stack/stack (the example seed and fixture) on
# 127.0.0.1 and stops when the script ends.
set -euo pipefail

build_dir="$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)"
root="$(cd "$(dirname "$0")/.." && pwd)"
command -v wrk >/dev/null || { echo "wrk is not installed (Debian package wrk)" >&2; exit 1; }
[ -x "$build_dir/tools/stack/stack" ] ||
  { echo "$build_dir/tools/stack/stack is not built (scripts/build release stack)" >&2; exit 1; }
# shellcheck source=../tools/stack/stack.bash
. "$root/tools/stack/stack.bash"

work="$(mktemp -d -t scim-load.XXXXXX)"
cleanup() {
  stack_stop || true
  rm -rf "$work"
}
trap cleanup EXIT

if ! stack_start "$work/stack.env" "$work/stack.out" "$build_dir/tools/stack/stack" \
    --bin-dir "$build_dir" --dir "$work/stack"; then
  cat "$work/stack.out" >&2
  exit 1
fi

users="$VVB_SCIM_URL/Users?filter=userName%20eq%20%22carol%40velmora-demo.onmicrosoft.com%22"
curl -sS --fail -o /dev/null -H "Authorization: Bearer $VVB_TOKEN" "$users"

measure() {
  local label="$1" connections="$2" url="$3" result
  result="$(wrk -t1 -c"$connections" -d10s --latency -H "Authorization: Bearer $VVB_TOKEN" "$url")"
  grep -q "Non-2xx" <<<"$result" && { echo "$result"; echo "non-2xx answers" >&2; exit 1; }
  printf '%-34s %3s connections  %9s req/s  p50 %8s  p99 %8s\n' "$label" "$connections" \
    "$(awk '/^Requests\/sec:/ {print $2}' <<<"$result")" \
    "$(awk '$1 == "50%" {print $2}' <<<"$result")" "$(awk '$1 == "99%" {print $2}' <<<"$result")"
}
measure "Users?filter (whole stack)" 1 "$users"
measure "Users?filter (whole stack)" 8 "$users"
measure "Groups (gateway alone)" 8 "$VVB_SCIM_URL/Groups"
