#!/bin/bash
# End-to-end cost of rule evaluation: the same prefork Apache
#   (a) without the module,
#   (b) with it and a site (Host 127.0.0.1) whose profile holds the 738
#       legacy rules of data/pfsense-snortmodsec-rules.nochain.txt, converted
#       by ruleconv and compiled by bwcompile,
#   (c) with it and only the shipped default profile (profiles/default),
# measured with wrk in alternating rounds so that load from elsewhere on the
# machine hits all three alike. Two requests:
#   get   GET /index.html?q=hello%20world&page=2&sort=name&id=5&lang=en
#   post  POST /checkout, a 4 KiB url-encoded form, to an in-process handler that reads the
#         body and sends it back (mod_reflector)
# Each round runs wrk on every server loaded (BW_E2E_CONNECTIONS) for
# requests/s, the servers one right after the other so that the rounds'
# ratios compare like with like, then once more per server on one connection
# for the latency percentiles. Prints every
# run, then the medians and the ratios to (a): the median of the paired
# rounds' ratios, the ratio of the medians and the spread, and for each
# ratio with a target the 95 % interval of its paired median and whether it
# lies above the target (paired_ratios.py). Run as root.
#
# BW_E2E_CASES        the requests to measure (default "get post")
# BW_E2E_ROUNDS       rounds per case (default 7)
# BW_E2E_DURATION     seconds per wrk run (default 3)
# BW_E2E_CONNECTIONS  wrk connections = server children (default 16)
# BW_E2E_THREADS      wrk threads (default 2)
# BW_BUILD_DIR        build tree holding bw_engine.so, ruleconv and bwcompile
# BW_E2E_KEEP         set: leave the servers running and the folder in place
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=../../scripts/lib/httpd-common.sh
. "$top/scripts/lib/httpd-common.sh"

build=${BW_BUILD_DIR:-$top/build}
cases=${BW_E2E_CASES:-get post}
rounds=${BW_E2E_ROUNDS:-7}
duration=${BW_E2E_DURATION:-3}
connections=${BW_E2E_CONNECTIONS:-16}
threads=${BW_E2E_THREADS:-2}
rules_file=$top/bench/e2e/data/pfsense-snortmodsec-rules.nochain.txt

[ "$(id -u)" -eq 0 ] || bw_die "run as root (httpd serves as www-data)"
for case in $cases; do
  [ "$case" = get ] || [ "$case" = post ] || bw_die "BW_E2E_CASES: unknown request '$case' (get, post)"
done
command -v wrk > /dev/null || bw_die "wrk is not installed"
for tool in engine/bw_engine.so tools/bwcompile/bwcompile migration/ruleconv/ruleconv; do
  [ -f "$build/$tool" ] || bw_die "$build/$tool is missing: build first"
done

work=$(mktemp -d /tmp/bw-e2e-rules-XXXXXX)
chmod 0755 "$work"
servers="a b c"

cleanup() {
  # shellcheck disable=SC2086 # the names are words
  bw_stop_bench_servers "$work" $servers
  rm -rf "$work"
}
[ -n "${BW_E2E_KEEP:-}" ] || trap cleanup EXIT

# ---- content: a small page, the form body ----
install -d -m 0755 "$work/htdocs"
printf '<!DOCTYPE html>\n<html><head><title>index</title></head><body><p>hello</p></body></html>\n' \
  > "$work/htdocs/index.html"
get_path="/index.html?q=hello%20world&page=2&sort=name&id=5&lang=en"

bw_write_form_request "$work"

# ---- the engine's roots: (b) legacy rules for 127.0.0.1, (c) default profile only ----
cp "$build/engine/bw_engine.so" "$work/bw_engine.so"
make_installation() {  # make_installation NAME WITH_LEGACY_SITE
  local full=$work/$1/velmont-full root=$work/$1/velmont
  install -d -m 0755 "$work/$1"
  bw_make_roots "$full" "$root"
  install -d -m 0775 "$root/etc/sites/default"
  cp "$top/profiles/default/site.xml" "$top/profiles/default/rules.xml" "$root/etc/sites/default/"
  if [ "$2" = 1 ]; then
    install -d -m 0775 "$root/etc/sites/127.0.0.1"
    sed 's|<display_name>[^<]*</display_name>|<display_name>Legacy rules</display_name>|' \
      "$top/profiles/default/site.xml" > "$root/etc/sites/127.0.0.1/site.xml"
    VELMONT_ROOT=$root "$build/migration/ruleconv/ruleconv" "$rules_file" "$root/etc/sites/127.0.0.1/rules.xml" \
      > "$work/$1/ruleconv.log" 2>&1 || bw_die "ruleconv failed: $(tail -3 "$work/$1/ruleconv.log")"
    printf '<sites>\n\t<site_id>default</site_id>\n\t<site_id>127.0.0.1</site_id>\n</sites>\n' \
      > "$root/etc/sites.xml"
  else
    printf '<sites>\n\t<site_id>default</site_id>\n</sites>\n' > "$root/etc/sites.xml"
  fi
  VELMONT_ROOT=$root VELMONT_FULL_ROOT=$full "$build/tools/bwcompile/bwcompile" > "$work/$1/bwcompile.log" 2>&1 ||
    bw_die "bwcompile failed: $(tail -3 "$work/$1/bwcompile.log")"
}
make_installation b 1
make_installation c 0
rules_in_profile=$(grep -c '<request_rule>' "$work/b/velmont/etc/sites/127.0.0.1/rules.xml")

write_config() {  # write_config NAME PORT WITH_ENGINE
  local module=
  [ "$3" = 1 ] && module=$work/bw_engine.so
  bw_write_bench_config "$work/$1" "$2" "$module" "$connections" "$work/htdocs" /checkout
}

