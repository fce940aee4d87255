#!/bin/bash
# The protection report: compiles a profile, starts a prefork Apache with
# the engine and that profile in front of a site that answers GET and POST
# at / with 200, and sends it every line of the protection corpus
# (report.py): each attack line as a query parameter, a url-encoded form
# field and a JSON body field, each ordinary line as the recorded query
# string. Prints the refused share per class and form and the ordinary
# lines' refused share; the misses and false positives go to files.
# With --peer a second, plain Apache with Debian's mod_security2 and its
# packaged core rule set (defaults: paranoia level 1, blocking) gets the
# same requests, and the table shows both side by side. Run as root after
# a build.
#
#   bench/protection/report.sh [--profile DIR] [--build-dir DIR] [--corpus DIR]
#       [--excluded FILE] [--out DIR] [--markdown FILE] [--block-status N]
#       [--workers N] [--peer]
#
# BW_BUILD_DIR  build tree holding engine/bw_engine.so and bwcompile (or --build-dir)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
# shellcheck source=../../scripts/lib/httpd-common.sh
. "$top/scripts/lib/httpd-common.sh"

python=/usr/bin/python3
build=${BW_BUILD_DIR:-$top/build}
profile=$top/profiles/default
corpus=$(cd "$top/.." && pwd)/shared/corpus/protection
workers=8
block_status=
peer=0
passed=()  # options handed on to report.py as they are

usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; exit "${1:-0}"; }
option_value() { [ "$#" -ge 2 ] && [ -n "$2" ] || bw_die "$1 needs a value"; }

while [ "$#" -gt 0 ]; do
  case $1 in
    --profile) option_value "$@"; profile=$2; shift 2 ;;
    --build-dir) option_value "$@"; build=$2; shift 2 ;;
    --corpus) option_value "$@"; corpus=$2; shift 2 ;;
    --block-status) option_value "$@"; block_status=$2; shift 2 ;;
    --workers) option_value "$@"; workers=$2; shift 2 ;;
    --excluded | --out | --markdown) option_value "$@"; passed+=("$1" "$(realpath -m "$2")"); shift 2 ;;
    --peer) peer=1; shift ;;
    -h | --help) usage 0 ;;
    *) echo "unknown option: $1" >&2; usage 2 ;;
  esac
done

# ---- everything needed is there before anything starts ----
[ "$(id -u)" -eq 0 ] || bw_die "run as root (httpd serves as www-data)"
[ -f "$build/engine/bw_engine.so" ] || bw_die "$build/engine/bw_engine.so is missing: build first (scripts/build.sh)"
bwcompile=$build/tools/bwcompile/bwcompile
[ -x "$bwcompile" ] || bw_die "$bwcompile is missing: build first (scripts/build.sh)"
[ -f "$profile/site.xml" ] && [ -f "$profile/rules.xml" ] || bw_die "$profile: no site.xml and rules.xml there"
[ -d "$corpus" ] || bw_die "corpus folder $corpus does not exist (--corpus DIR)"
[ -f "$corpus/legitimate/query-strings.txt" ] || bw_die "$corpus/legitimate/query-strings.txt is missing"
case $workers in '' | *[!0-9]* | 0) bw_die "--workers: a positive number" ;; esac
crs=/usr/share/modsecurity-crs/owasp-crs.load
if [ "$peer" = 1 ]; then
  for package in libapache2-mod-security2 modsecurity-crs; do
    dpkg-query -W -f '${Status}' "$package" 2> /dev/null | grep -q 'install ok installed' ||
      bw_die "--peer needs Debian's $package: apt-get install -y libapache2-mod-security2 modsecurity-crs"
  done
  [ -f "$crs" ] && [ -f /etc/modsecurity/modsecurity.conf-recommended ] ||
    bw_die "--peer: the packaged files $crs and /etc/modsecurity/modsecurity.conf-recommended are missing"
fi

# The status the profile refuses with, unless given.
if [ -z "$block_status" ]; then
  block_status=$("$python" - "$profile/site.xml" <<'EOF'
import sys
import xml.etree.ElementTree as ET
handling = ET.parse(sys.argv[1]).getroot().find("error_handling")
kind = (handling.findtext("type") or "").strip() if handling is not None else ""
if kind == "redirect":
    sys.exit("the profile redirects on a block: give the redirect's status with --block-status")
status = (handling.findtext("http_status") or "").strip() if handling is not None else ""
print(status or 403)
EOF
  ) || bw_die "cannot read the block status from $profile/site.xml"
fi
case $block_status in '' | *[!0-9]*) bw_die "block status '$block_status' is not a number" ;; esac

work=$(mktemp -d /tmp/bw-protection-XXXXXX)
chmod 0755 "$work"
full=$work/velmont-full
root=$work/velmont

