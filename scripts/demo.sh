#!/bin/bash
# Fresh Debian 12 machine, as root: install the packages, build, and start a
# local Apache with the module in front of a sample page, with the
# management service at /Brakewell.cgi. Everything lives in ./demo-run.
#
#   scripts/demo.sh          install, build, (re)start the demo server
#   scripts/demo.sh stop     stop it
#
# BW_DEMO_PORT      port on 127.0.0.1 (default 8080)
# BW_DEMO_NO_SETUP  set to 1 to skip installing packages and building
# BW_BUILD_DIR      build tree (default ./build)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=lib/httpd-common.sh
. "$top/scripts/lib/httpd-common.sh"

run=$top/demo-run
port=${BW_DEMO_PORT:-8080}
build=${BW_BUILD_DIR:-$top/build}
conf=$run/httpd/httpd.conf
pidfile=$run/httpd/httpd.pid
full=$run/velmont-full
root=$run/velmont
sample_site=localhost

stop_demo() {
  bw_httpd_stop "$pidfile" "$conf"
  bw_remove_client_table "$root"
}

check_reachable_by_server_user() {
  # Server children run as www-data and read the sample page and the
  # profiles under ./demo-run: every folder above it must let them through.
  if ! runuser -u www-data -- test -x "$top"; then
    bw_die "www-data cannot reach $top; put the repository where the web server user can traverse it"
  fi
}

write_sites() {
  local sites=$root/etc/sites
  install -d -m 0775 -o root -g www-data "$sites/default" "$sites/$sample_site"
  install -m 0664 -g www-data "$top/profiles/default/site.xml" "$top/profiles/default/rules.xml" "$sites/default/"
  # The sample site: the shipped rules with its own name and mail address,
  # chosen by "Host: localhost". Every other Host gets the default profile.
  install -m 0664 -g www-data "$top/profiles/default/rules.xml" "$sites/$sample_site/"
  cat > "$sites/$sample_site/site.xml" <<'EOF'
<site>
	<display_name>Demo site</display_name>
	<operation_mode>protection</operation_mode>
	<sqlite_log>true</sqlite_log>
	<error_handling>
		<type>http_status</type>
		<http_status>403</http_status>
		<error_page_email>webmaster@localhost</error_page_email>
	</error_handling>
</site>
EOF
  printf '<sites>\n\t<site_id>default</site_id>\n\t<site_id>%s</site_id>\n</sites>\n' "$sample_site" > "$root/etc/sites.xml"
  chgrp www-data "$sites/$sample_site/site.xml" "$root/etc/sites.xml"
  chmod 0664 "$sites/$sample_site/site.xml" "$root/etc/sites.xml"
}

write_htdocs() {
  install -d -m 0755 "$run/htdocs"
  cat > "$run/htdocs/index.html" <<'EOF'
<!DOCTYPE html>
<html lang="en">
<head><meta charset="utf-8"><title>Brakewell demo</title></head>
<body>
<h1>Sample page</h1>
<p>This page is served through the Brakewell engine. Ordinary requests reach
it; requests that look like attacks get the firewall's error page.</p>
</body>
</html>
EOF
}

write_config() {
  {
    cat <<EOF
# Demo server written by scripts/demo.sh; rewritten on every start.
ServerRoot "$run/httpd"
ServerName 127.0.0.1
Listen 127.0.0.1:$port
PidFile "$pidfile"
DefaultRuntimeDir "$run/httpd/run"
ErrorLog "$run/httpd/error.log"
LogLevel warn
EOF
    bw_base_modules
    cat <<EOF
LoadModule Brakewell_module "$run/modules/bw_engine.so"
User www-data
Group www-data
StartServers 2
MinSpareServers 2
MaxSpareServers 4
MaxRequestWorkers 16
TypesConfig /etc/mime.types
LogFormat "%h %t \"%r\" %>s %b" demo
CustomLog "$run/httpd/access.log" demo

<Directory />
    AllowOverride None
    Require all denied
</Directory>
DocumentRoot "$run/htdocs"
DirectoryIndex index.html
<Directory "$run/htdocs">
    Require all granted
</Directory>

# Management service, local clients only (the snippet's Require local).
Define BRAKEWELL_CGI_DIR "$root/webservice"
Include "$root/webservice/apache/brakewell-cgi.conf"
SetEnv VELMONT_ROOT "$root"
SetEnv VELMONT_FULL_ROOT "$full"
EOF
  } > "$conf"
}

