#!/bin/bash
# Instructions per request, counted by callgrind: repeatable where wall-clock
# numbers are not. One httpd process (-X) serves N requests of each kind
# (a) without the module and (c) with it and the shipped default profile:
#   get   GET /index.html?q=hello%20world&page=2&sort=name&id=5&lang=en
#   post  POST /checkout, the 4 KiB form of form_body.py, to mod_reflector
#   json  POST /checkout, the 4 KiB JSON document of form_body.py --json
#         (only when asked for in BW_CG_CASES)
# Counted is everything the process does for the keep-alive connection
# (ap_run_process_connection: reading each request with its post-read hooks,
# all other hooks, the handler, the output filters and the logging),
# divided by the number of requests. Run as root.
#
# BW_CG_CASES     the requests to count (default "get post")
# BW_CG_REQUESTS  requests per run (default 200)
# BW_CG_PROFILE   folder with the site.xml and rules.xml of (c)'s profile
#                 (default profiles/default)
# BW_CG_KEEP      a folder to keep the callgrind outputs in, for callgrind_annotate
# BW_BUILD_DIR    build tree holding bw_engine.so and bwcompile
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=../../scripts/lib/httpd-common.sh
. "$top/scripts/lib/httpd-common.sh"

build=${BW_BUILD_DIR:-$top/build}
requests=${BW_CG_REQUESTS:-200}
[ "$(id -u)" -eq 0 ] || bw_die "run as root (httpd serves as www-data)"
for tool in valgrind callgrind_annotate ab; do
  command -v "$tool" > /dev/null || bw_die "$tool is not installed"
done
[ -f "$build/engine/bw_engine.so" ] || bw_die "$build/engine/bw_engine.so is missing: build first"

work=$(mktemp -d /tmp/bw-callgrind-XXXXXX)
chmod 0755 "$work"
full=$work/velmont-full
root=$work/velmont
vg_pid=
cleanup() {
  [ -z "$vg_pid" ] || kill -TERM "$vg_pid" 2> /dev/null || true
  bw_remove_client_table "$root"
  rm -rf "$work"
}
trap cleanup EXIT

install -d -m 0755 "$work/htdocs"
printf '<!DOCTYPE html>\n<html><head><title>index</title></head><body><p>hello</p></body></html>\n' \
  > "$work/htdocs/index.html"
bw_write_form_request "$work"
bw_write_json_request "$work"
get_path="/index.html?q=hello%20world&page=2&sort=name&id=5&lang=en"

bw_make_roots "$full" "$root"
bw_install_default_profile "$full" "$root" "$build/tools/bwcompile/bwcompile" "${BW_CG_PROFILE:-$top/profiles/default}"
cp "$build/engine/bw_engine.so" "$work/bw_engine.so"

port=$(bw_free_port)
bw_write_bench_config "$work/a" "$port" "" 1 "$work/htdocs" /checkout
bw_write_bench_config "$work/c" "$port" "$work/bw_engine.so" 1 "$work/htdocs" /checkout
# The server drops to www-data before callgrind writes its file.
install -d -m 0755 -o www-data "$work/out"

# count SERVER CASE: prints the instructions per request.
count() {
  local out=$work/out/$1.$2 i
  install -m 0600 -o www-data /dev/null "$out"
  env VELMONT_FULL_ROOT="$full" VELMONT_ROOT="$root" valgrind --tool=callgrind --vgdb=no --callgrind-out-file="$out" \
    --collect-atstart=no --toggle-collect=ap_run_process_connection "$BW_APACHE" -X -f "$work/$1/httpd.conf" \
    > "$work/out/$1.$2.log" 2>&1 &
  vg_pid=$!
  for i in $(seq 300); do bw_port_open "$port" && break; sleep 0.1; done
  bw_port_open "$port" || bw_die "httpd under callgrind did not start: $(tail -3 "$work/out/$1.$2.log")"
  # httpd listens before the modules' start-up is done, which under
  # callgrind takes minutes for a large profile: ab waits for the answer.
  if [ "$2" = post ]; then
    ab -q -k -s 900 -n "$requests" -p "$work/post_body.txt" -T application/x-www-form-urlencoded -H 'Host: 127.0.0.1' \
      "http://127.0.0.1:$port/checkout" > "$work/out/ab.log"
  elif [ "$2" = json ]; then
    ab -q -k -s 900 -n "$requests" -p "$work/json_body.txt" -T application/json -H 'Host: 127.0.0.1' \
      "http://127.0.0.1:$port/checkout" > "$work/out/ab.log"
  else
    ab -q -k -s 900 -n "$requests" -H 'Host: 127.0.0.1' "http://127.0.0.1:$port$get_path" > "$work/out/ab.log"
  fi
  grep -q '^Failed requests: *0' "$work/out/ab.log" || bw_die "requests failed: $(cat "$work/out/ab.log")"
  kill -TERM "$(cat "$work/$1/httpd.pid")"
  wait "$vg_pid" || true
  vg_pid=
  [ -z "${BW_CG_KEEP:-}" ] || cp "$out" "$BW_CG_KEEP/"
  # awk reads to the end: an early exit would fail the pipeline.
  callgrind_annotate "$out" 2> /dev/null | awk -v n="$requests" '/PROGRAM TOTALS/ && !done { gsub(",", "", $1); print int($1 / n); done = 1 }'
}

printf '%-5s %14s %14s %10s\n' case "plain instr" "engine instr" "added"
for case in ${BW_CG_CASES:-get post}; do
  [ "$case" = get ] || [ "$case" = post ] || [ "$case" = json ] || bw_die "BW_CG_CASES: unknown request '$case'"
  a=$(count a "$case")
  c=$(count c "$case")
  printf '%-5s %14s %14s %10s\n' "$case" "$a" "$c" "$((c - a))"
done
echo "(instructions per request over the keep-alive connection; $requests requests per run)"