declare -A port
for s in $servers; do
  port[$s]=$(bw_free_port)
  install -d -m 0755 "$work/$s"
done
write_config a "${port[a]}" 0
write_config b "${port[b]}" 1
write_config c "${port[c]}" 1
for s in $servers; do
  bw_httpd_start "$work/$s/httpd.conf" "$work/$s/httpd.pid" "${port[$s]}" "$work/$s/error.log" \
    "$work/$s/velmont-full" "$work/$s/velmont"
done

# ---- sanity: all answer 200; (b) and (c) really inspect with their rules ----
for s in $servers; do
  [ "$(bw_http_status "http://127.0.0.1:${port[$s]}$get_path")" = 200 ] || bw_die "GET is not answered 200 by ($s)"
  [ "$(bw_http_status --data-binary "@$work/post_body.txt" "http://127.0.0.1:${port[$s]}/checkout")" = 200 ] ||
    bw_die "POST is not answered 200 by ($s)"
done
# A legacy rule ("/bin/ps") that the default profile does not have.
[ "$(bw_http_status "http://127.0.0.1:${port[b]}/index.html?x=/bin/ps")" = 403 ] ||
  bw_die "(b) does not block /bin/ps: the legacy rules are not in force"
[ "$(bw_http_status "http://127.0.0.1:${port[c]}/index.html?id=1%27%20union%20select%20password%20from%20users--")" = 403 ] ||
  bw_die "(c) does not block an SQL injection: the default profile is not in force"

# ---- measurement ----
# run_wrk PORT CASE CONNECTIONS THREADS: prints "rps p50 p90 p99" (microseconds).
run_wrk() {
  case $2 in
    get) bw_wrk "http://127.0.0.1:$1$get_path" "$3" "$4" "$duration" ;;
    post) bw_wrk "http://127.0.0.1:$1/checkout" "$3" "$4" "$duration" "$work/post.lua" ;;
  esac
}

results=$work/results.txt
: > "$results"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
echo "wrk: $threads threads and $connections connections for req/s, 1 connection for latency;" \
  "${duration}s per run, $rounds alternating rounds"
echo "servers: prefork, $connections children each; (a) plain, (b) engine + $rules_in_profile legacy rules," \
  "(c) engine + default profile"
echo
printf '%-5s %-5s %-6s %10s %10s %10s\n' case round server req/s 1c-p50us 1c-p99us
for case in $cases; do
  for s in $servers; do  # warm up every child: its profile load, the page cache
    wrk -t "$threads" -c "$connections" -d 1s -H 'Host: 127.0.0.1' "http://127.0.0.1:${port[$s]}$get_path" > /dev/null
  done
  for round in $(seq "$rounds"); do
    # Rotate the order so that no server always follows the same one.
    case $((round % 3)) in 1) order="a b c" ;; 2) order="b c a" ;; *) order="c a b" ;; esac
    declare -A rps=() p50=() p99=()
    for s in $order; do
      read -r "rps[$s]" _ _ _ < <(run_wrk "${port[$s]}" "$case" "$connections" "$threads")
    done
    for s in $order; do
      read -r _ "p50[$s]" _ "p99[$s]" < <(run_wrk "${port[$s]}" "$case" 1 1)
    done
    for s in $order; do
      printf '%-5s %-5s %-6s %10s %10s %10s\n' "$case" "$round" "$s" "${rps[$s]}" "${p50[$s]}" "${p99[$s]}"
      echo "$case $round $s ${rps[$s]} ${p50[$s]} ${p99[$s]}" >> "$results"
    done
  done
done

events=$(sqlite3 "$work/b/velmont-full/log/Brakewell_db.bwb" 'SELECT count(*) FROM log' 2>/dev/null || echo "?")
echo
python3 - "$results" "$top/bench/e2e" <<'EOF'
import statistics, sys
sys.path.insert(0, sys.argv[2])
from paired_ratios import judgement
rows = [line.split() for line in open(sys.argv[1])]
targets = {("get", "b"): 0.50, ("get", "c"): 0.90, ("post", "c"): 0.75}
med = statistics.median
print("%-5s %-6s %10s %-34s %9s %9s" % ("case", "server", "req/s", "ratio to (a) paired (of medians, min-max)",
                                         "p50 us", "p99 us"))
for case in [c for c in ("get", "post") if any(r[0] == c for r in rows)]:
    def col(server, i):
        return [float(r[i]) for r in rows if r[0] == case and r[2] == server]
    a = col("a", 3)
    for s in ("a", "b", "c"):
        x = col(s, 3)
        ratios = [y / z for z, y in zip(a, x) if z > 0]
        ratio = "%.3f (%.3f, %.3f-%.3f)" % (med(ratios), med(x) / med(a), min(ratios), max(ratios)) if s != "a" else "-"
        print("%-5s %-6s %10.0f %-34s %9.0f %9.0f" % (case, s, med(x), ratio, med(col(s, 4)), med(col(s, 5))))
    print("      spread of req/s: " + ", ".join("%s %.0f-%.0f" % (s, min(col(s, 3)), max(col(s, 3))) for s in "abc"))
    for s in ("b", "c"):
        if (case, s) in targets:
            ratios = [y / z for z, y in zip(a, col(s, 3)) if z > 0]
            print("      %s/a %s" % (s, judgement(ratios, targets[(case, s)])))
EOF
echo "(paired: the median of the rounds' ratios, each server measured next to (a) in its round; of medians:"
echo " median req/s over (a)'s; min-max over the paired rounds. Targets: get b >= 0.50, c >= 0.90; post c >= 0.75)"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "events in (b)'s attack log: $events (1 expected: the sanity check's attack)"
