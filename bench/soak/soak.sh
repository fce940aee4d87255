#!/usr/bin/env bash
# Soak test: the engine under sustained mixed traffic in a real prefork
# httpd, then checks that nothing was lost or broken on the way.
#
#   bench/soak/soak.sh [--duration SECONDS] [--connections N] [--children N]
#                      [--build-dir DIR] [--rss-growth-kib N] [--profile DIR] [--keep]
#
# Defaults: 600 s, 64 connections, 8 children, build/, 4096 KiB per child.
# Run as root from the repository after building bw_engine and bwcompile.
#
# The server runs from temporary roots with the shipped default profile (or
# the site.xml and rules.xml of --profile DIR),
# compiled by bwcompile with session protection switched on and limits far
# above what the load reaches (so rate protection runs on every request but
# blocks nothing). wrk replays the benign and attack requests of
# tests/compiler/data with Host 127.0.0.1. Afterwards:
#   - no child died of a signal and no crash report (bt.txt) was written;
#   - every blocked response's reference ID is in the attack log, and the
#     log holds no more rows than that plus the requests still in flight
#     when wrk stopped (at most one per connection);
#   - each child's resident memory grew by at most the given bound between
#     the warm-up and the end (the same children: none was replaced);
#   - the error log holds no line outside the known start/stop messages.
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
# shellcheck source=../../scripts/lib/httpd-common.sh
. "$root/scripts/lib/httpd-common.sh"
duration=600
connections=64
children=8
build=$root/build
growth_kib=4096
profile=$root/profiles/default
keep=0
while [ $# -gt 0 ]; do
  case $1 in
    --duration) duration=$2; shift 2 ;;
    --connections) connections=$2; shift 2 ;;
    --children) children=$2; shift 2 ;;
    --build-dir) build=$2; shift 2 ;;
    --rss-growth-kib) growth_kib=$2; shift 2 ;;
    --profile) profile=$(cd "$2" && pwd) || exit 2; shift 2 ;;
    --keep) keep=1; shift ;;
    -h|--help) sed -n '2,23p' "$0"; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

module=$build/engine/bw_engine.so
bwcompile=$build/tools/bwcompile/bwcompile
for f in "$module" "$bwcompile"; do
  [ -x "$f" ] || [ -f "$f" ] || { echo "soak: $f not built" >&2; exit 2; }
done
[ "$(id -u)" = 0 ] || { echo "soak: run as root (httpd starts its children as www-data)" >&2; exit 2; }

base=$(mktemp -d /tmp/bw-soak-XXXXXX)
chmod 755 "$base"
server=$base/server full=$base/full vroot=$base/root
mkdir -p "$server/run" "$server/htdocs" "$full/etc/smf" "$full/etc/.html" "$full/log" \
  "$vroot/etc/sites" "$vroot/log" "$vroot/contrib" "$base/profile"
chown www-data:www-data "$full/log" "$vroot/log"
ln -s /usr/lib/x86_64-linux-gnu/libxml2.so.2 "$vroot/contrib/libXML2.so.2"
echo '<html><body>soak</body></html>' > "$server/htdocs/index.html"
echo '<html><body>BLOCKED ref <%RID%></body></html>' > "$full/etc/.html/denied.html"
echo '/Brakewell' > "$full/etc/.gui"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

cleanup() {
  bw_httpd_stop "$server/httpd.pid" "$server/httpd.conf"
  bw_remove_client_table "$vroot"
  if [ $keep -eq 0 ]; then rm -rf "$base"; else echo "soak: kept $base"; fi
}
trap cleanup EXIT

# The profile with rate protection on and limits the load never reaches.
cp "$profile/rules.xml" "$base/profile/"
python3 - "$profile/site.xml" "$base/profile/site.xml" <<'PY'
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
block = ("<session_protection>\n\t\t<enabled>true</enabled>\n\t\t<request_count>100000000</request_count>\n"
         "\t\t<page_interval>1</page_interval>\n\t\t<blocked_time>1</blocked_time>\n\t</session_protection>")
text, n = re.subn(r"<session_protection>.*?</session_protection>", block, text, flags=re.S)
assert n == 1, "site.xml has no session_protection element"
open(sys.argv[2], "w", encoding="utf-8").write(text)
PY
printf '<sites>\n</sites>\n' > "$vroot/etc/sites.xml"
VELMONT_ROOT=$vroot VELMONT_FULL_ROOT=$full "$bwcompile" --default-profile "$base/profile" >/dev/null || exit 1

# The benchmarks' server, with short connections and room for a long queue.
bw_write_bench_config "$server" "$port" "$module" "$children" "$server/htdocs" /echo \
  "$(printf 'ListenBacklog 1024\nKeepAlive Off\nTimeout 20')"
bw_httpd_start "$server/httpd.conf" "$server/httpd.pid" "$port" "$server/error.log" "$full" "$vroot"
httpd_pid=$(cat "$server/httpd.pid")

