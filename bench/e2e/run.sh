#!/bin/bash
# End-to-end cost of the engine: the same prefork Apache (a) without the
# module and (b) with it and the shipped default profile, measured with wrk
# in alternating rounds so that load from elsewhere on the machine hits
# both alike. Two requests:
#   get   a 1 KiB static page with a 10-parameter query string
#   post  a 4 KiB url-encoded form to an in-process handler that reads the
#         body and sends it back (mod_reflector)
#   json  a 4 KiB JSON document to the same handler (not measured unless
#         asked for in BW_E2E_CASES)
# Prints requests/s and latency percentiles per round, then the medians and
# the ratio b/a: the median of the paired rounds' ratios, the ratio of the
# medians and the spread, and for the GET the 95 % interval of the paired
# median and whether it lies above the target (paired_ratios.py). More
# rounds narrow the interval. Run as root.
#
# With BW_E2E_REFERENCE=1 a third server takes part in every round: (r) the
# plain server plus a module that makes only the two status calls the
# engine must make per request, on the same two profile files. r/a is then
# what those calls alone cost on this machine, the floor under b/a.
#
# BW_E2E_CASES        the requests to measure (default "get post"; also "json")
# BW_E2E_PROFILE      folder with the site.xml and rules.xml of (b)'s profile
#                     (default profiles/default)
# BW_E2E_GET_TARGET   the b/a the GET must reach (default 0.90; POST and JSON 0.75)
# BW_E2E_ROUNDS       rounds per case (default 9)
# BW_E2E_DURATION     seconds per wrk run (default 3)
# BW_E2E_CONNECTIONS  wrk connections = server children (default 16)
# BW_E2E_THREADS      wrk threads (default 2)
# BW_E2E_REFERENCE    1: also measure the reference server (r)
# BW_BUILD_DIR        build tree holding engine/bw_engine.so and bwcompile
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=../../scripts/lib/httpd-common.sh
. "$top/scripts/lib/httpd-common.sh"

build=${BW_BUILD_DIR:-$top/build}
cases=${BW_E2E_CASES:-get post}
rounds=${BW_E2E_ROUNDS:-9}
duration=${BW_E2E_DURATION:-3}
connections=${BW_E2E_CONNECTIONS:-16}
threads=${BW_E2E_THREADS:-2}
reference=${BW_E2E_REFERENCE:-0}
profile=${BW_E2E_PROFILE:-$top/profiles/default}
get_target=${BW_E2E_GET_TARGET:-0.90}

[ "$(id -u)" -eq 0 ] || bw_die "run as root (httpd serves as www-data)"
for case in $cases; do
  [ "$case" = get ] || [ "$case" = post ] || [ "$case" = json ] ||
    bw_die "BW_E2E_CASES: unknown request '$case' (get, post, json)"
done
command -v wrk > /dev/null || bw_die "wrk is not installed"
[ -f "$build/engine/bw_engine.so" ] || bw_die "$build/engine/bw_engine.so is missing: build first"
[ -x "$build/tools/bwcompile/bwcompile" ] || bw_die "$build/tools/bwcompile/bwcompile is missing: build first"
[ "$reference" != 1 ] || [ -f "$build/bench/e2e/bw_status_calls.so" ] ||
  bw_die "$build/bench/e2e/bw_status_calls.so is missing: build first"

work=$(mktemp -d /tmp/bw-e2e-XXXXXX)
chmod 0755 "$work"
full=$work/velmont-full
root=$work/velmont

cleanup() {
  bw_httpd_stop "$work/plain/httpd.pid" "$work/plain/httpd.conf" || true
  bw_httpd_stop "$work/engine/httpd.pid" "$work/engine/httpd.conf" || true
  [ "$reference" != 1 ] || bw_httpd_stop "$work/reference/httpd.pid" "$work/reference/httpd.conf" || true
  bw_remove_client_table "$root"
  rm -rf "$work"
}
trap cleanup EXIT

