"""The shipped WebServiceLib behind /Brakewell.cgi (the shipped Apache
snippet), over temporary installation roots."""

import hashlib
import os
import shutil
import sqlite3
import struct

import pytest
import zeep.exceptions
from zeep.xsd import SkipValue

from conftest import cgi_dir, make_client

SITE = "www.example.test"
SITE_XML = """<site>
\t<version>1.0</version>
\t<display_name>{name} </display_name>
        <description>{description}</description>
\t<operation_mode>protection</operation_mode>
\t<check_response>true</check_response>
</site>
"""
RULES_XML = ("<velmont_rules><request_rules><request_rule><rule_id>0</rule_id></request_rule>"
             "<request_rule><rule_id>1</rule_id></request_rule></request_rules><response_rules/>"
             "<server_mask_actions/><upload_rules/></velmont_rules>")
# peer_ip, date, category, client_ip, host_name, reference_id, text
EVENTS = [
    ("10.0.0.1", 1000, "SQL Injection", "192.0.2.1", SITE, "aaaa-0000-0000-0001", b"union select"),
    ("10.0.0.1", 2000, "Cross-Site Scripting", "192.0.2.2", SITE, "aaaa-0000-0000-0002", b"<script>"),
    ("10.0.0.1", 3000, "SQL Injection", "192.0.2.1", "other.test", "aaaa-0000-0000-0003", b""),
    ("10.0.0.1", 4000, "SQL Injection", "192.0.2.3", SITE, "aaaa-0000-0000-0004", b"\x00\x01"),
]


def chown_tree(path, user):
    for dirpath, dirnames, filenames in os.walk(path):
        os.chown(dirpath, user.pw_uid, user.pw_gid)
        for name in filenames:
            os.chown(os.path.join(dirpath, name), user.pw_uid, user.pw_gid)


def global_profile(switch):
    payload = b"$GMF" + b"100" + struct.pack("<iiiI", 0, 0, switch, 0)
    return hashlib.md5(payload).digest() + payload


def attack_log(path):
    db = sqlite3.connect(path)
    db.execute("CREATE TABLE log(peer_ip TEXT, date INTEGER, gmt_diff INTEGER, match_start INTEGER, "
               "match_end INTEGER, server_name TEXT, category TEXT, subcategory TEXT, policy TEXT, client_ip TEXT, "
               "client_port TEXT, host_name TEXT, dest_url TEXT, request_method TEXT, site_profile TEXT, "
               "matched_pattern TEXT, error_string TEXT, reference_id TEXT, http_headers TEXT, text BLOB, "
               "severity INTEGER, site_id TEXT)")
    for peer, date, category, client, host, ref, text in EVENTS:
        db.execute("INSERT INTO log VALUES(?,?,0,0,0,'srv',?,'',"
                   "'Block',?,'1234',?,'/x','GET','p','pat','',?,'',?,3,?)",
                   (peer, date, category, client, host, ref, text, host))
    db.commit()
    db.close()


@pytest.fixture
def roots(httpd):
    """Fresh installation roots: two sites, a global profile, an attack log."""
    for root in (httpd.velmont_root, httpd.velmont_full_root):
        shutil.rmtree(root)
        root.mkdir()
    etc = httpd.velmont_root / "etc"
    (etc / "sites" / SITE).mkdir(parents=True)
    (etc / "sites" / "default").mkdir()
    (etc / "sites.xml").write_text("<sites>\n\t<site_id>%s</site_id>\n\t<site_id>default</site_id>\n</sites>\n" % SITE)
    (etc / "sites" / SITE / "site.xml").write_text(SITE_XML.format(name=SITE, description=""))
    (etc / "sites" / SITE / "rules.xml").write_text(RULES_XML)
    (etc / "sites" / "default" / "site.xml").write_text(
        SITE_XML.format(name="Default Security Profile", description="Profile for unlisted hosts"))
    full = httpd.velmont_full_root
    (full / "etc").mkdir()
    (full / "log").mkdir()
    (full / "etc" / "velmont.gmf").write_bytes(global_profile(1))
    attack_log(full / "log" / "Brakewell_db.bwb")
    for root in (httpd.velmont_root, httpd.velmont_full_root):
        chown_tree(root, httpd.www)
    return httpd


@pytest.fixture(scope="module")
def service(httpd):
    return make_client(httpd, "/Brakewell.cgi").service


