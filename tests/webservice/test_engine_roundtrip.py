"""The engine and the management service in one httpd: what the engine logs
is what the service reports, and what the service commits is what the
engine enforces on its next request."""

import http.client
import re
import time

import pytest
from zeep.xsd import SkipValue

from conftest import make_client

SITE = "localhost"
ATTACK = "/index.html?id=1%27%20union%20select%20password%20from%20users--"


def get(server, path, host=SITE):
    conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=30)
    try:
        conn.request("GET", path, headers={"Host": host})
        response = conn.getresponse()
        return response.status, response.read().decode("utf-8", "replace")
    finally:
        conn.close()


def reference_id(page):
    found = re.search(r"<dt>Reference ID</dt><dd>([^<]+)</dd>", page)
    assert found, page
    return found.group(1)


def search(service, **filters):
    query = {"db_name": SkipValue, "start_date": 0, "end_date": 0, "use_tz": False, "site_ids": SkipValue,
             "category": "All", "client_ips": SkipValue, "offset": 0, "num_attacks": 100}
    query.update(filters)
    return service.search_attacks(**query)


def event_of(service, rid):
    """The <event> element of rid in search_attacks, waiting briefly for the
    server child to finish writing it."""
    deadline = time.time() + 10
    while True:
        found = re.search(r"<event [^>]*>(?:(?!</event>).)*%s.*?</event>" % re.escape(rid),
                          search(service), re.S)
        if found or time.time() > deadline:
            return found.group(0) if found else ""
        time.sleep(0.2)


@pytest.fixture(scope="module")
def service(engine_httpd):
    return make_client(engine_httpd, "/Brakewell.cgi").service


def test_blocked_attack_is_reported_by_the_service(engine_httpd, service):
    assert get(engine_httpd, "/index.html?q=garden+chairs") == (200, "<p>sample page</p>\n")
    status, page = get(engine_httpd, ATTACK)
    assert status == 403, engine_httpd.error_log()
    rid = reference_id(page)

    event = event_of(service, rid)
    assert event, search(service)
    assert "<policy>Deny</policy>" in event and "<site_id>%s</site_id>" % SITE in event
    assert rid in search(service, site_ids=[SITE])
    assert rid in service.get_attack_events(start_date=0, num_attacks=0, reference_id=SkipValue)


def test_committed_monitoring_mode_reaches_the_engine(engine_httpd, service):
    assert get(engine_httpd, ATTACK)[0] == 403
    assert service.start_session(site=SITE) == "session started"
    assert service.set_xpath(site=SITE, xpath="/site/operation_mode", xml=b"monitoring") == "1 element(s) set"
    assert get(engine_httpd, ATTACK)[0] == 403            # nothing changes before the commit
    assert service.commit(sites=[SITE]) == SITE + ": committed"

    status, page = get(engine_httpd, ATTACK)
    assert (status, page) == (200, "<p>sample page</p>\n"), engine_httpd.error_log()
    # Only the edited site changed: other hosts keep the default profile.
    assert get(engine_httpd, ATTACK, host="127.0.0.1")[0] == 403
    deadline = time.time() + 10
    while "<policy>Monitoring</policy>" not in search(service, site_ids=[SITE]) and time.time() < deadline:
        time.sleep(0.2)
    assert "<policy>Monitoring</policy>" in search(service, site_ids=[SITE])
