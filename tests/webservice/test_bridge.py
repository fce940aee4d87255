"""Brakewell.cgi behind a real httpd, called by zeep with the WSDL the
service publishes, against the test library in fake_lib/."""

import ast
import http.client
import sys

import pytest
import zeep
import zeep.exceptions
from zeep.xsd import SkipValue

from conftest import HERE, make_client

sys.path.insert(0, str(HERE / "fake_lib"))
from fake_values import BINARY, RESULTS  # noqa: E402

FAKE = "/fake/Brakewell.cgi"
ARR = ["a", "b c", "caf\u00e9"]
NEG = 3000000000 - 2**32           # 3000000000 as the signed 32-bit value Python sees
FILTERS = {"db_name": "Brakewell_db.bwb", "start_date": 1, "end_date": 3000000000, "use_tz": True,
           "site_ids": ARR, "category": "SQL <Injection> & co", "client_ips": ["127.0.0.1"]}
FILTER_ARGS = ("Brakewell_db.bwb", 1, NEG, 1, ARR, "SQL <Injection> & co", ["127.0.0.1"])

# operation, keyword arguments sent by the client, arguments Python must receive
CASES = [
    ("get_site_list", {}, ()),
    ("get_xpath", {"site": "www", "xpath": "/site/display_name"}, ("www", "/site/display_name")),
    ("set_xpath", {"site": "www", "xpath": "/site/x", "xml": BINARY}, ("www", "/site/x", BINARY)),
    ("add_xpath", {"site": "caf\u00e9", "xpath": "/site", "xml": b""}, ("caf\u00e9", "/site", b"")),
    ("remove_xpath", {"site": "www", "xpath": "//x"}, ("www", "//x")),
    ("start_session", {"site": "www"}, ("www",)),
    ("discard_session", {"site": SkipValue}, (None,)),
    ("site_was_changed", {"site": ""}, ("",)),
    ("commit", {"sites": ARR}, (ARR,)),
    ("commit", {"sites": []}, ([],)),
    ("commit_bare_all", {}, ()),
    ("rollback", {"site": "www"}, ("www",)),
    ("get_operation_mode", {"site": "www"}, ("www",)),
    ("add_request_rule", {"site": "www", "xml": b"<request_rule/>"}, ("www", b"<request_rule/>")),
    ("add_response_rule", {"site": "www", "xml": b"<r/>"}, ("www", b"<r/>")),
    ("add_server_mask_action", {"site": "www", "xml": b"<m/>"}, ("www", b"<m/>")),
    ("add_upload_rule", {"site": "www", "xml": b"<u/>"}, ("www", b"<u/>")),
    ("get_update_configuration", {}, ()),
    ("set_update_configuration", {"email": "a@b.test", "cred_hash": SkipValue, "check_for_updates": True,
                                  "update_in_background": False}, ("a@b.test", None, 1, 0)),
    ("get_db_list", {}, ()),
    ("get_attack_events", {"start_date": 3000000000, "num_attacks": 5, "reference_id": SkipValue},
     (NEG, 5, None)),
    ("get_attack_event", {"db_name": "Brakewell_db.bwb", "reference_id": "0123-4567-89ab-cdef"},
     ("Brakewell_db.bwb", "0123-4567-89ab-cdef")),
    ("get_attack_count_per_site", FILTERS, FILTER_ARGS),
    ("get_attack_count_per_category", FILTERS, FILTER_ARGS),
    ("get_attack_count_per_ip", dict(FILTERS, site_ids=SkipValue), FILTER_ARGS[:4] + ([],) + FILTER_ARGS[5:]),
    ("get_recent_attacks", {"db_name": SkipValue, "start_date": 0, "end_date": 4294967295, "use_tz": False,
                            "site_id": "www", "num_attacks": 20}, (None, 0, -1, 0, "www", 20)),
    ("search_attacks", dict(FILTERS, offset=40, num_attacks=20), FILTER_ARGS + (40, 20)),
    ("get_status", {}, ()),
    ("get_installation_log", {}, ()),
    ("get_audit_log", {}, ()),
    ("get_dsp", {}, ()),
    ("put_dsp", {"site": b"<site/>", "categories_status": b"c", "subcategories_status": b"",
                 "ud_rules": BINARY}, (b"<site/>", b"c", b"", BINARY)),
    ("get_best_practice_info", {"need_summary": True}, (1,)),
    ("update_best_practice_rules", {}, ()),
    ("is_best_practice_rules_uptodate", {}, ()),
    ("push_best_practice_rules", {"version": "3.1", "tgz": BINARY, "allow_downgrade": False,
                                  "allow_replace": True}, ("3.1", BINARY, 0, 1)),
    ("get_update_best_practice_rules_configuration", {}, ()),
    ("set_update_best_practice_rules_configuration",
     {"use_velmont_best_practice_rules": True, "custom_best_practice_rules_uri": "http://127.0.0.1/r",
      "autoupdate": False, "period": 3000000000}, (1, "http://127.0.0.1/r", 0, NEG)),
]