child_pids() { ps -o pid= --ppid "$httpd_pid" | tr -d ' ' | sort -n; }
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null; }
rows() { sqlite3 "$full/log/Brakewell_db.bwb" 'SELECT count(*) FROM log' 2>/dev/null || echo 0; }

python3 "$here/make_requests.py" "$root" "$base/requests.lua"
export SOAK_REQUESTS=$base/requests.lua
export SOAK_RIDS=$base/warmup-rids
# Warm-up: every child maps its profile, regexes and database before the
# first measurement.
wrk -t2 -c"$children" -d5s -s "$here/soak.lua" "http://127.0.0.1:$port" > "$base/warmup.txt" 2>&1
warm_blocked=$(awk '/^soak-blocked/ {print $2}' "$base/warmup.txt")
rows_before=$(rows)
before_pids=$(child_pids)
declare -A rss_before
for p in $before_pids; do rss_before[$p]=$(rss_kib "$p"); done

export SOAK_RIDS=$base/rids
echo "soak: $connections connections for ${duration}s against $children children on port $port"
threads=$(( connections < 4 ? connections : 4 ))
wrk -t"$threads" -c"$connections" -d"${duration}s" --timeout 30s -s "$here/soak.lua" \
  "http://127.0.0.1:$port" > "$base/wrk.txt" 2>&1
cat "$base/wrk.txt"
sleep 1  # the last responses' events are written before the response is sent; let slow writers finish

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

served=$(awk '/^soak-served/ {print $2}' "$base/wrk.txt")
blocked=$(awk '/^soak-blocked/ {print $2}' "$base/wrk.txt")
five=$(awk '/^soak-5xx/ {print $2}' "$base/wrk.txt")
rows_after=$(rows)
stored=$((rows_after - rows_before))
echo "requests served: ${served:-?}  blocked: ${blocked:-?}  5xx: ${five:-?}"
echo "events stored during the run: $stored (warm-up: ${warm_blocked:-?} blocked, $rows_before rows)"
[ -n "$served" ] && [ "$served" -gt 0 ] || fail "wrk served nothing"
[ "${five:-0}" = 0 ] || fail "$five server errors"
matched=$(python3 - "$full/log/Brakewell_db.bwb" "$base" "$connections" <<'PY'
import glob, sqlite3, sys
db, base, connections = sys.argv[1], sys.argv[2], int(sys.argv[3])
stored = {}
for (rid,) in sqlite3.connect(db).execute("SELECT reference_id FROM log"):
    stored[rid] = stored.get(rid, 0) + 1
seen = set()
for name in glob.glob(base + "/rids.*") + glob.glob(base + "/warmup-rids.*"):
    seen.update(line.strip() for line in open(name) if line.strip())
missing = [r for r in seen if r not in stored]
duplicated = [r for r, n in stored.items() if n > 1]
extra = len(stored) - len(seen & set(stored))
print("%d %d %d %d" % (len(seen), len(missing), len(duplicated), extra))
PY
)
read -r seen missing duplicated extra <<<"$matched"
echo "reference IDs: $seen blocked responses, $missing without a row, $duplicated stored twice, $extra rows without a response"
[ "$missing" = 0 ] || fail "$missing blocked responses have no attack-log row (lost events)"
[ "$duplicated" = 0 ] || fail "$duplicated reference IDs stored more than once"
[ "$extra" -le $((connections + children)) ] || fail "$extra rows without a response (more than the requests in flight)"

after_pids=$(child_pids)
[ "$before_pids" = "$after_pids" ] || fail "children were replaced: before [$(echo $before_pids)] after [$(echo $after_pids)]"
printf '%8s %12s %12s %10s\n' pid rss_before rss_after growth
for p in $before_pids; do
  b=${rss_before[$p]:-0}; a=$(rss_kib "$p"); a=${a:-0}
  printf '%8s %9s KiB %9s KiB %7s KiB\n' "$p" "$b" "$a" $((a - b))
  [ $((a - b)) -le "$growth_kib" ] || fail "child $p grew by $((a - b)) KiB"
done

[ -s "$full/log/bt.txt" ] && fail "crash report written: $(head -5 "$full/log/bt.txt")"
grep -E "exit signal|Segmentation|AH00052" "$server/error.log" && fail "a child died of a signal"
unexpected=$(grep -vE "AH00163|AH00094|AH00489|AH00558|AH00161|AH00169" "$server/error.log" | grep -v '^\s*$')
[ -z "$unexpected" ] || fail "unexpected error-log lines:
$(echo "$unexpected" | sort | uniq -c | sort -rn | head -20)"

if [ $failures -eq 0 ]; then echo "soak: PASS"; else echo "soak: $failures check(s) failed"; fi
[ $failures -eq 0 ]
