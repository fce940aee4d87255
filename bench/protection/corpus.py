"""The protection corpus as requests.

Attack lines come one a line in one folder per class; each is sent in the
three forms an application receives a value in: a query parameter, a
url-encoded form field and a JSON body field. The ordinary lines of
legitimate/query-strings.txt are recorded query strings, sent as they are.
Lines that are no attack on their own are left out of the figures by a file
of exclusions (class<TAB>line<TAB>reason).
"""
import json
import urllib.parse
from dataclasses import dataclass
from pathlib import Path

FORMS = ("query", "form", "json")
LEGITIMATE = "legitimate"
LEGITIMATE_FILE = "query-strings.txt"
# A class that leaves out more than this share of its lines no longer
# measures the class: the report marks it.
EXCLUSION_LIMIT = 0.03

# A name, not the numeric address: one peer's rules count a numeric Host
# against every request, which would skew the comparison.
COMMON_HEADERS = (b"Host: localhost\r\n"
                  b"User-Agent: Mozilla/5.0 (X11; Linux x86_64) protection-report\r\n"
                  b"Accept: */*\r\n")


class CorpusError(Exception):
    """The corpus or the exclusion file cannot be used; the message says why."""


@dataclass
class ClassLines:
    name: str
    lines: list  # the non-blank lines (bytes), files in name order
    blank: int = 0  # blank lines skipped


def split_lines(data):
    """The lines of a file's bytes: LF or CRLF ends a line, a missing final
    newline does not lose the last line."""
    pieces = data.split(b"\n")
    if pieces[-1] == b"":
        pieces.pop()
    return [p[:-1] if p.endswith(b"\r") else p for p in pieces]


def read_class(name, files):
    lines, blank = [], 0
    for path in files:
        for line in split_lines(path.read_bytes()):
            if line.strip():
                lines.append(line)
            else:
                blank += 1
    return ClassLines(name, lines, blank)


def load_corpus(root):
    """(attack classes sorted by name, the ordinary lines), or CorpusError."""
    root = Path(root)
    if not root.is_dir():
        raise CorpusError("corpus folder %s does not exist" % root)
    ordinary = root / LEGITIMATE / LEGITIMATE_FILE
    if not ordinary.is_file():
        raise CorpusError("%s is missing" % ordinary)
    classes = []
    for folder in sorted(p for p in root.iterdir() if p.is_dir() and p.name != LEGITIMATE):
        files = sorted(folder.glob("*.txt"))
        if files:
            classes.append(read_class(folder.name, files))
    if not classes:
        raise CorpusError("%s holds no attack class folder with .txt files" % root)
    return classes, read_class(LEGITIMATE, [ordinary])


def read_exclusions(path, class_names):
    """{(class, line bytes): reason} from PATH; '#' starts a comment line.
    The line itself may hold tabs: the class ends at the first tab, the
    reason starts after the last."""
    exclusions = {}
    for number, raw in enumerate(split_lines(Path(path).read_bytes()), 1):
        if not raw.strip() or raw.startswith(b"#"):
            continue
        cls, _, rest = raw.partition(b"\t")
        line, _, reason = rest.rpartition(b"\t")
        where = "%s:%d" % (path, number)
        if not line or not reason.strip():
            raise CorpusError("%s: expected class<TAB>line<TAB>reason" % where)
        cls = cls.decode("utf-8", "replace")
        if cls not in class_names:
            raise CorpusError("%s: unknown class '%s'" % (where, cls))
        exclusions[(cls, line)] = reason.decode("utf-8", "replace").strip()
    return exclusions


def percent_encoded(line):
    return urllib.parse.quote_from_bytes(line, safe="").encode("ascii")


def json_string(line):
    """The line as a JSON client sends it: UTF-8 as is, quotes, backslashes
    and control characters escaped. Bytes that are not UTF-8 are taken as
    Latin-1 so that the body stays valid JSON."""
    try:
        text = line.decode("utf-8")
    except UnicodeDecodeError:
        text = line.decode("latin-1")
    return json.dumps(text, ensure_ascii=False).encode("utf-8")


def get_request(query):
    return b"GET /?" + query + b" HTTP/1.1\r\n" + COMMON_HEADERS + b"\r\n"


def post_request(content_type, body):
    return (b"POST / HTTP/1.1\r\n" + COMMON_HEADERS + b"Content-Type: " + content_type +
            b"\r\nContent-Length: " + str(len(body)).encode("ascii") + b"\r\n\r\n" + body)


def field_request(form, line):
    """The complete HTTP/1.1 request carrying LINE as the field q in FORM."""
    if form == "query":
        return get_request(b"q=" + percent_encoded(line))
    if form == "form":
        return post_request(b"application/x-www-form-urlencoded", b"q=" + percent_encoded(line))
    if form == "json":
        return post_request(b"application/json", b'{"q": ' + json_string(line) + b"}")
    raise ValueError("unknown form %r" % form)


def fits_request_line(query):
    """False for text a client cannot send as a query string: blanks and
    control characters end or break the request line, '#' starts the
    fragment, which never leaves the client."""
    return not any(b <= 0x20 or b == 0x7F or b == 0x23 for b in query)


def ordinary_request(query):
    """The GET carrying QUERY as recorded, or None when it cannot be sent."""
    return get_request(query) if fits_request_line(query) else None