# ---- content: a 1 KiB page, the POST handler, the request bodies ----
install -d -m 0755 "$work/htdocs"
{
  printf '<!DOCTYPE html>\n<html><head><title>bench</title></head><body>\n<p>'
  head -c 2000 /dev/zero | tr '\0' 'x' | fold -w 64 | head -c 940
  printf '</p>\n</body></html>\n'
} | head -c 1024 > "$work/htdocs/page.html"
[ "$(stat -c %s "$work/htdocs/page.html")" -eq 1024 ] || bw_die "page is not 1 KiB"

query="id=1042&category=garden&sort=price&order=asc&page=3&size=24&lang=en&currency=EUR&q=wooden+bench&ref=newsletter"
get_path="/page.html?$query"

# 4 KiB of ordinary form fields, as a shop's checkout might send them.
bw_write_form_request "$work"
bw_write_json_request "$work"

# ---- the engine's roots with the default profile ----
bw_make_roots "$full" "$root"
[ -f "$profile/site.xml" ] && [ -f "$profile/rules.xml" ] || bw_die "BW_E2E_PROFILE: no site.xml and rules.xml in $profile"
bw_install_default_profile "$full" "$root" "$build/tools/bwcompile/bwcompile" "$profile"
cp "$build/engine/bw_engine.so" "$work/bw_engine.so"

write_config() {  # write_config NAME PORT WITH_ENGINE
  local module=
  [ "$3" = 1 ] && module=$work/bw_engine.so
  bw_write_bench_config "$work/$1" "$2" "$module" "$connections" "$work/htdocs" /form
}

plain_port=$(bw_free_port)
engine_port=$(bw_free_port)
[ "$plain_port" != "$engine_port" ] || engine_port=$(bw_free_port)
write_config plain "$plain_port" 0
write_config engine "$engine_port" 1
bw_httpd_start "$work/plain/httpd.conf" "$work/plain/httpd.pid" "$plain_port" "$work/plain/error.log" "$full" "$root"
bw_httpd_start "$work/engine/httpd.conf" "$work/engine/httpd.pid" "$engine_port" "$work/engine/error.log" "$full" "$root"
servers="a b"
if [ "$reference" = 1 ]; then
  cp "$build/bench/e2e/bw_status_calls.so" "$work/bw_status_calls.so"
  reference_port=$(bw_free_port)
  while [ "$reference_port" = "$plain_port" ] || [ "$reference_port" = "$engine_port" ]; do reference_port=$(bw_free_port); done
  bw_write_bench_config "$work/reference" "$reference_port" "" "$connections" "$work/htdocs" /form \
    "LoadModule bench_status_calls_module \"$work/bw_status_calls.so\"
BenchStatusFiles \"$full/etc/velmont.gmf\" \"$full/etc/smf/0.smf\""
  bw_httpd_start "$work/reference/httpd.conf" "$work/reference/httpd.pid" "$reference_port" "$work/reference/error.log" \
    "$full" "$root"
  servers="a b r"
fi