@pytest.fixture(scope="module")
def client(httpd):
    return make_client(httpd, FAKE)


@pytest.fixture
def fake(httpd):
    """Clean control files before each test; returns a helper."""
    class Control:
        def mode(self, text):
            (httpd.control / "mode").write_text(text)

        def log(self):
            path = httpd.control / "calls.log"
            return path.read_text(encoding="utf-8").splitlines() if path.exists() else []

        def calls(self):
            return [ast.literal_eval(line) for line in self.log() if line.startswith("(")]

        def server_log(self):
            return httpd.error_log()[self.log_start:]

    for name in ("mode", "calls.log"):
        (httpd.control / name).unlink(missing_ok=True)
    control = Control()
    control.log_start = len(httpd.error_log())
    return control


def expected_client_value(name):
    value = RESULTS[name]
    if name in ("put_dsp", "set_update_best_practice_rules_configuration"):
        return b""   # an empty response element
    if isinstance(value, tuple) and len(value) == 1:
        return value[0]
    return value


def client_value(result):
    # zeep reads an empty element (the encoding of b"") as None.
    if result is None or isinstance(result, (str, bytes, list, bool, int)):
        return b"" if result is None else result
    return tuple(b"" if result[key] is None else result[key] for key in result)


def test_all_operations_are_published_in_catalogue_order(client):
    # RESULTS lists the operations in catalogue order.
    published = list(client.service._binding._operations)
    assert published == list(RESULTS)
    assert len(published) == 37


@pytest.mark.parametrize("name,kwargs,python_args", CASES, ids=[c[0] for c in CASES])
def test_operation_round_trips(client, fake, name, kwargs, python_args):
    result = getattr(client.service, name)(**kwargs)
    assert fake.log()[:2] == ["import", "__init__"]
    assert fake.calls() == [(name, python_args)]
    assert client_value(result) == expected_client_value(name)


def raw_post(httpd, path, body):
    conn = http.client.HTTPConnection("127.0.0.1", httpd.port, timeout=30)
    conn.request("POST", path, body=body.encode(), headers={"Content-Type": "text/xml; charset=utf-8"})
    response = conn.getresponse()
    text = response.read().decode("utf-8", "replace")
    conn.close()
    return response.status, text


ENVELOPE = ('<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" '
            'xmlns:ns1="http://brakewell.local/Brakewell"><SOAP-ENV:Body>%s</SOAP-ENV:Body></SOAP-ENV:Envelope>')


