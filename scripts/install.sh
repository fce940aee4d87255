#!/bin/bash
# Installs a built tree (scripts/build.sh) into the system's Apache 2.4:
# the module, its LoadModule file, the two installation roots, the tools,
# the management service and the compiled default profile. Run as root.
# It enables nothing and never starts or restarts Apache; it prints the
# commands that do. Safe to run again: configuration that is already there
# (sites.xml, the site folders, the error page) is kept.
#
# BW_BUILD_DIR      build tree (default ./build)
# BW_DESTDIR        prefix put before every path written (staging, tests)
# VELMONT_ROOT      shared files and tools (default /usr/local/Velmont)
# VELMONT_FULL_ROOT engine files (default /usr/local/Velmont-full)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BW_BUILD_DIR:-$top/build}
dest=${BW_DESTDIR:-}
root=${VELMONT_ROOT:-/usr/local/Velmont}
full=${VELMONT_FULL_ROOT:-/usr/local/Velmont-full}
moddir=$(apxs -q LIBEXECDIR 2>/dev/null || echo /usr/lib/apache2/modules)
apache_etc=/etc/apache2
server_user=www-data

die() { echo "install.sh: $*" >&2; exit 1; }
say() { echo "install.sh: $*"; }

[ "$(id -u)" -eq 0 ] || die "run as root (files are given to $server_user)"
getent passwd "$server_user" > /dev/null || die "user $server_user does not exist (is apache2 installed?)"
for built in engine/bw_engine.so tools/bwcompile/bwcompile tools/bwlog/bwlog \
             migration/siteconv/siteconv migration/ruleconv/ruleconv webservice/cgi-bin/Brakewell.cgi; do
  [ -e "$build/$built" ] || die "$build/$built is missing: run scripts/build.sh first"
done

D() { echo "$dest$1"; }

libxml2_path() {
  local dir
  dir=$(pkg-config --variable=libdir libxml-2.0 2>/dev/null || true)
  if [ -n "$dir" ] && [ -e "$dir/libxml2.so.2" ]; then echo "$dir/libxml2.so.2"; return; fi
  ldconfig -p | awk '/libxml2\.so\.2 / { print $NF; exit }'
}

# dir MODE OWNER:GROUP PATH...: creates or corrects a folder.
dir() {
  local mode=$1 owner=$2 path
  shift 2
  for path in "$@"; do
    install -d "$(D "$path")"
    chown "$owner" "$(D "$path")"
    chmod "$mode" "$(D "$path")"
  done
}

# keep_or_install MODE OWNER SOURCE TARGET: copies SOURCE unless TARGET exists.
keep_or_install() {
  local mode=$1 owner=$2 source=$3 target
  target=$(D "$4")
  if [ -e "$target" ]; then
    say "kept $4"
  else
    install -m "$mode" -o "${owner%%:*}" -g "${owner##*:}" "$source" "$target"
  fi
}

install_module() {
  install -d "$(D "$moddir")"
  install -m 0644 "$build/engine/bw_engine.so" "$(D "$moddir/bw_engine.so")"
  install -d "$(D "$apache_etc/mods-available")" "$(D "$apache_etc/conf-available")"
  cat > "$(D "$apache_etc/mods-available/brakewell.load")" <<EOF
# Brakewell web application firewall (needs the prefork MPM)
LoadModule Brakewell_module $moddir/bw_engine.so
EOF
  cat > "$(D "$apache_etc/mods-available/brakewell.conf")" <<'EOF'
# The engine keeps each request's state in process-wide variables and so
# needs one request per process: the prefork MPM.
<IfModule !mpm_prefork_module>
    Error "Brakewell needs the prefork MPM: a2dismod mpm_event mpm_worker && a2enmod mpm_prefork"
</IfModule>
EOF
  cat > "$(D "$apache_etc/conf-available/brakewell-cgi.conf")" <<EOF
# Brakewell management service at /Brakewell.cgi (local clients only; see
# the file included below for remote administration over TLS with a login).
Define BRAKEWELL_CGI_DIR $root/webservice
Include $root/webservice/apache/brakewell-cgi.conf
EOF
  if [ "$root" != /usr/local/Velmont ] || [ "$full" != /usr/local/Velmont-full ]; then
    # The service takes the roots from the CGI environment.
    printf 'SetEnv VELMONT_ROOT %s\nSetEnv VELMONT_FULL_ROOT %s\n' "$root" "$full" \
      >> "$(D "$apache_etc/conf-available/brakewell-cgi.conf")"
  fi
  chmod 0644 "$(D "$apache_etc/mods-available/brakewell.load")" "$(D "$apache_etc/mods-available/brakewell.conf")" \
    "$(D "$apache_etc/conf-available/brakewell-cgi.conf")"
}

