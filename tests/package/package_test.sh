#!/usr/bin/env bash
# The Debian package of the programs built in BUILD_DIR, made by scripts/package as an operator
# would: it holds the programs (whose --version is the CMake project's version), their manual
# pages (which render without a warning and document every subcommand and its options), the units
# (which start the programs in /usr/bin), the example configuration as conffiles, the alert rules
# and the maintainer scripts, carries the CMake project's version, and lintian reports no error and
# no warning. Exit status 77 (skipped) when dpkg-dev, lintian or help2man is missing.
#   tests/package/package_test.sh BUILD_DIR
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
build_dir="$1"
for tool in dpkg-deb dpkg-shlibdeps lintian help2man man; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing (scripts/setup installs it)"; exit 77; }
done

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

deb="$("$root/scripts/package" --build-dir "$build_dir" --output "$out" --quick | tail -n 1)"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build_dir/CMakeCache.txt")"
[ "$(basename "$deb")" = "velmora-bridge_${version}_amd64.deb" ] ||
  fail "the package is named $(basename "$deb"), not velmora-bridge_${version}_amd64.deb"
[ "$(dpkg-deb --field "$deb" Version)" = "$version" ] || fail "the package's version is not $version"

contents="$(dpkg-deb --contents "$deb")"
expect_file() {  # path mode
  grep -Eq "^$2 root/root .* \./${1#/}\$" <<<"$contents" || fail "no $1 with mode $2 in the package"
}
expect_file /usr/bin/scim-gateway -rwxr-xr-x
expect_file /usr/bin/vorn-connector -rwxr-xr-x
expect_file /lib/systemd/system/scim-gateway.service -rw-r--r--
expect_file /lib/systemd/system/vorn-connector.service -rw-r--r--
expect_file /usr/share/doc/velmora-bridge/copyright -rw-r--r--
expect_file /usr/share/man/man8/scim-gateway.8.gz -rw-r--r--
expect_file /usr/share/man/man8/vorn-connector.8.gz -rw-r--r--
expect_file /usr/share/velmora-bridge/prometheus/velmora-bridge-rules.yaml -rw-r--r--

conffiles="$(dpkg-deb --info "$deb" conffiles)"
for file in gateway.yaml connector.yaml secrets.env; do
  expect_file "/etc/velmora-bridge/$file" -rw-r--r--
  grep -qx "/etc/velmora-bridge/$file" <<<"$conffiles" || fail "/etc/velmora-bridge/$file is no conffile"
done
for script in postinst prerm postrm; do
  dpkg-deb --info "$deb" "$script" >/dev/null || fail "no $script"
done
postinst="$(dpkg-deb --info "$deb" postinst)"
grep -q 'adduser --system' <<<"$postinst" || fail "the postinst creates no system user"
grep -q 'deb-systemd-invoke start' <<<"$postinst" && fail "the postinst starts a service"

mkdir "$out/root"
dpkg-deb --extract "$deb" "$out/root"
for unit in scim-gateway vorn-connector; do
  grep -q "^ExecStart=/usr/bin/$unit " "$out/root/lib/systemd/system/$unit.service" ||
    fail "$unit.service does not start /usr/bin/$unit"
done
# The packaged programs run (stripped, with their libraries).
for program in scim-gateway vorn-connector; do
  "$out/root/usr/bin/$program" --help >/dev/null || fail "/usr/bin/$program --help failed"
  printed="$("$out/root/usr/bin/$program" --version)" || fail "/usr/bin/$program --version failed"
  [ "$printed" = "$program $version" ] || fail "$program --version printed \"$printed\""
done

# The manual pages render without a warning (as lintian renders them) and document every
# subcommand with its options and the top-level options.
expect_in_page() {  # program text...
  local program=$1 page="$out/root/usr/share/man/man8/$1.8.gz" rendered warnings
  warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 \
    >/dev/null)" || fail "man cannot render $program.8"
  [ -z "$warnings" ] || fail "$program.8 renders with warnings:"$'\n'"$warnings"
  rendered="$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$page" 2>/dev/null)"
  for text in "${@:2}"; do
    grep -qF -- "$text" <<<"$rendered" || fail "$program.8 does not mention \"$text\""
  done
}
expect_in_page scim-gateway "scim-gateway run" "scim-gateway keygen" "--api-key" \
  "scim-gateway check" "--config" "--version" "$version" "vorn-connector(8)"
expect_in_page vorn-connector "vorn-connector run" "vorn-connector check" \
  "vorn-connector reconcile" "--dry-run" "--json" "--config" "--version" "$version" \
  "scim-gateway(8)"

lintian_report="$(lintian --fail-on error,warning "$deb" 2>&1)" ||
  fail "lintian reports errors or warnings:"$'\n'"$lintian_report"
echo "$lintian_report"

if [ "$failures" -gt 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "package: $(basename "$deb") holds the programs, manual pages, units, configuration and alert" \
  "rules; lintian: no error, no warning"
