# Shell helpers shared by the demo and the end-to-end benchmark: laying out
# the two installation roots, starting a self-contained prefork httpd and
# stopping it again by its pid file. Source it from bash.

BW_APACHE=/usr/sbin/apache2
BW_APACHE_MODULES=$(apxs -q LIBEXECDIR 2>/dev/null || echo /usr/lib/apache2/modules)

bw_die() { echo "$(basename "$0"): $*" >&2; exit 1; }

# The engine binds libxml2 through <VELMONT_ROOT>/contrib/libXML2.so.2.
bw_system_libxml2() {
  local dir
  dir=$(pkg-config --variable=libdir libxml-2.0 2>/dev/null || true)
  if [ -n "$dir" ] && [ -e "$dir/libxml2.so.2" ]; then echo "$dir/libxml2.so.2"; return; fi
  ldconfig -p | awk '/libxml2\.so\.2 / { print $NF; exit }'
}

# bw_make_roots FULL ROOT: the folders the engine needs, owned as a system
# installation owns them (see docs/administration.md).
bw_make_roots() {
  local full=$1 root=$2 libxml2
  install -d -m 0755 "$full" "$full/etc/.html" "$root" "$root/etc/sites" "$root/contrib" "$root/bin"
  install -d -m 0775 -o root -g www-data "$full/etc" "$full/etc/smf"
  install -d -m 0750 -o www-data -g www-data "$full/log" "$root/log"
  chown root:www-data "$root/etc" "$root/etc/sites"
  chmod 0775 "$root/etc" "$root/etc/sites"
  libxml2=$(bw_system_libxml2)
  [ -n "$libxml2" ] || bw_die "the system libxml2 (libxml2.so.2) was not found"
  ln -sfn "$libxml2" "$root/contrib/libXML2.so.2"
  # The management URI prefix; the engine reads the file up to its line end.
  [ -e "$full/etc/.gui" ] || { printf '/Brakewell\n' > "$full/etc/.gui"; chmod 0644 "$full/etc/.gui"; }
}

# bw_client_table_key ROOT: the System V key the engine derives from the
# VELMONT_ROOT path (ftok with project number 7815), as ipcs prints it.
bw_client_table_key() {
  local dev ino
  read -r dev ino < <(stat -L -c '%d %i' "$1") || return 1
  printf '0x%02x%02x%04x\n' $((7815 & 0xff)) $((dev & 0xff)) $((ino & 0xffff))
}

# bw_remove_client_table ROOT: drops the shared segment and its semaphore so
# stopped servers leave nothing behind.
bw_remove_client_table() {
  local key
  [ -d "$1" ] || return 0
  key=$(bw_client_table_key "$1") || return 0
  ipcrm -M "$key" 2>/dev/null || true
  ipcrm -S "$key" 2>/dev/null || true
}

# bw_httpd_running PIDFILE CONF: succeeds when the pid file names a live
# httpd started with CONF (a recycled pid is not taken for ours).
bw_httpd_running() {
  local pidfile=$1 conf=$2 pid
  [ -s "$pidfile" ] || return 1
  pid=$(cat "$pidfile")
  case $pid in '' | *[!0-9]*) return 1 ;; esac
  [ -r "/proc/$pid/cmdline" ] || return 1
  tr '\0' ' ' < "/proc/$pid/cmdline" | grep -qF -- "$conf"
}

# bw_httpd_stop PIDFILE CONF: SIGTERM to the parent, wait for it and its
# children to go; SIGKILL after 20 s.
bw_httpd_stop() {
  local pidfile=$1 conf=$2 pid i
  if ! bw_httpd_running "$pidfile" "$conf"; then rm -f "$pidfile"; return 0; fi
  pid=$(cat "$pidfile")
  kill -TERM "$pid" 2>/dev/null || true
  for i in $(seq 200); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "httpd $pid did not stop in 20 s; killing it" >&2
    kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -f "$pidfile"
}

bw_port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# bw_httpd_start CONF PIDFILE PORT ERRORLOG FULL ROOT: starts httpd with the
# engine's roots in its environment and waits for the port. "-k start"
# exits 0 even when start-up fails later, so the pid file and the port are
# what count.
bw_httpd_start() {
  local conf=$1 pidfile=$2 port=$3 errorlog=$4 full=$5 root=$6 i
  if bw_port_open "$port"; then
    bw_die "127.0.0.1:$port is already in use (choose another port)"
  fi
  env VELMONT_FULL_ROOT="$full" VELMONT_ROOT="$root" "$BW_APACHE" -f "$conf" -k start ||
    bw_die "httpd refused the configuration $conf"
  for i in $(seq 100); do
    if bw_httpd_running "$pidfile" "$conf" && bw_port_open "$port"; then return 0; fi
    sleep 0.1
  done
  echo "httpd did not start; its error log ($errorlog):" >&2
  tail -n 30 "$errorlog" >&2 2>/dev/null || true
  exit 1
}

# The modules every configuration here loads (prefork: the engine keeps the
# request's state in process-wide variables).
bw_base_modules() {
  local m
  for m in mpm_prefork authz_core authz_host mime alias cgi env dir; do
    echo "LoadModule ${m}_module $BW_APACHE_MODULES/mod_$m.so"
  done
}