# Owners and modes. The management service runs as $server_user and, after
# a commit, rewrites the site XML and runs bwcompile, which replaces
# velmont.gmf and smf/*.smf: those folders are group-writable for
# $server_user. Programs, the module and the error page stay root's.
install_roots() {
  local libxml2
  dir 0755 root:root "$full" "$full/etc/.html" "$root" "$root/bin" "$root/contrib" \
    "$root/webservice" "$root/webservice/apache"
  dir 0775 "root:$server_user" "$full/etc" "$full/etc/smf" "$root/etc" "$root/etc/sites"
  dir 0750 "$server_user:$server_user" "$full/log" "$root/log"
  libxml2=$(libxml2_path)
  [ -n "$libxml2" ] || die "the system libxml2 (libxml2.so.2) was not found"
  ln -sfn "$libxml2" "$(D "$root/contrib/libXML2.so.2")"
  if [ ! -e "$(D "$full/etc/.gui")" ]; then
    printf '/Brakewell\n' > "$(D "$full/etc/.gui")"
    chmod 0644 "$(D "$full/etc/.gui")"
  fi
  keep_or_install 0644 root:root "$top/profiles/error-pages/denied.html" "$full/etc/.html/denied.html"
}

install_programs() {
  local tool
  for tool in tools/bwcompile/bwcompile tools/bwlog/bwlog migration/siteconv/siteconv migration/ruleconv/ruleconv; do
    install -m 0755 -o root -g root "$build/$tool" "$(D "$root/bin/")"
  done
  # The service directory: the program, its WSDL and Python modules.
  cp -R "$build/webservice/cgi-bin/." "$(D "$root/webservice/")"
  chown -R root:root "$(D "$root/webservice")"
  find "$(D "$root/webservice")" -type f -exec chmod 0644 {} +
  chmod 0755 "$(D "$root/webservice/Brakewell.cgi")"
  install -m 0644 -o root -g root "$top/webservice/apache/brakewell-cgi.conf" "$(D "$root/webservice/apache/")"
}

# The shipped default profile becomes the site "default" of a new
# installation; an existing site list and its sites are left as they are.
install_default_profile() {
  local f
  dir 0775 "root:$server_user" "$root/etc/sites/default"
  for f in site.xml rules.xml; do
    keep_or_install 0664 "root:$server_user" "$top/profiles/default/$f" "$root/etc/sites/default/$f"
  done
  if [ ! -e "$(D "$root/etc/sites.xml")" ]; then
    printf '<sites>\n\t<site_id>default</site_id>\n</sites>\n' > "$(D "$root/etc/sites.xml")"
    chown "root:$server_user" "$(D "$root/etc/sites.xml")"
    chmod 0664 "$(D "$root/etc/sites.xml")"
  else
    say "kept $root/etc/sites.xml"
  fi
}

compile_profiles() {
  if VELMONT_ROOT=$(D "$root") VELMONT_FULL_ROOT=$(D "$full") "$(D "$root/bin/bwcompile")"; then
    return 0
  fi
  echo "install.sh: the profiles did not compile (see above); fix the site XML and run" \
       "$root/bin/bwcompile" >&2
  return 1
}

install_module
install_roots
install_programs
install_default_profile
compiled=0
compile_profiles || compiled=1

cat <<EOF

Installed. Apache was not restarted. To switch the firewall on:
  a2dismod -f mpm_event mpm_worker; a2enmod mpm_prefork cgi brakewell
  a2enconf brakewell-cgi      # management service at /Brakewell.cgi, local clients only
  systemctl restart apache2
Attack log: $full/log/Brakewell_db.bwb (read it with $root/bin/bwlog recent)
EOF
if [ "$root" != /usr/local/Velmont ] || [ "$full" != /usr/local/Velmont-full ]; then
  echo "The engine reads its roots from Apache's environment: add to /etc/apache2/envvars"
  echo "  export VELMONT_ROOT=$root VELMONT_FULL_ROOT=$full"
fi
exit $compiled