cleanup() {
  bw_httpd_stop "$work/engine/httpd.pid" "$work/engine/httpd.conf" || true
  bw_httpd_stop "$work/peer/httpd.pid" "$work/peer/httpd.conf" || true
  bw_remove_client_table "$root"
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  "$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# ---- the site: a page for GET, the request body sent back for POST ----
install -d -m 0755 "$work/htdocs"
printf '<!DOCTYPE html>\n<html><head><title>site</title></head><body><p>A page.</p></body></html>\n' \
  > "$work/htdocs/index.html"
# GET / serves the page, POST / goes to mod_reflector. Without
# DirectoryCheckHandler, mod_dir would hand a POST to / to the index page
# through a subrequest (always a GET) and the page would answer it.
site_extra='DirectoryCheckHandler On
<If "%{REQUEST_METHOD} == '"'POST'"'">
    SetHandler reflector
</If>'

# ---- the engine with the profile ----
bw_make_roots "$full" "$root"
bw_install_default_profile "$full" "$root" "$bwcompile" "$profile"
cp "$build/engine/bw_engine.so" "$work/bw_engine.so"

engine_port=$(free_port)
bw_write_bench_config "$work/engine" "$engine_port" "$work/bw_engine.so" "$workers" "$work/htdocs" /reflect "$site_extra"
bw_httpd_start "$work/engine/httpd.conf" "$work/engine/httpd.pid" "$engine_port" "$work/engine/error.log" "$full" "$root"
if [ "$(curl -s "http://127.0.0.1:$engine_port/Brakewell/module_status")" != "Brakewell module is loaded" ]; then
  tail -n 30 "$work/engine/error.log" >&2
  bw_die "the module does not answer in the engine server (its error log above)"
fi
targets=(--target Brakewell "127.0.0.1:$engine_port" "$block_status")

# ---- the peer: the packaged module and rules, configured in the temporary root ----
if [ "$peer" = 1 ]; then
  peer_dir=$work/peer
  install -d -m 0755 "$peer_dir" "$peer_dir/modsecurity"
  install -d -m 0750 -o www-data -g www-data "$peer_dir/tmp" "$peer_dir/data"
  # Debian's recommended settings with the engine switched from detection
  # only to blocking. The audit log is off and its matches stay out of the
  # error log (security2:crit below): writing out every refused request
  # would measure the disk, not the rules, and fill /tmp with some 250 MB.
  sed -e 's/^SecRuleEngine .*/SecRuleEngine On/' \
    -e 's/^SecAuditEngine .*/SecAuditEngine Off/' \
    -e "s|^SecAuditLog .*|SecAuditLog $peer_dir/audit.log|" \
    -e "s|^SecTmpDir .*|SecTmpDir $peer_dir/tmp/|" \
    -e "s|^SecDataDir .*|SecDataDir $peer_dir/data/|" \
    /etc/modsecurity/modsecurity.conf-recommended > "$peer_dir/modsecurity/modsecurity.conf"
  cp /etc/modsecurity/unicode.mapping "$peer_dir/modsecurity/"
  grep -qx 'SecRuleEngine On' "$peer_dir/modsecurity/modsecurity.conf" ||
    bw_die "--peer: could not switch the peer's engine on"
  peer_port=$(free_port)
  while [ "$peer_port" = "$engine_port" ]; do peer_port=$(free_port); done
  bw_write_bench_config "$peer_dir" "$peer_port" "" "$workers" "$work/htdocs" /reflect "$site_extra
LoadModule unique_id_module $BW_APACHE_MODULES/mod_unique_id.so
LoadModule security2_module $BW_APACHE_MODULES/mod_security2.so
LogLevel warn security2:crit
Include \"$peer_dir/modsecurity/modsecurity.conf\"
Include \"$crs\""
  bw_httpd_start "$peer_dir/httpd.conf" "$peer_dir/httpd.pid" "$peer_port" "$peer_dir/error.log" "$full" "$root"
  crs_version=$(dpkg-query -W -f '${Version}' modsecurity-crs)
  # Its rules refuse with 403 (the rule set's default deny status).
  targets+=(--target peer "127.0.0.1:$peer_port" 403)
fi

# Paths as the repository's docs give them: the profile from the top, the corpus beside it.
title="Profile $(realpath --relative-base="$top" "$profile"), corpus $(realpath --relative-to="$top" "$corpus")"
if [ "$peer" = 1 ]; then
  title="$title
peer: Apache with mod_security2 $(dpkg-query -W -f '${Version}' libapache2-mod-security2) and the core rule set"
  title="$title $crs_version (packaged defaults: paranoia level 1, anomaly threshold 5)"
fi

"$python" "$here/report.py" "${targets[@]}" --corpus "$corpus" --workers "$workers" --title "$title" "${passed[@]}"

# A child that died on a request shows as a socket error above; say so here too.
for server in engine peer; do
  [ -f "$work/$server/error.log" ] || continue
  crashes=$(grep -c 'exit signal' "$work/$server/error.log" || true)
  [ "$crashes" = 0 ] || echo "warning: $crashes children of the $server server died on a signal" >&2
done
echo "run time: ${SECONDS} s (compiling, starting the servers and all requests)"
