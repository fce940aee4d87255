#!/bin/bash
# Cost of counting in the shared store: the same prefork Apache with the
# engine and a site with session protection,
#   (a) counting in each process and the shared-memory table (no store),
#   (b) counting in a redis-server on 127.0.0.1 (BrakewellSharedStore),
# measured with wrk on a benign GET in alternating rounds, so that load from
# elsewhere on the machine hits both alike. Every request is counted: the
# site's request count is set out of reach, so nothing is ever refused and
# what is measured is the count itself (for (b) one EVALSHA round trip per
# request). Prints requests/s and latency percentiles per round, then the
# medians and b/a: the median of the paired rounds' ratios, the ratio of the
# medians and the spread, and the 95 % interval of the paired median against
# the target (paired_ratios.py). Each run also reports the processor time
# per request of the server's processes and, for (b), of the redis-server:
# unlike requests/s, that hardly moves with the load others put on the
# machine, and it shows where the time of a count goes.
#
# The redis-server is started here, without persistence, and stopped again
# by its pid. In a cluster the store runs on a host of its own; here it
# shares two processors with a saturated server, so it runs at a higher
# scheduling priority (nice -10) to keep it from queueing behind the
# server's children. Run as root after a build.
#
# BW_CLUSTER_TARGET       the b/a to reach (default 0.80)
# BW_CLUSTER_ROUNDS       rounds (default 9)
# BW_CLUSTER_DURATION     seconds per wrk run (default 3)
# BW_CLUSTER_CONNECTIONS  wrk connections = server children (default 16)
# BW_CLUSTER_THREADS      wrk threads (default 2)
# BW_CLUSTER_TIMEOUT_MS   the store's timeout_ms (default: the directive's default)
# BW_BUILD_DIR            build tree holding engine/bw_engine.so and bwcompile
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=../../scripts/lib/httpd-common.sh
. "$top/scripts/lib/httpd-common.sh"

build=${BW_BUILD_DIR:-$top/build}
target=${BW_CLUSTER_TARGET:-0.80}
rounds=${BW_CLUSTER_ROUNDS:-9}
duration=${BW_CLUSTER_DURATION:-3}
connections=${BW_CLUSTER_CONNECTIONS:-16}
threads=${BW_CLUSTER_THREADS:-2}
timeout_option=
[ -z "${BW_CLUSTER_TIMEOUT_MS:-}" ] || timeout_option=" timeout_ms=$BW_CLUSTER_TIMEOUT_MS"

[ "$(id -u)" -eq 0 ] || bw_die "run as root (httpd serves as www-data)"
for tool in wrk redis-server redis-cli; do
  command -v "$tool" > /dev/null || bw_die "$tool is not installed"
done
[ -f "$build/engine/bw_engine.so" ] || bw_die "$build/engine/bw_engine.so is missing: build first"
[ -x "$build/tools/bwcompile/bwcompile" ] || bw_die "$build/tools/bwcompile/bwcompile is missing: build first"

work=$(mktemp -d /tmp/bw-cluster-XXXXXX)
chmod 0755 "$work"
servers="a b"
redis_pid=

hz=$(getconf CLK_TCK)

# cpu_ticks PID...: their user and system time so far, in clock ticks.
cpu_ticks() {
  local total=0 pid
  for pid in "$@"; do
    total=$((total + $(awk '{ print $14 + $15 }' "/proc/$pid/stat" 2> /dev/null || echo 0)))
  done
  echo "$total"
}

# per_request TICKS REQS_PER_SECOND: microseconds per request of one wrk run.
per_request() {
  awk -v t="$1" -v hz="$hz" -v n="$2" -v d="$duration" 'BEGIN { printf "%.0f", (n > 0 ? t * 1e6 / hz / (n * d) : 0) }'
}