install_programs() {
  local tool
  for tool in tools/bwcompile/bwcompile tools/bwlog/bwlog migration/siteconv/siteconv migration/ruleconv/ruleconv; do
    [ -x "$build/$tool" ] || bw_die "$build/$tool is missing: build first (scripts/build.sh)"
    install -m 0755 "$build/$tool" "$root/bin/"
  done
  [ -f "$build/engine/bw_engine.so" ] || bw_die "$build/engine/bw_engine.so is missing: build first"
  install -d -m 0755 "$run/modules"
  install -m 0644 "$build/engine/bw_engine.so" "$run/modules/"
  [ -x "$build/webservice/cgi-bin/Brakewell.cgi" ] || bw_die "the management service was not built"
  install -d -m 0755 "$root/webservice" "$root/webservice/apache"
  cp -R "$build/webservice/cgi-bin/." "$root/webservice/"
  install -m 0644 "$top/webservice/apache/brakewell-cgi.conf" "$root/webservice/apache/"
}

start_demo() {
  check_reachable_by_server_user
  stop_demo
  rm -rf "$run"
  install -d -m 0755 "$run" "$run/httpd" "$run/httpd/run"
  bw_make_roots "$full" "$root"
  install_programs
  install -m 0644 "$top/profiles/error-pages/denied.html" "$full/etc/.html/denied.html"
  write_sites
  write_htdocs
  VELMONT_ROOT=$root VELMONT_FULL_ROOT=$full "$root/bin/bwcompile" > /dev/null
  write_config
  bw_httpd_start "$conf" "$pidfile" "$port" "$run/httpd/error.log" "$full" "$root"
  local status
  status=$(curl -s "http://127.0.0.1:$port/Brakewell/module_status" || true)
  if [ "$status" != "Brakewell module is loaded" ]; then
    echo "the module does not answer; error log:" >&2
    tail -n 30 "$run/httpd/error.log" >&2
    exit 1
  fi
}

print_usage() {
  local url=http://127.0.0.1:$port
  cat <<EOF

Brakewell demo running on $url (pid $(cat "$pidfile")).

A benign request (200, the sample page):
  curl -i -H 'Host: $sample_site' '$url/index.html?q=garden+chairs&page=2'

An attack (403, the error page with a reference ID):
  curl -i -H 'Host: $sample_site' '$url/index.html?id=1%27%20union%20select%20password%20from%20users--'

Without "-H 'Host: $sample_site'" the default security profile protects the page.

Management service (local clients only):  $url/Brakewell.cgi?wsdl
Attack log:    $full/log/Brakewell_db.bwb
Log reader:    $root/bin/bwlog --db $full/log/Brakewell_db.bwb recent -n 5
               $root/bin/bwlog --db $full/log/Brakewell_db.bwb show <reference ID>
               $root/bin/bwlog --db $full/log/Brakewell_db.bwb report --html $run/report.html
Error log:     $run/httpd/error.log
Stop:          $0 stop
EOF
}

case ${1:-start} in
  start)
    [ "$(id -u)" -eq 0 ] || bw_die "run as root (the server starts as root and serves as www-data)"
    if [ "${BW_DEMO_NO_SETUP:-0}" != 1 ]; then
      "$top/scripts/install-deps.sh"
      "$top/scripts/build.sh"
    fi
    start_demo
    print_usage
    ;;
  stop)
    stop_demo
    echo "demo server stopped"
    ;;
  *)
    echo "usage: $0 [start|stop]" >&2
    exit 2
    ;;
esac