# bw_write_bench_config DIR PORT MODULE CHILDREN DOCROOT FORM_PATH [EXTRA]:
# the configuration the benchmarks measure, written to DIR/httpd.conf: a
# fixed pool of CHILDREN prefork children with keep-alive, DOCROOT served,
# and FORM_PATH answered by an in-process handler that reads the body and
# sends it back (mod_reflector). MODULE is the engine to load, or empty for
# none. EXTRA, if given, is appended: directives that override the above.
# Directories are set up as Debian's own configuration sets them
# (AllowOverride None), so that the server without the module does not
# spend time looking for .htaccess files a real installation switches off.
bw_write_bench_config() {
  local dir=$1 port=$2 module=$3 children=$4 docroot=$5 form_path=$6 extra=${7:-}
  install -d -m 0755 "$dir" "$dir/run"
  {
    cat <<CONF
ServerRoot "$dir"
ServerName 127.0.0.1
Listen 127.0.0.1:$port
PidFile "$dir/httpd.pid"
DefaultRuntimeDir "$dir/run"
ErrorLog "$dir/error.log"
LogLevel warn
CONF
    bw_base_modules
    echo "LoadModule reflector_module $BW_APACHE_MODULES/mod_reflector.so"
    [ -z "$module" ] || echo "LoadModule Brakewell_module \"$module\""
    cat <<CONF
User www-data
Group www-data
StartServers $children
MinSpareServers $children
MaxSpareServers $children
ServerLimit $children
MaxRequestWorkers $children
MaxConnectionsPerChild 0
KeepAlive On
MaxKeepAliveRequests 0
TypesConfig /etc/mime.types
DocumentRoot "$docroot"
<Directory />
    AllowOverride None
    Require all denied
</Directory>
<Directory "$docroot">
    AllowOverride None
    Require all granted
</Directory>
<Location "$form_path">
    SetHandler reflector
</Location>
CONF
    [ -z "$extra" ] || printf '%s\n' "$extra"
  } > "$dir/httpd.conf"
}

# bw_install_default_profile FULL ROOT BWCOMPILE [PROFILE_DIR]: the shipped
# default profile (or the site.xml and rules.xml of PROFILE_DIR) as the only
# site, compiled into the roots' profile files.
bw_install_default_profile() {
  local full=$1 root=$2 bwcompile=$3 top profile
  top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  profile=${4:-$top/profiles/default}
  install -d -m 0775 "$root/etc/sites/default"
  cp "$profile/site.xml" "$profile/rules.xml" "$root/etc/sites/default/"
  printf '<sites>\n\t<site_id>default</site_id>\n</sites>\n' > "$root/etc/sites.xml"
  VELMONT_ROOT=$root VELMONT_FULL_ROOT=$full "$bwcompile" > /dev/null || bw_die "bwcompile failed on the default profile"
}

# bw_wrk_summary: reads the output of `wrk --latency` and prints
# "rps p50 p90 p99" (latencies in microseconds); bad responses and socket
# errors are reported on standard error.
bw_wrk_summary() {
  awk '
    function us(v) {
      if (v ~ /us$/) return v + 0
      if (v ~ /ms$/) return v * 1000
      if (v ~ /s$/) return v * 1000000
      return v
    }
    $1 == "50%" { p50 = us($2) } $1 == "90%" { p90 = us($2) } $1 == "99%" { p99 = us($2) }
    /^Requests\/sec:/ { rps = $2 }
    /Non-2xx or 3xx responses/ { bad = $NF }
    /Socket errors/ { errors = $0 }
    END {
      if (bad > 0 || errors != "") print "warning: " bad " bad responses " errors > "/dev/stderr"
      printf "%.0f %.0f %.0f %.0f\n", rps, p50, p90, p99
    }'
}

# bw_write_json_request DIR: the benchmarks' 4 KiB JSON body as
# DIR/json_body.txt and a wrk script posting it as DIR/json.lua.
bw_write_json_request() {
  local dir=$1 top
  top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  python3 "$top/bench/e2e/form_body.py" --json > "$dir/json_body.txt"
  [ "$(stat -c %s "$dir/json_body.txt")" -eq 4096 ] || bw_die "the JSON body is not 4096 bytes"
  cat > "$dir/json.lua" <<LUA
local f = io.open("$dir/json_body.txt", "rb")
wrk.method = "POST"
wrk.body = f:read("*a")
f:close()
wrk.headers["Content-Type"] = "application/json"
LUA
}

# bw_write_form_request DIR: the benchmarks' 4 KiB form body as
# DIR/post_body.txt and a wrk script posting it as DIR/post.lua.
bw_write_form_request() {
  local dir=$1 top
  top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  python3 "$top/bench/e2e/form_body.py" > "$dir/post_body.txt"
  [ "$(stat -c %s "$dir/post_body.txt")" -eq 4096 ] || bw_die "the form body is not 4096 bytes"
  cat > "$dir/post.lua" <<LUA
local f = io.open("$dir/post_body.txt", "rb")
wrk.method = "POST"
wrk.body = f:read("*a")
f:close()
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
LUA
}

# bw_stop_bench_servers WORK NAME...: stops the servers of WORK/NAME (each
# with its httpd.pid and httpd.conf) and removes their client tables.
bw_stop_bench_servers() {
  local work=$1 s
  shift
  for s in "$@"; do
    bw_httpd_stop "$work/$s/httpd.pid" "$work/$s/httpd.conf" || true
    bw_remove_client_table "$work/$s/velmont"
  done
}

# bw_http_status CURL-ARGS...: the status of one request with Host 127.0.0.1.
bw_http_status() { curl -s -o /dev/null -w '%{http_code}' -H 'Host: 127.0.0.1' "$@"; }

# bw_wrk URL CONNECTIONS THREADS SECONDS [LUA]: one wrk run with latency
# percentiles, printed as bw_wrk_summary does.
bw_wrk() {
  local args=()
  [ -z "${5:-}" ] || args=(-s "$5")
  wrk -t "$3" -c "$2" -d "${4}s" --latency -H 'Host: 127.0.0.1' "${args[@]}" "$1" | bw_wrk_summary
}

# bw_free_port: prints a TCP port on 127.0.0.1 that is free right now.
bw_free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