# ---- sanity: both answer 200, the engine is there and lets this traffic pass ----
[ "$(curl -s "http://127.0.0.1:$engine_port/Brakewell/module_status")" = "Brakewell module is loaded" ] ||
  bw_die "the module is not loaded in the engine server"
for port in "$plain_port" "$engine_port" ${reference_port:-}; do
  [ "$(bw_http_status "http://127.0.0.1:$port$get_path")" = 200 ] || bw_die "GET is not answered 200 on port $port"
  [ "$(bw_http_status --data-binary "@$work/post_body.txt" "http://127.0.0.1:$port/form")" = 200 ] ||
    bw_die "POST is not answered 200 on port $port"
  [ "$(bw_http_status -H 'Content-Type: application/json' --data-binary "@$work/json_body.txt" \
      "http://127.0.0.1:$port/form")" = 200 ] || bw_die "JSON POST is not answered 200 on port $port"
done
[ "$(bw_http_status "http://127.0.0.1:$engine_port/page.html?id=1%27%20union%20select%20password%20from%20users--")" = 403 ] ||
  bw_die "the engine server does not block an attack: the profile is not in force"

# ---- measurement ----
# run_wrk PORT CASE: prints "rps p50 p90 p99" (latencies in microseconds).
run_wrk() {
  case $2 in
    get) bw_wrk "http://127.0.0.1:$1$get_path" "$connections" "$threads" "$duration" ;;
    post) bw_wrk "http://127.0.0.1:$1/form" "$connections" "$threads" "$duration" "$work/post.lua" ;;
    json) bw_wrk "http://127.0.0.1:$1/form" "$connections" "$threads" "$duration" "$work/json.lua" ;;
  esac
}

results=$work/results.txt
: > "$results"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
echo "wrk: $threads threads, $connections connections, ${duration}s per run, $rounds alternating rounds"
echo "servers: prefork, $connections children each; (a) plain on :$plain_port, (b) engine + profile ${profile#$top/} on :$engine_port"
[ "$reference" != 1 ] || echo "         (r) plain + the engine's two status calls per request on :$reference_port"
echo
printf '%-5s %-5s %-6s %10s %9s %9s %9s\n' case round server req/s p50us p90us p99us
for case in $cases; do
  # Warm every child of both servers up (its profile load, the page cache) outside the measurement.
  for port in "$plain_port" "$engine_port"; do
    wrk -t "$threads" -c "$connections" -d 1s -H 'Host: 127.0.0.1' "http://127.0.0.1:$port$get_path" > /dev/null
  done
  for round in $(seq "$rounds"); do
    # Rotate which server goes first so none always follows another.
    read -r -a names <<< "$servers"
    for ((k = 0; k < ${#names[@]}; k++)); do
      server=${names[$(((k + round) % ${#names[@]}))]}
      case $server in a) port=$plain_port ;; b) port=$engine_port ;; r) port=$reference_port ;; esac
      read -r rps p50 p90 p99 < <(run_wrk "$port" "$case")
      printf '%-5s %-5s %-6s %10s %9s %9s %9s\n' "$case" "$round" "$server" "$rps" "$p50" "$p90" "$p99"
      echo "$case $round $server $rps $p50 $p90 $p99" >> "$results"
    done
  done
done

# Benign traffic must not have been blocked or logged: only the sanity
# check's attack is in the attack log.
events=$(sqlite3 "$full/log/Brakewell_db.bwb" 'SELECT count(*) FROM log' 2>/dev/null || echo "?")

echo
python3 - "$results" "$top/bench/e2e" "$get_target" <<'EOF'
import statistics, sys
sys.path.insert(0, sys.argv[2])
from paired_ratios import judgement
rows = [line.split() for line in open(sys.argv[1])]
print("%-5s %-10s %-10s %-30s %-22s %s" % ("case", "a req/s", "b req/s", "b/a paired (of medians, min-max)",
                                          "p50/p90/p99 us a", "p50/p90/p99 us b"))
targets = {"get": float(sys.argv[3]), "post": 0.75, "json": 0.75}
for case in [c for c in ("get", "post", "json") if any(r[0] == c for r in rows)]:
    def col(server, i):
        return [float(r[i]) for r in rows if r[0] == case and r[2] == server]
    a, b = col("a", 3), col("b", 3)
    def ratios_to_a(s):
        return [y / x for x, y in zip(a, s) if x > 0]
    ratios = ratios_to_a(b)
    lat = lambda s: "/".join("%.0f" % statistics.median(col(s, i)) for i in (4, 5, 6))
    print("%-5s %-10.0f %-10.0f %-30s %-22s %s" % (
        case, statistics.median(a), statistics.median(b),
        "%.3f (%.3f, %.3f-%.3f)" % (statistics.median(ratios), statistics.median(b) / statistics.median(a),
                                    min(ratios), max(ratios)),
        lat("a"), lat("b")))
    print("      spread a: %.0f-%.0f req/s, b: %.0f-%.0f req/s" % (min(a), max(a), min(b), max(b)))
    print("      b/a " + judgement(ratios, targets[case]))
    r = col("r", 3)
    if r:
        rr = ratios_to_a(r)
        print("      r: %.0f req/s, r/a %.3f (%.3f, %.3f-%.3f): the two status calls alone" % (
            statistics.median(r), statistics.median(rr), statistics.median(r) / statistics.median(a), min(rr), max(rr)))
EOF
echo "(b/a paired: the median of the rounds' b/a, each b measured next to its a; of medians: median b over"
echo " median a; min-max over the paired rounds. Targets: get b/a >= $get_target, post and json >= 0.75.)"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "events in the attack log: $events (1 expected: the sanity check's attack)"
