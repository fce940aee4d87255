"""Answers requests to the management service that carry a query string.

Brakewell.cgi imports this module for every such request instead of parsing
SOAP; importing it writes the whole CGI response. "?wsdl" returns the service
description with its endpoint set to the address the client used; any other
query is refused. The administration library is not loaded here.
"""

import os
import re
import sys
from xml.sax.saxutils import escape

WSDL_FILE = "Brakewell.wsdl"
# The location written into the WSDL at build time, replaced per request.
BUILD_LOCATION = "http://localhost/Brakewell.cgi"

_HOST = re.compile(r"^(?:[A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?|\[[0-9A-Fa-f:.]+\])(?::[0-9]{1,5})?$")
_SCRIPT = re.compile(r"^/[A-Za-z0-9._~/-]*$")


def _endpoint(env):
    """The service URL as this request reached it. The Host header comes from
    the client, so only a well-formed host:port is echoed; otherwise the
    server's own name is used."""
    scheme = "https" if env.get("HTTPS", "").lower() in ("on", "1") else "http"
    host = env.get("HTTP_HOST", "")
    if not _HOST.match(host):
        host = env.get("SERVER_NAME", "localhost")
        port = env.get("SERVER_PORT", "")
        if port and port != ("443" if scheme == "https" else "80"):
            host = "%s:%s" % (host, port)
    script = env.get("SCRIPT_NAME", "/Brakewell.cgi")
    if not _SCRIPT.match(script):
        script = "/Brakewell.cgi"
    return "%s://%s%s" % (scheme, host, script)


def _respond(status, content_type, body):
    out = sys.stdout.buffer
    head = "Status: %s\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n" % (status, content_type, len(body))
    out.write(head.encode("ascii"))
    out.write(body)
    out.flush()


def _serve(env):
    query = env.get("QUERY_STRING", "")
    if query.lower() != "wsdl":
        _respond("400 Bad Request", "text/plain; charset=utf-8", b"unsupported query; use ?wsdl\n")
        return
    try:
        with open(WSDL_FILE, encoding="utf-8") as f:
            wsdl = f.read()
    except OSError as e:
        sys.stderr.write("process_qs: can't read %s: %s\n" % (WSDL_FILE, e.strerror))
        _respond("500 Internal Server Error", "text/plain; charset=utf-8", b"service description unavailable\n")
        return
    location = escape(_endpoint(env), {'"': "&quot;"})
    _respond("200 OK", "text/xml; charset=utf-8", wsdl.replace(BUILD_LOCATION, location).encode("utf-8"))


_serve(os.environ)
