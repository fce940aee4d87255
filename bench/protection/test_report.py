import json
import socket
import threading
import urllib.parse

import pytest

from corpus import (CorpusError, field_request, load_corpus, ordinary_request, read_exclusions, split_lines)
from report import make_plan, notes, table_rows, tally
from sender import send_all


# ---- reading the corpus and the exclusions ----

@pytest.mark.parametrize("data, lines", [
    (b"a\nb\n", [b"a", b"b"]),
    (b"a\r\nb\r\n", [b"a", b"b"]),  # CRLF files
    (b"a\nb", [b"a", b"b"]),  # no final newline: the last line is kept
    (b"a\r\r\n", [b"a\r"]),  # only the line end's CR goes
    (b"\n\n", [b"", b""]),
])
def test_lines_end_at_lf_or_crlf(data, lines):
    assert split_lines(data) == lines


@pytest.fixture
def corpus(tmp_path):
    (tmp_path / "sqli").mkdir()
    (tmp_path / "sqli" / "b.txt").write_bytes(b"' or 1=1--\r\n\r\n  \r\n'\r\n")
    (tmp_path / "sqli" / "a.txt").write_bytes(b"union select 1")
    (tmp_path / "sqli" / "notes.md").write_bytes(b"not a list")
    (tmp_path / "legitimate").mkdir()
    (tmp_path / "legitimate" / "query-strings.txt").write_bytes(b"a=1&b=2\nq=two words\n")
    return tmp_path


def test_corpus_classes_skip_blank_lines_and_read_files_in_name_order(corpus):
    classes, ordinary = load_corpus(corpus)
    assert [c.name for c in classes] == ["sqli"]
    assert classes[0].lines == [b"union select 1", b"' or 1=1--", b"'"]
    assert classes[0].blank == 2
    assert ordinary.lines == [b"a=1&b=2", b"q=two words"]


@pytest.mark.parametrize("remove, message", [
    ("legitimate/query-strings.txt", "query-strings.txt is missing"),
    ("sqli", "no attack class folder"),
])
def test_an_incomplete_corpus_is_refused(corpus, remove, message):
    path = corpus / remove
    if path.is_dir():
        for f in path.iterdir():
            f.unlink()
        path.rmdir()
    else:
        path.unlink()
    with pytest.raises(CorpusError, match=message):
        load_corpus(corpus)


def test_exclusions_keep_tabs_inside_the_line(tmp_path):
    path = tmp_path / "excluded.txt"
    path.write_bytes(b"# header\n\nsqli\t'\ta bare quote\nsqli\tselect version();\t\ttrailing tab kept\n")
    assert read_exclusions(path, {"sqli"}) == {("sqli", b"'"): "a bare quote",
                                              ("sqli", b"select version();\t"): "trailing tab kept"}


@pytest.mark.parametrize("entry, message", [
    (b"sqli\t'\n", ":1: expected class<TAB>line<TAB>reason"),
    (b"sqli\t'\t \n", ":1: expected"),
    (b"xss\t<b>\tmarkup\n", ":1: unknown class 'xss'"),
])
def test_malformed_exclusions_name_the_line(tmp_path, entry, message):
    path = tmp_path / "excluded.txt"
    path.write_bytes(entry)
    with pytest.raises(CorpusError, match=message):
        read_exclusions(path, {"sqli"})


# ---- the requests ----

def split_request(request):
    head, _, body = request.partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    headers = dict(line.split(b": ", 1) for line in lines[1:])
    return lines[0], headers, body


LINES = [b"' OR 1=1 #&x=+%41", "<svg\x0conload=alert(1)>é".encode(), b"c:\\auth.asp\xe2'\"", b"a\tb\r\n"]


@pytest.mark.parametrize("line", LINES)
def test_each_form_carries_the_line_exactly(line):
    request_line, _, _ = split_request(field_request("query", line))
    target = request_line.split(b" ")[1]
    assert urllib.parse.parse_qs(target[2:].decode(), encoding="latin-1")["q"] == [line.decode("latin-1")]

    request_line, headers, body = split_request(field_request("form", line))
    assert request_line == b"POST / HTTP/1.1"
    assert headers[b"Content-Type"] == b"application/x-www-form-urlencoded"
    assert int(headers[b"Content-Length"]) == len(body)
    assert urllib.parse.parse_qs(body.decode(), encoding="latin-1")["q"] == [line.decode("latin-1")]

    _, headers, body = split_request(field_request("json", line))
    assert headers[b"Content-Type"] == b"application/json"
    assert int(headers[b"Content-Length"]) == len(body)
    value = json.loads(body.decode("utf-8"))["q"]  # valid UTF-8 JSON even for bytes that are not UTF-8
    try:
        assert value == line.decode("utf-8")
    except UnicodeDecodeError:
        assert value == line.decode("latin-1")