cleanup() {
  # shellcheck disable=SC2086 # the names are words
  bw_stop_bench_servers "$work" $servers
  if [ -n "$redis_pid" ]; then
    kill -TERM "$redis_pid" 2> /dev/null || true
    wait "$redis_pid" 2> /dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# ---- the store ----
redis_port=$(bw_free_port)
install -d -m 0700 "$work/redis"
nice -n -10 redis-server --port "$redis_port" --bind 127.0.0.1 --save '' --appendonly no --dir "$work/redis" \
  --logfile "$work/redis/redis.log" --daemonize no &
redis_pid=$!
for _ in $(seq 100); do
  [ "$(redis-cli -p "$redis_port" ping 2> /dev/null)" = PONG ] && break
  sleep 0.1
done
[ "$(redis-cli -p "$redis_port" ping 2> /dev/null)" = PONG ] ||
  bw_die "redis-server did not start: $(tail -3 "$work/redis/redis.log")"

# ---- content and the two installations: the default profile with session
# protection on and a request count no benchmark reaches ----
install -d -m 0755 "$work/htdocs"
printf '<!DOCTYPE html>\n<html><head><title>index</title></head><body><p>hello</p></body></html>\n' \
  > "$work/htdocs/index.html"
get_path="/index.html?q=hello%20world&page=2&sort=name&id=5&lang=en"
install -d -m 0755 "$work/profile"
sed -e '/<session_protection>/,/<\/session_protection>/{
  s|<enabled>false</enabled>|<enabled>true</enabled>|
  s|<request_count>[^<]*</request_count>|<request_count>1000000000</request_count>|
  s|<page_interval>[^<]*</page_interval>|<page_interval>1</page_interval>|
  s|<blocked_time>[^<]*</blocked_time>|<blocked_time>1</blocked_time>|
}' "$top/profiles/default/site.xml" > "$work/profile/site.xml"
cp "$top/profiles/default/rules.xml" "$work/profile/"
grep -q '<enabled>true</enabled>' "$work/profile/site.xml" || bw_die "could not switch session protection on"
cp "$build/engine/bw_engine.so" "$work/bw_engine.so"

declare -A port
for s in $servers; do
  install -d -m 0755 "$work/$s"
  bw_make_roots "$work/$s/velmont-full" "$work/$s/velmont"
  bw_install_default_profile "$work/$s/velmont-full" "$work/$s/velmont" "$build/tools/bwcompile/bwcompile" \
    "$work/profile"
  port[$s]=$(bw_free_port)
done
while [ "${port[a]}" = "${port[b]}" ]; do port[b]=$(bw_free_port); done
bw_write_bench_config "$work/a" "${port[a]}" "$work/bw_engine.so" "$connections" "$work/htdocs" /form
bw_write_bench_config "$work/b" "${port[b]}" "$work/bw_engine.so" "$connections" "$work/htdocs" /form \
  "BrakewellSharedStore redis://127.0.0.1:$redis_port prefix=bwbench:$timeout_option"
for s in $servers; do
  bw_httpd_start "$work/$s/httpd.conf" "$work/$s/httpd.pid" "${port[$s]}" "$work/$s/error.log" \
    "$work/$s/velmont-full" "$work/$s/velmont"
done

