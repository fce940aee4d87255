#!/bin/bash
# install.sh into a temporary prefix: what lands where with which owner and
# mode, that the server user can rebuild the profiles as the management
# service does, that a second run keeps the administrator's edits and
# repairs modes, and that a profile that does not compile fails the run.
set -uo pipefail
src=$1
build=$2
stage=$(mktemp -d /tmp/bw-install-XXXXXX)
chmod 0755 "$stage"
trap 'rm -rf "$stage"' EXIT
failures=0
passes=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then passes=$((passes + 1)); else echo "FAIL: $what" >&2; failures=$((failures + 1)); fi
}
moddir=$(apxs -q LIBEXECDIR)
root=/usr/local/Velmont
full=/usr/local/Velmont-full
quiet() { "$@" > /dev/null; }
real_load_before=$(test -e /etc/apache2/mods-available/brakewell.load && echo yes || echo no)

install_into_stage() {
  env -u VELMONT_ROOT -u VELMONT_FULL_ROOT BW_DESTDIR="$stage" BW_BUILD_DIR="$build" \
    "$src/scripts/install.sh" > "$stage.out" 2>&1
}

install_into_stage
rc=$?
check "first install exits 0 (output: $(tail -n 5 "$stage.out"))" test "$rc" -eq 0

# path  mode  owner:group
while read -r path mode owner; do
  actual=$(stat -c '%a %U:%G' "$stage$path" 2>/dev/null || echo missing)
  check "$path is $mode $owner, found $actual" test "$actual" = "$mode $owner"
done <<TABLE
$moddir/bw_engine.so 644 root:root
/etc/apache2/mods-available/brakewell.load 644 root:root
/etc/apache2/mods-available/brakewell.conf 644 root:root
/etc/apache2/conf-available/brakewell-cgi.conf 644 root:root
$full 755 root:root
$full/etc 775 root:www-data
$full/etc/smf 775 root:www-data
$full/etc/.html/denied.html 644 root:root
$full/etc/.gui 644 root:root
$full/etc/velmont.gmf 644 root:root
$full/etc/smf/0.smf 644 root:root
$full/log 750 www-data:www-data
$root/log 750 www-data:www-data
$root/etc 775 root:www-data
$root/etc/sites.xml 664 root:www-data
$root/etc/sites/default/rules.xml 664 root:www-data
$root/bin/bwcompile 755 root:root
$root/bin/bwlog 755 root:root
$root/bin/siteconv 755 root:root
$root/bin/ruleconv 755 root:root
$root/webservice/Brakewell.cgi 755 root:root
$root/webservice/WebServiceLib.py 644 root:root
$root/webservice/apache/brakewell-cgi.conf 644 root:root
TABLE

check "LoadModule names the system path, not the staging one" \
  grep -qx "LoadModule Brakewell_module $moddir/bw_engine.so" "$stage/etc/apache2/mods-available/brakewell.load"
check "no written file names the staging prefix" bash -c "! grep -rqF '$stage' '$stage/etc' '$stage$root/webservice/apache'"
check "the service snippet is included from the installed service folder" \
  grep -qx "Include $root/webservice/apache/brakewell-cgi.conf" "$stage/etc/apache2/conf-available/brakewell-cgi.conf"
check "libXML2.so.2 points at a library that exists" test -e "$stage$root/contrib/libXML2.so.2"
check "the real system was not touched" \
  test "$(test -e /etc/apache2/mods-available/brakewell.load && echo yes || echo no)" = "$real_load_before"

# The management service runs bwcompile as the server user after a commit.
check "www-data can rebuild the profiles" quiet runuser -u www-data -- env VELMONT_ROOT="$stage$root" \
  VELMONT_FULL_ROOT="$stage$full" "$stage$root/bin/bwcompile"
check "www-data can write the site configuration" runuser -u www-data -- \
  touch "$stage$root/etc/sites/default/.probe" "$stage$root/etc/sessions-probe"

# Second run: edits kept, a wrong mode repaired, profile rebuilt from the edit.
sed -i 's|<display_name>.*</display_name>|<display_name>Edited by the admin</display_name>|' \
  "$stage$root/etc/sites/default/site.xml"
echo "custom page <%RID%>" > "$stage$full/etc/.html/denied.html"
chmod 0700 "$stage$full/log"
install_into_stage
rc=$?
check "second install exits 0" test "$rc" -eq 0
check "site.xml edit kept" grep -q "Edited by the admin" "$stage$root/etc/sites/default/site.xml"
check "error page edit kept" grep -q "custom page" "$stage$full/etc/.html/denied.html"
check "log folder mode repaired" test "$(stat -c %a "$stage$full/log")" = 750
check "profile rebuilt from the edited site" grep -qa "Edited by the admin" "$stage$full/etc/smf/0.smf"

# A rule that does not compile: the run fails and the published profile stays.
before=$(md5sum < "$stage$full/etc/smf/0.smf")
sed -i '0,/<keyword>[^<]*<\/keyword>/s||<keyword>union(select</keyword>|' "$stage$root/etc/sites/default/rules.xml"
install_into_stage
rc=$?
check "a profile that does not compile fails the install" test "$rc" -eq 1
check "the compiler's error is shown" grep -q "does not compile" "$stage.out"
check "the published profile is left as it was" test "$(md5sum < "$stage$full/etc/smf/0.smf")" = "$before"
rm -f "$stage.out"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