@pytest.mark.parametrize("query, sendable", [
    (b"a=1&b=%20x", True),
    (b"a=1 b", False),
    (b"a=1\rb", False),
    (b"a=\x7f", False),
    (b"a=1#top", False),
])
def test_ordinary_lines_are_sent_as_recorded_when_they_fit_a_request_line(query, sendable):
    request = ordinary_request(query)
    assert (request is not None) == sendable
    if sendable:
        assert request.startswith(b"GET /?" + query + b" HTTP/1.1\r\n")


# ---- sending ----

class ScriptedServer:
    """Answers each request with the next of RESPONSES; None closes the
    connection without an answer."""

    def __init__(self, responses):
        self.responses = list(responses)
        self.lock = threading.Lock()
        self.connections = 0
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.address = self.listener.getsockname()
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            self.connections += 1
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def serve(self, conn):
        reader = conn.makefile("rb")
        with conn:
            while True:
                head = b""
                while not head.endswith(b"\r\n\r\n"):
                    byte = reader.read(1)
                    if not byte:
                        return
                    head += byte
                length = [int(l.split(b":")[1]) for l in head.split(b"\r\n") if l.lower().startswith(b"content-length")]
                reader.read(length[0] if length else 0)
                with self.lock:
                    response = self.responses.pop(0) if self.responses else None
                if response is None:
                    return
                conn.sendall(response)
                if b"Connection: close" in response or response.startswith(b"HTTP/1.0"):
                    return

    def close(self):
        self.listener.close()


OK = b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"
CHUNKED = b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\n2\r\nde\r\n0\r\nT: 1\r\n\r\n"
CLOSING = b"HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 2\r\n\r\nno"
TO_END = b"HTTP/1.0 414 Too Long\r\n\r\nbody until the end"


def test_bodies_of_every_framing_are_read_and_the_connection_reused_until_closed():
    server = ScriptedServer([OK, CHUNKED, OK, CLOSING, OK, TO_END, OK])
    try:
        statuses = send_all(server.address, [b"GET / HTTP/1.1\r\nHost: x\r\n\r\n"] * 7, workers=1, timeout=5)
    finally:
        server.close()
    assert statuses == [200, 200, 200, 403, 200, 414, 200]
    assert server.connections == 3  # a new one after each close


def test_a_socket_failure_is_retried_once_then_reported():
    # Request 1 is dropped once and answered on the retry; request 2 is
    # dropped twice: None, never a status.
    server = ScriptedServer([OK, None, OK, None, None, OK])
    try:
        request = b"POST / HTTP/1.1\r\nContent-Length: 1\r\n\r\nx"
        statuses = send_all(server.address, [request] * 4, workers=1, timeout=5)
    finally:
        server.close()
    assert statuses == [200, 200, None, 200]


def test_a_server_that_is_not_there_gives_errors():
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    address = listener.getsockname()
    listener.close()
    assert send_all(address, [b"GET / HTTP/1.1\r\n\r\n"] * 3, workers=2) == [None] * 3


# ---- counting ----

def test_statuses_are_counted_per_class_and_form_and_exclusions_marked(corpus, tmp_path):
    classes, ordinary = load_corpus(corpus)
    plan = make_plan(classes, ordinary, {("sqli", b"'"): "a bare quote"})
    assert plan.excluded_met == [("sqli", b"'", "a bare quote")]
    assert plan.excluded_share["sqli"] == pytest.approx(1 / 3)
    assert plan.not_sendable == [b"q=two words"] and plan.ordinary_sent == 1
    forms = [(j.cls, j.form) for j in plan.jobs]
    assert forms == [("sqli", "query")] * 2 + [("sqli", "form")] * 2 + [("sqli", "json")] * 2 + \
        [("legitimate", "ordinary")]

    # query: refused, passed; form: refused, socket error; json: 400, passed; ordinary: refused
    cells = tally(plan.jobs, [403, 200, 403, None, 400, 200, 403], 403)
    assert cells[("sqli", "query")].passed == [b"' or 1=1--"]
    assert cells[("sqli", "form")].errors == [b"' or 1=1--"]
    assert cells[("sqli", "json")].other == [(400, b"union select 1")]
    assert cells[("legitimate", "ordinary")].refused == [b"a=1&b=2"]

    class Target:
        name, block_status, seconds = "bw", 403, 1.0
    _, rows = table_rows(plan, [Target], {"bw": cells})
    assert rows[0] == ["sqli !", "2", "1", "50.0", "50.0", "0.0"]  # errors and other statuses are no refusals
    assert rows[-1][3] == "100.00"
    text = "\n".join(notes(plan, [Target], {"bw": cells}, tmp_path))
    assert "! sqli leaves out 33.3 % of its lines" in text
    assert "1 requests failed twice" in text and "sqli/json 400 x1" in text