# ---- sanity: both answer, both inspect, (b) counts in the store ----
attack="/index.html?id=1%27%20union%20select%20password%20from%20users--"
for s in $servers; do
  [ "$(bw_http_status "http://127.0.0.1:${port[$s]}$get_path")" = 200 ] || bw_die "GET is not answered 200 by ($s)"
  [ "$(bw_http_status "http://127.0.0.1:${port[$s]}$attack")" = 403 ] ||
    bw_die "($s) does not block an SQL injection: the profile is not in force"
done
# A child's first count also connects; on a busy machine that can miss the
# timeout, and the server then rests the store for a moment.
for _ in $(seq 30); do
  bw_http_status "http://127.0.0.1:${port[b]}$get_path" > /dev/null
  [ -z "$(redis-cli -p "$redis_port" --scan --pattern 'bwbench:run:*')" ] || break
  sleep 0.1
done
[ -n "$(redis-cli -p "$redis_port" --scan --pattern 'bwbench:run:*')" ] ||
  bw_die "(b) does not count in the store: $(grep BrakewellSharedStore "$work/b/error.log" | tail -2)"

# ---- measurement ----
results=$work/results.txt
: > "$results"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
echo "wrk: $threads threads, $connections connections, ${duration}s per run, $rounds alternating rounds"
echo "servers: prefork, $connections children each, default profile with session protection;" \
  "(a) local counting, (b) redis-server on 127.0.0.1:$redis_port"
echo
for s in $servers; do  # warm every child up: profile load, and (b)'s connection
  wrk -t "$threads" -c "$connections" -d 1s -H 'Host: 127.0.0.1' "http://127.0.0.1:${port[$s]}$get_path" > /dev/null
done
declare -A server_pids
for s in $servers; do server_pids[$s]=$(pgrep -f -- "$work/$s/httpd.conf" | tr '\n' ' '); done
printf '%-5s %-5s %-6s %10s %9s %9s %9s %10s %10s\n' case round server req/s p50us p90us p99us cpu_us/req store_us/req
for round in $(seq "$rounds"); do
  # Alternate which server goes first so that neither always follows the other.
  order="a b"
  [ $((round % 2)) -eq 0 ] && order="b a"
  for s in $order; do
    # shellcheck disable=SC2086
    server_before=$(cpu_ticks ${server_pids[$s]})
    store_before=$(cpu_ticks "$redis_pid")
    read -r rps p50 p90 p99 < <(bw_wrk "http://127.0.0.1:${port[$s]}$get_path" "$connections" "$threads" "$duration")
    # shellcheck disable=SC2086
    server_us=$(per_request "$(( $(cpu_ticks ${server_pids[$s]}) - server_before ))" "$rps")
    store_us=$(per_request "$(( $(cpu_ticks "$redis_pid") - store_before ))" "$rps")
    printf '%-5s %-5s %-6s %10s %9s %9s %9s %10s %10s\n' get "$round" "$s" "$rps" "$p50" "$p90" "$p99" \
      "$server_us" "$store_us"
    echo "get $round $s $rps $p50 $p90 $p99 $server_us $store_us" >> "$results"
  done
done

fallbacks=$(grep -c 'counting locally' "$work/b/error.log" || true)
counted=$(redis-cli -p "$redis_port" info commandstats | awk -F'[=,]' '/^cmdstat_evalsha:/ { print $2 }')
events=$(sqlite3 "$work/b/velmont-full/log/Brakewell_db.bwb" \
  "SELECT count(*) FROM log WHERE category = 'Session Protection'" 2> /dev/null || echo "?")

echo
python3 - "$results" "$top/bench/e2e" "$target" <<'EOF'
import statistics, sys
sys.path.insert(0, sys.argv[2])
from paired_ratios import judgement
rows = [line.split() for line in open(sys.argv[1])]
col = lambda server, i: [float(r[i]) for r in rows if r[2] == server]
a, b = col("a", 3), col("b", 3)
ratios = [y / x for x, y in zip(a, b) if x > 0]
lat = lambda s: "/".join("%.0f" % statistics.median(col(s, i)) for i in (4, 5, 6))
print("%-10s %-10s %-30s %-18s %s" % ("a req/s", "b req/s", "b/a paired (of medians, min-max)",
                                      "p50/p90/p99 us a", "p50/p90/p99 us b"))
print("%-10.0f %-10.0f %-30s %-18s %s" % (
    statistics.median(a), statistics.median(b),
    "%.3f (%.3f, %.3f-%.3f)" % (statistics.median(ratios), statistics.median(b) / statistics.median(a),
                                min(ratios), max(ratios)),
    lat("a"), lat("b")))
print("spread a: %.0f-%.0f req/s, b: %.0f-%.0f req/s" % (min(a), max(a), min(b), max(b)))
print("processor time per request (median): a %.0f us in the server; b %.0f us in the server + %.0f us in the store"
      % (statistics.median(col("a", 7)), statistics.median(col("b", 7)), statistics.median(col("b", 8))))
print("b/a " + judgement(ratios, float(sys.argv[3])))
EOF
echo "(b/a paired: the median of the rounds' b/a, each b measured next to its a; of medians: median b over"
echo " median a; min-max over the paired rounds. Target: b/a >= $target.)"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "store: $counted counts (EVALSHA), $fallbacks fallbacks to local counting in (b)'s error log (0 expected)"
[ "$fallbacks" -eq 0 ] || grep 'BrakewellSharedStore' "$work/b/error.log" | head -4
echo "session protection events in (b)'s attack log: $events (0 expected)"