def fault_detail(call, *args, **kwargs):
    with pytest.raises(zeep.exceptions.Fault) as caught:
        call(*args, **kwargs)
    return caught.value.detail.text


def test_session_edit_and_commit_write_the_site_file(roots, service):
    site_xml = roots.velmont_root / "etc" / "sites" / SITE / "site.xml"
    assert service.start_session(site=SITE) == "session started"
    assert service.site_was_changed(site=SITE) is False
    assert service.set_xpath(site=SITE, xpath="/site/operation_mode", xml=b"monitoring") == "1 element(s) set"
    assert service.get_operation_mode(site=SITE) == "monitoring"
    assert b"<operation_mode>monitoring</operation_mode>" == service.get_xpath(site=SITE, xpath="//operation_mode")
    assert service.site_was_changed(site=SITE) is True
    assert "protection" in site_xml.read_text()          # the committed file is untouched until commit

    result = service.commit(sites=[SITE])
    assert result.startswith(SITE + ": committed")
    assert "profile compiler" in result and "not installed" in result
    assert "<operation_mode>monitoring</operation_mode>" in site_xml.read_text()
    assert service.site_was_changed(site=SITE) is False
    assert not (roots.velmont_root / "etc" / "sessions" / SITE).exists()
    assert b"<audit_action>commit</audit_action>" in service.get_audit_log()


def test_commit_runs_the_profile_compiler(roots, service):
    bin_dir = roots.velmont_root / "bin"
    bin_dir.mkdir()
    compiler = bin_dir / "bwcompile"
    compiler.write_text('#!/bin/sh\necho "ran with $# arguments" > "$VELMONT_ROOT/compiled"\n')
    compiler.chmod(0o755)
    service.start_session(site=SITE)
    service.add_xpath(site=SITE, xpath="/site", xml=b"<syslog><enabled>true</enabled></syslog>")
    assert service.commit_bare_all() == SITE + ": committed"
    assert (roots.velmont_root / "compiled").read_text() == "ran with 0 arguments\n"
    assert "<syslog><enabled>true</enabled></syslog>" in (roots.velmont_root / "etc" / "sites" / SITE / "site.xml").read_text()


def test_edits_are_refused_without_session_or_for_unknown_sites(roots, service):
    assert "call start_session first" in fault_detail(service.set_xpath, site=SITE, xpath="/site/x", xml=b"1")
    assert "invalid site name" in fault_detail(service.start_session, site="../../etc")
    assert "unknown site" in fault_detail(service.start_session, site="nosuch.test")
    assert "no site given" in fault_detail(service.get_operation_mode, site=SkipValue)
    service.start_session(site=SITE)
    assert "not well-formed" in fault_detail(service.add_xpath, site=SITE, xpath="/site", xml=b"<a>")
    entity = b'<!DOCTYPE a [<!ENTITY e SYSTEM "file:///etc/passwd">]><a>&e;</a>'
    assert "document type" in fault_detail(service.add_xpath, site=SITE, xpath="/site", xml=entity)
    assert "no element matches" in fault_detail(service.set_xpath, site=SITE, xpath="/site/nosuch", xml=b"x")
    assert service.remove_xpath(site=SITE, xpath="/site/check_response") == "1 element(s) removed"
    assert service.rollback(site=SITE) is True
    assert service.rollback(site=SITE) is False
    assert service.discard_session(site=SITE) == "no session"
    assert "check_response" in (roots.velmont_root / "etc" / "sites" / SITE / "site.xml").read_text()


def test_rules_are_added_to_the_working_copy(roots, service):
    service.start_session(site=SITE)
    rule = b'<?xml version="1.0" encoding="UTF-8"?>\n<request_rule><action>deny</action></request_rule>'
    assert service.add_request_rule(site=SITE, xml=rule) == 2
    assert service.add_upload_rule(site=SITE, xml=b"<upload_rule/>") == 0
    assert service.add_upload_rule(site=SITE, xml=b"<upload_rule/>") == 1
    assert "expected one <response_rule>" in fault_detail(service.add_response_rule, site=SITE, xml=b"<upload_rule/>")
    service.commit(sites=[SITE])
    rules = (roots.velmont_root / "etc" / "sites" / SITE / "rules.xml").read_text()
    assert "<request_rule><rule_id>2</rule_id><action>deny</action></request_rule>" in rules