@pytest.mark.parametrize("body,fault", [
    ("<ns1:get_site_lists/>", "not implemented"),
    ('<ns1:get_site_list xmlns:ns1="http://other.test/Brakewell"/>', "not implemented"),
    ("<ns1:start_session><site>www</site><sitex>y</sitex></ns1:start_session>", "Validation constraint violation"),
    ("<ns1:get_attack_events><start_date>1</start_date><reference_id>r</reference_id></ns1:get_attack_events>",
     "Validation constraint violation"),
    ("<ns1:get_best_practice_info><need_summary>maybe</need_summary></ns1:get_best_practice_info>",
     "Validation constraint violation"),
    ("<ns1:get_site_list>", "syntax error"),
], ids=["misspelt", "wrong-namespace", "undefined-child", "missing-int", "bad-boolean", "unclosed"])
def test_refused_requests_run_no_python(httpd, fake, body, fault):
    status, text = raw_post(httpd, FAKE, ENVELOPE % body)
    assert status == 500
    assert fault in text
    assert "SOAP-ENV:Client" in text
    assert fake.log() == []


def test_query_string_requests_never_parse_soap_or_import_the_library(httpd, fake):
    conn = http.client.HTTPConnection("127.0.0.1", httpd.port, timeout=30)
    conn.request("GET", FAKE + "?wsdl")
    response = conn.getresponse()
    wsdl = response.read().decode()
    assert response.status == 200
    assert 'location="%s"' % httpd.url(FAKE) in wsdl
    assert '<operation name="set_update_best_practice_rules_configuration">' in wsdl

    status, text = raw_post(httpd, FAKE + "?x=1", ENVELOPE % "<ns1:get_site_list/>")
    assert status == 400 and "unsupported query" in text
    assert fake.log() == []


FAILURES = [
    # mode, operation, detail the client receives, server-log text
    ("raise", "get_xpath", "detail of get_xpath: <bad> & worse", "can't get pValue"),
    ("none", "get_site_list", "returned None", "expected str, got NoneType"),
    ("short", "get_dsp", "one value short", "get_dsp() must return 4 value(s), not 3"),
    ("long", "get_operation_mode", "one value too many", "must return 1 value(s), not 2"),
    ("str_for_bytes", "get_installation_log", "str instead of bytes", "expected bytes"),
    ("missing", "rollback", "operation rollback unavailable", "pFunc == NULL"),
    ("not_callable", "commit", "operation commit unavailable", "not callable"),
]


@pytest.mark.parametrize("mode,name,detail,logged", FAILURES, ids=[f[0] for f in FAILURES])
def test_failing_function_answers_operation_fault(httpd, client, fake, mode, name, detail, logged):
    fake.mode("%s %s" % (mode, name))
    kwargs = next(c[1] for c in CASES if c[0] == name)
    with pytest.raises(zeep.exceptions.Fault) as caught:
        getattr(client.service, name)(**kwargs)
    assert caught.value.message == "%s failed" % name
    assert caught.value.code.endswith("Server")
    assert caught.value.detail.text == detail
    assert logged in fake.server_log()


@pytest.mark.parametrize("flag,logged", [
    ("no_error_data", "Can't get function get_error_data"),
    ("error_data_raises", "error in  get_error_data function"),
    ("error_data_not_str", "can't get error message"),
    ("init_error", "error in  __init__ function"),   # init stops before looking up get_error_data
])
def test_fault_detail_without_usable_get_error_data(client, fake, flag, logged):
    fake.mode("raise get_dsp " + flag)
    with pytest.raises(zeep.exceptions.Fault) as caught:
        client.service.get_dsp()
    assert caught.value.message == "get_dsp failed"
    assert caught.value.detail.text == "INTERNAL ERROR: can't provide details"
    assert logged in fake.server_log()
    # Other operations are still served.
    assert client.service.get_operation_mode(site="www") == RESULTS["get_operation_mode"]


def test_unimportable_library_gives_plain_500(httpd, fake):
    fake.mode("import_error")
    status, text = raw_post(httpd, FAKE, ENVELOPE % "<ns1:get_site_list/>")
    assert status == 500
    assert "Can't init python" in text
    log = fake.server_log()
    assert "Can't import module" in log and "can't init python" in log