def test_attack_reports_read_the_attack_log(roots, service):
    assert service.get_db_list() == ["Brakewell_db.bwb"]
    events = service.get_attack_events(start_date=0, num_attacks=2, reference_id=SkipValue)
    assert events.count("<event ") == 2 and "aaaa-0000-0000-0001" in events and "aaaa-0000-0000-0002" in events
    after = service.get_attack_events(start_date=0, num_attacks=0, reference_id="aaaa-0000-0000-0002")
    assert after.count("<event ") == 2 and "aaaa-0000-0000-0003" in after
    assert '<text encoding="base64">' in after

    filters = {"db_name": SkipValue, "start_date": 1500, "end_date": 0, "use_tz": False,
               "site_ids": [SITE], "category": "SQL Injection", "client_ips": SkipValue}
    found = service.search_attacks(**filters, offset=0, num_attacks=10)
    assert found.count("<event ") == 1 and "aaaa-0000-0000-0004" in found and 'total="1"' in found
    injected = dict(filters, category="x' OR '1'='1")
    assert service.search_attacks(**injected, offset=0, num_attacks=10).count("<event ") == 0
    counts = service.get_attack_count_per_category(**dict(filters, category="All", start_date=0))
    assert '<count name="SQL Injection" events="2" />' in counts
    assert '<count name="Cross-Site Scripting" events="1" />' in counts
    recent = service.get_recent_attacks(db_name="Brakewell_db.bwb", start_date=0, end_date=0, use_tz=False,
                                        site_id="All", num_attacks=1)
    assert recent.count("<event ") == 1 and "aaaa-0000-0000-0004" in recent
    assert "aaaa-0000-0000-0003" in service.get_attack_event(db_name=SkipValue, reference_id="aaaa-0000-0000-0003")
    assert "no attack log named" in fault_detail(service.get_attack_event, db_name="x.bwb", reference_id="r")
    assert "invalid attack-log name" in fault_detail(service.get_attack_event, db_name="../x.bwb", reference_id="r")


def test_status_reports_release_engine_and_default_profile(roots, service):
    release = (cgi_dir() / "brakewell_release.py").read_text()
    status = service.get_status()
    assert '"%s"' % status["bw_version"] in release
    assert status["web_server_type"] == "Apache" and status["web_server_version"].startswith("2.4")
    assert status["bw_engine_on"] is True and status["installation_failure"] is False
    assert status["dsp_description"] == "Profile for unlisted hosts"
    assert status["dsp_mode"] == "protection"
    (roots.velmont_full_root / "etc" / "velmont.gmf").write_bytes(b"damaged")
    status = service.get_status()
    assert status["bw_engine_on"] is False and status["installation_failure"] is True


def test_default_profile_round_trip_and_refusal(roots, service):
    service.put_dsp(site=b"<site><operation_mode>monitoring</operation_mode></site>", categories_status=b"<c/>",
                    subcategories_status=b"", ud_rules=b"<velmont_rules/>")
    dsp = service.get_dsp()
    assert dsp["site"] == b"<site><operation_mode>monitoring</operation_mode></site>"
    assert dsp["categories_status"] == b"<c/>" and dsp["subcategories_status"] is None
    detail = fault_detail(service.put_dsp, site=b"<site/>", categories_status=b"",
                          subcategories_status=b"", ud_rules=b"<rules/>")
    assert "root element <velmont_rules>" in detail
    assert service.get_dsp()["site"] == b"<site><operation_mode>monitoring</operation_mode></site>"


def test_settings_persist_and_offline_operations_explain_themselves(roots, service):
    assert service.set_update_configuration(email="a@b.test", cred_hash="h", check_for_updates=True,
                                            update_in_background=False) is True
    config = service.get_update_configuration()
    assert (config["email"], config["cred_hash"], config["check_for_updates"]) == ("a@b.test", "h", True)
    assert oct((roots.velmont_root / "etc" / "update.json").stat().st_mode & 0o777) == "0o600"
    service.set_update_best_practice_rules_configuration(use_velmont_best_practice_rules=False,
                                                         custom_best_practice_rules_uri=SkipValue,
                                                         autoupdate=True, period=3000000000)
    config = service.get_update_best_practice_rules_configuration()
    assert config["period"] == 3000000000 and config["autoupdate"] is True
    assert "update server" in fault_detail(service.update_best_practice_rules)
    assert "not supported" in fault_detail(service.push_best_practice_rules, version="1", tgz=b"x",
                                           allow_downgrade=False, allow_replace=False)
    assert "no installation log" in fault_detail(service.get_installation_log)
