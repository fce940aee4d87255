"""Administration library behind Brakewell.cgi.

Brakewell.cgi calls one function of this module per SOAP operation, with the
request parameters as str, int, bytes or list of str, and sends back what the
function returns. A failing operation raises; get_error_data() then gives the
text the client receives as the fault detail.

Files (roots from VELMONT_ROOT and VELMONT_FULL_ROOT, defaults
/usr/local/Velmont and /usr/local/Velmont-full):
  <root>/etc/sites.xml                   site list
  <root>/etc/sites/<site>/site.xml       a site's profile
  <root>/etc/sites/<site>/rules.xml      a site's rules
  <root>/etc/sessions/<site>/            editing session: working copies
  <root>/etc/update.json, best_practice.json   update settings
  <root>/bin/bw_profile_compiler <site>  rebuilds a site's profile file
  <full>/etc/velmont.gmf                 global profile (engine switch)
  <full>/log/*.bwb                       attack-log databases
  <full>/log/Brakewell_audit.bwa         audit log

Edits go to a working copy opened by start_session; commit writes it back
and rebuilds the profile files; rollback and discard_session drop it.

The interpreter runs without the site import, so only the standard library
is used. XPath is ElementTree's subset: absolute paths from the root
element, "//name" anywhere, predicates on attributes and positions.
"""

import base64
import contextlib
import fcntl
import hashlib
import json
import os
import re
import shutil
import sqlite3
import subprocess
import time
import xml.etree.ElementTree as ET

try:
    from brakewell_release import VERSION
except ImportError:
    VERSION = "unknown"

_last_error = ""


class ServiceError(Exception):
    """A refusal whose message is the whole fault detail."""


# ---------------------------------------------------------------- plumbing

def __init__():
    global _last_error
    _last_error = ""


def get_error_data():
    return _last_error


def _operation(function):
    """Records why an operation failed for get_error_data and lets the
    exception reach the service, which answers it with a fault."""
    def run(*args):
        global _last_error
        _last_error = ""
        try:
            return function(*args)
        except ServiceError as e:
            _last_error = str(e)
            raise
        except sqlite3.Error as e:
            _last_error = "attack log: %s" % e
            raise
        except OSError as e:
            _last_error = "%s: %s" % (e.filename or function.__name__, e.strerror or e)
            raise
        except Exception as e:
            _last_error = "%s: %s" % (type(e).__name__, e)
            raise
    run.__name__ = function.__name__
    run.__doc__ = function.__doc__
    return run


def _root():
    return os.environ.get("VELMONT_ROOT") or "/usr/local/Velmont"


def _full_root():
    return os.environ.get("VELMONT_FULL_ROOT") or "/usr/local/Velmont-full"


def _etc(*parts):
    return os.path.join(_root(), "etc", *parts)


def _unsigned(n):
    """xsd:unsignedInt values arrive as signed 32-bit ints."""
    return n & 0xFFFFFFFF


def _signed(n):
    n &= 0xFFFFFFFF
    return n - 0x100000000 if n >= 0x80000000 else n


def _write_atomically(path, data, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = "%s.tmp%d" % (path, os.getpid())
    with open(tmp, "wb") as f:
        f.write(data)
        f.flush()
        os.fsync(f.fileno())
    os.chmod(tmp, mode)
    os.replace(tmp, path)


@contextlib.contextmanager
def _config_lock():
    """Serialises configuration changes of concurrent service processes."""
    os.makedirs(_etc("sessions"), exist_ok=True)
    with open(_etc("sessions", ".lock"), "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            yield
        finally:
            fcntl.flock(lock, fcntl.LOCK_UN)


def _parse_xml(data, what):
    try:
        return ET.fromstring(data)
    except ET.ParseError as e:
        raise ServiceError("%s is not well-formed XML: %s" % (what, e))


def _serialise(root):
    return ET.tostring(root, encoding="utf-8", xml_declaration=False)


# ------------------------------------------------------------------- sites

_SITE_NAME = re.compile(r"^[A-Za-z0-9_][A-Za-z0-9_.:-]*$")
_RULE_FILES = ("site.xml", "rules.xml")


def _site_names():
    path = _etc("sites.xml")
    try:
        root = ET.parse(path).getroot()
    except FileNotFoundError:
        raise ServiceError("site list %s does not exist" % path)
    except ET.ParseError as e:
        raise ServiceError("site list %s is damaged: %s" % (path, e))
    return [(e.text or "").strip() for e in root.iter("site_id")]


def _site(site):
    """A site named in sites.xml; its name becomes a directory name, so it
    must be a plain name as well."""
    if not site:
        raise ServiceError("no site given")
    if not _SITE_NAME.match(site) or site in (".", ".."):
        raise ServiceError("invalid site name %r" % site)
    if site not in _site_names():
        raise ServiceError("unknown site %r" % site)
    return site


def _site_dir(site):
    return _etc("sites", site)


def _session_dir(site):
    return _etc("sessions", site)


def _has_session(site):
    return os.path.isdir(_session_dir(site))


def _current_path(site, name):
    """The working copy when a session is open, else the committed file."""
    if _has_session(site):
        return os.path.join(_session_dir(site), name)
    return os.path.join(_site_dir(site), name)


def _session_path(site, name):
    if not _has_session(site):
        raise ServiceError("no editing session for site %r: call start_session first" % site)
    return os.path.join(_session_dir(site), name)


def _load_tree(path, empty=None):
    try:
        return ET.parse(path)
    except FileNotFoundError:
        if empty is not None:
            return ET.ElementTree(ET.fromstring(empty))
        raise ServiceError("%s does not exist" % path)
    except ET.ParseError as e:
        raise ServiceError("%s is damaged: %s" % (path, e))


def _save_tree(tree, path):
    _write_atomically(path, _serialise(tree.getroot()) + b"\n")


@_operation
def get_site_list():
    path = _etc("sites.xml")
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except FileNotFoundError:
        raise ServiceError("site list %s does not exist" % path)


# ------------------------------------------------------------------- XPath

def _select(root, xpath):
    """Elements matching an XPath of ElementTree's subset."""
    if not xpath:
        raise ServiceError("no XPath given")
    try:
        if xpath.startswith("//"):
            return ([root] if root.tag == xpath[2:] else []) + root.findall(".//" + xpath[2:])
        if xpath.startswith("/"):
            head, _, rest = xpath[1:].partition("/")
            if head != root.tag:
                return []
            return [root] if not rest else root.findall("./" + rest)
        return root.findall(xpath)
    except (SyntaxError, KeyError) as e:
        raise ServiceError("unsupported XPath %r: %s" % (xpath, e))


def _parents(root):
    return {child: parent for parent in root.iter() for child in parent}


_XML_DECLARATION = re.compile(r"^\s*<\?xml[^>]*\?>")


def _fragment(xml):
    """The elements of an XML fragment (one or several sibling elements)."""
    try:
        text = xml.decode("utf-8")
    except UnicodeDecodeError:
        raise ServiceError("XML fragment is not UTF-8")
    text = _XML_DECLARATION.sub("", text, count=1)
    if "<!DOCTYPE" in text or "<!ENTITY" in text:
        raise ServiceError("XML fragment must not declare a document type or entities")
    wrapper = _parse_xml("<fragment>%s</fragment>" % text, "XML fragment")
    return list(wrapper), wrapper.text


@_operation
def get_xpath(site, xpath):
    root = _load_tree(_current_path(_site(site), "site.xml")).getroot()
    out = b""
    for element in _select(root, xpath):
        tail, element.tail = element.tail, None
        out += _serialise(element)
        element.tail = tail
    return out


@_operation
def set_xpath(site, xpath, xml):
    """An XML element replaces each matching element; plain text becomes
    their content."""
    with _config_lock():
        path = _session_path(_site(site), "site.xml")
        tree = _load_tree(path)
        matches = _select(tree.getroot(), xpath)
        if not matches:
            raise ServiceError("no element matches %r" % xpath)
        elements, text = _fragment(xml)
        parents = _parents(tree.getroot())
        for target in matches:
            if not elements:
                for child in list(target):
                    target.remove(child)
                target.text = text
                continue
            if len(elements) != 1:
                raise ServiceError("set_xpath takes text or one element")
            replacement = ET.fromstring(_serialise(elements[0]))
            replacement.tail = target.tail
            if target is tree.getroot():
                tree._setroot(replacement)
            else:
                parent = parents[target]
                parent.insert(list(parent).index(target), replacement)
                parent.remove(target)
        _save_tree(tree, path)
        return "%d element(s) set" % len(matches)


@_operation
def add_xpath(site, xpath, xml):
    """Appends the fragment's elements to each matching element."""
    with _config_lock():
        path = _session_path(_site(site), "site.xml")
        tree = _load_tree(path)
        matches = _select(tree.getroot(), xpath)
        if not matches:
            raise ServiceError("no element matches %r" % xpath)
        elements, _ = _fragment(xml)
        if not elements:
            raise ServiceError("nothing to add: the fragment holds no element")
        for target in matches:
            for element in elements:
                target.append(ET.fromstring(_serialise(element)))
        _save_tree(tree, path)
        return "%d element(s) added" % (len(matches) * len(elements))


@_operation
def remove_xpath(site, xpath):
    with _config_lock():
        path = _session_path(_site(site), "site.xml")
        tree = _load_tree(path)
        matches = _select(tree.getroot(), xpath)
        if tree.getroot() in matches:
            raise ServiceError("the root element cannot be removed")
        parents = _parents(tree.getroot())
        for target in matches:
            parents[target].remove(target)
        _save_tree(tree, path)
        return "%d element(s) removed" % len(matches)


@_operation
def get_operation_mode(site):
    root = _load_tree(_current_path(_site(site), "site.xml")).getroot()
    mode = root.find("operation_mode")
    if mode is None:
        raise ServiceError("site %r has no operation_mode" % site)
    return (mode.text or "").strip()


# ---------------------------------------------------------------- sessions

@_operation
def start_session(site):
    with _config_lock():
        site = _site(site)
        if _has_session(site):
            return "session already open"
        work = _session_dir(site)
        tmp = work + ".new%d" % os.getpid()
        os.makedirs(tmp)
        for name in _RULE_FILES:
            src = os.path.join(_site_dir(site), name)
            if os.path.exists(src):
                shutil.copy2(src, os.path.join(tmp, name))
        os.rename(tmp, work)
        return "session started"


def _drop_session(site):
    if not _has_session(site):
        return False
    shutil.rmtree(_session_dir(site))
    return True


@_operation
def discard_session(site):
    with _config_lock():
        return "session discarded" if _drop_session(_site(site)) else "no session"


@_operation
def rollback(site):
    with _config_lock():
        return 1 if _drop_session(_site(site)) else 0


def _file_digest(path):
    try:
        with open(path, "rb") as f:
            return hashlib.sha256(f.read()).digest()
    except FileNotFoundError:
        return None


@_operation
def site_was_changed(site):
    site = _site(site)
    if not _has_session(site):
        return 0
    for name in _RULE_FILES:
        if _file_digest(os.path.join(_session_dir(site), name)) != _file_digest(os.path.join(_site_dir(site), name)):
            return 1
    return 0


def _compiler():
    return os.path.join(_root(), "bin", "bw_profile_compiler")


def _rebuild_profile(site):
    """Runs the profile compiler for one site; returns a problem text or ""."""
    compiler = _compiler()
    if not os.access(compiler, os.X_OK):
        return "profile compiler %s is not installed: profile file of %s not rebuilt" % (compiler, site)
    try:
        run = subprocess.run([compiler, site], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, timeout=120)
    except subprocess.TimeoutExpired:
        return "profile compiler timed out for %s" % site
    if run.returncode != 0:
        detail = run.stderr.decode("utf-8", "replace").strip()
        return "profile compiler failed for %s (exit %d): %s" % (site, run.returncode, detail)
    return ""


def _commit_site(site):
    work = _session_dir(site)
    for name in _RULE_FILES:
        src = os.path.join(work, name)
        if os.path.exists(src):
            with open(src, "rb") as f:
                _write_atomically(os.path.join(_site_dir(site), name), f.read())
    shutil.rmtree(work)
    _audit("commit", site, "configuration of %s committed" % site)
    return _rebuild_profile(site)


def _commit_sites(sites):
    global _last_error
    lines, problems = [], []
    with _config_lock():
        for site in sites:
            if not _has_session(site):
                lines.append("%s: no session" % site)
                continue
            problem = _commit_site(site)
            lines.append("%s: committed" % site + ("; " + problem if problem else ""))
            if problem:
                problems.append(problem)
    # The configuration is written either way; a profile that could not be
    # rebuilt is told to the caller without undoing the write.
    _last_error = "\n".join(problems)
    return "\n".join(lines)


@_operation
def commit(sites):
    return _commit_sites([_site(site) for site in sites])


@_operation
def commit_bare_all():
    sessions = _etc("sessions")
    names = sorted(n for n in os.listdir(sessions) if _SITE_NAME.match(n)) if os.path.isdir(sessions) else []
    return _commit_sites([n for n in names if n in _site_names() and _has_session(n)])


# ------------------------------------------------------------------- rules

_RULES_SKELETON = ("<velmont_rules><request_rules></request_rules><response_rules></response_rules>"
                   "<server_mask_actions></server_mask_actions><upload_rules></upload_rules></velmont_rules>")


def _add_rule(site, xml, tag, container):
    with _config_lock():
        path = _session_path(_site(site), "rules.xml")
        tree = _load_tree(path, empty=_RULES_SKELETON)
        elements, _ = _fragment(xml)
        if len(elements) != 1 or elements[0].tag != tag:
            raise ServiceError("expected one <%s> element" % tag)
        rule = elements[0]
        rules = tree.getroot().find(container)
        if rules is None:
            rules = ET.SubElement(tree.getroot(), container)
        if tag == "request_rule":
            ids = [int(e.text) for e in rules.iter("rule_id") if (e.text or "").strip().isdigit()]
            number = max(ids) + 1 if ids else 0
            rule_id = rule.find("rule_id")
            if rule_id is None:
                rule_id = ET.Element("rule_id")
                rule.insert(0, rule_id)
            rule_id.text = str(number)
        else:
            number = len(rules.findall(tag))
        rules.append(rule)
        _save_tree(tree, path)
        return number


@_operation
def add_request_rule(site, xml):
    return _add_rule(site, xml, "request_rule", "request_rules")


@_operation
def add_response_rule(site, xml):
    return _add_rule(site, xml, "response_rule", "response_rules")


@_operation
def add_server_mask_action(site, xml):
    return _add_rule(site, xml, "server_mask_action", "server_mask_actions")


@_operation
def add_upload_rule(site, xml):
    return _add_rule(site, xml, "upload_rule", "upload_rules")


# ---------------------------------------------------------------- settings

def _read_settings(name, defaults):
    try:
        with open(_etc(name), encoding="utf-8") as f:
            stored = json.load(f)
    except FileNotFoundError:
        stored = {}
    except ValueError as e:
        raise ServiceError("%s is damaged: %s" % (_etc(name), e))
    return {key: stored.get(key, value) for key, value in defaults.items()}


def _write_settings(name, values):
    # May hold a credential hash: readable by the service only.
    _write_atomically(_etc(name), json.dumps(values, indent=1).encode("utf-8"), mode=0o600)


_UPDATE_DEFAULTS = {"email": "", "cred_hash": "", "check_for_updates": 0, "update_in_background": 0}
_BEST_PRACTICE_DEFAULTS = {"use_velmont_best_practice_rules": 1, "custom_best_practice_rules_uri": "",
                           "autoupdate": 0, "period": 86400}


@_operation
def get_update_configuration():
    s = _read_settings("update.json", _UPDATE_DEFAULTS)
    return (s["email"], s["cred_hash"], int(bool(s["check_for_updates"])), int(bool(s["update_in_background"])))


@_operation
def set_update_configuration(email, cred_hash, check_for_updates, update_in_background):
    with _config_lock():
        _write_settings("update.json", {"email": email or "", "cred_hash": cred_hash or "",
                                        "check_for_updates": int(bool(check_for_updates)),
                                        "update_in_background": int(bool(update_in_background))})
    return 1


@_operation
def get_update_best_practice_rules_configuration():
    s = _read_settings("best_practice.json", _BEST_PRACTICE_DEFAULTS)
    return (int(bool(s["use_velmont_best_practice_rules"])), s["custom_best_practice_rules_uri"],
            int(bool(s["autoupdate"])), _signed(int(s["period"])))


@_operation
def set_update_best_practice_rules_configuration(use_velmont_rules, custom_uri, autoupdate, period):
    with _config_lock():
        _write_settings("best_practice.json", {"use_velmont_best_practice_rules": int(bool(use_velmont_rules)),
                                               "custom_best_practice_rules_uri": custom_uri or "",
                                               "autoupdate": int(bool(autoupdate)), "period": _unsigned(period)})


# ------------------------------------------------------------ best practice

_OFFLINE = ("best-practice rule updates need the update server, which this release does not contact; "
            "update the rule set with a new release")


@_operation
def get_best_practice_info(need_summary):
    raise ServiceError(_OFFLINE)


@_operation
def update_best_practice_rules():
    raise ServiceError(_OFFLINE)


@_operation
def is_best_practice_rules_uptodate():
    raise ServiceError(_OFFLINE)


@_operation
def push_best_practice_rules(version, tgz, allow_downgrade, allow_replace):
    raise ServiceError("installing best-practice rule packages is not supported by this release")


# -------------------------------------------------------------- attack log

_LOG_COLUMNS = ("peer_ip", "date", "gmt_diff", "match_start", "match_end", "server_name", "category",
                "subcategory", "policy", "client_ip", "client_port", "host_name", "dest_url", "request_method",
                "site_profile", "matched_pattern", "error_string", "reference_id", "http_headers", "text",
                "severity", "site_id")
_DEFAULT_DB = "Brakewell_db.bwb"
_DB_NAME = re.compile(r"^[A-Za-z0-9_.-]+\.bwb$")
_NO_END = 9999999999


def _log_dir():
    return os.path.join(_full_root(), "log")


@_operation
def get_db_list():
    try:
        names = os.listdir(_log_dir())
    except FileNotFoundError:
        return []
    return sorted(n for n in names if _DB_NAME.match(n) and os.path.isfile(os.path.join(_log_dir(), n)))


def _open_log(db_name):
    """A read-only connection to an attack log of the log directory, or None
    when the default log does not exist yet."""
    name = db_name or _DEFAULT_DB
    if not _DB_NAME.match(name):
        raise ServiceError("invalid attack-log name %r" % name)
    path = os.path.join(_log_dir(), name)
    if not os.path.isfile(path):
        if db_name and db_name != _DEFAULT_DB:
            raise ServiceError("no attack log named %r" % name)
        return None
    db = sqlite3.connect("file:%s?mode=ro" % path, uri=True, timeout=5)
    db.row_factory = sqlite3.Row
    return db


def _filter_items(values):
    """"All", empty or absent means no filter; items may be comma lists."""
    if values is None:
        return None
    if isinstance(values, str):
        values = [values]
    items = [item for value in values for item in value.split(",") if item]
    if not items or any(item.lower() == "all" for item in items):
        return None
    return items


def _where(start_date, end_date, use_tz, sites, category, client_ips):
    """The filter conditions and their bound values: sites, date range,
    categories, client addresses. Values are always bound, never spliced."""
    date = "(date + gmt_diff)" if use_tz else "date"
    conditions = [("host_name", _filter_items(sites)), (None, None),
                  ("category", _filter_items(category)), ("client_ip", _filter_items(client_ips))]
    clauses, values = [], []
    for column, items in conditions:
        if column is None:
            clauses.append("%s BETWEEN ? AND ?" % date)
            values += [_unsigned(start_date), _unsigned(end_date) or _NO_END]
        elif items:
            clauses.append("%s IN (%s)" % (column, ",".join("?" * len(items))))
            values += items
    return " AND ".join(clauses), values


def _event_element(row):
    event = ET.Element("event", rowid=str(row["rowid"]))
    for column in _LOG_COLUMNS:
        value = row[column] if column in row.keys() else None
        child = ET.SubElement(event, column)
        if value is None:
            continue
        if column == "text":
            child.set("encoding", "base64")
            child.text = base64.b64encode(value if isinstance(value, bytes) else str(value).encode()).decode()
        else:
            child.text = _xml_text(value)
    return event


_XML_ILLEGAL = re.compile("[\x00-\x08\x0b\x0c\x0e-\x1f]")


def _xml_text(value):
    """Logged request data may hold bytes XML cannot carry."""
    if isinstance(value, bytes):
        value = value.decode("utf-8", "replace")
    return _XML_ILLEGAL.sub("\ufffd", str(value))


def _events_xml(rows, **attributes):
    root = ET.Element("events", {k: str(v) for k, v in attributes.items()})
    for row in rows:
        root.append(_event_element(row))
    return _serialise(root).decode("utf-8")


def _query(db, sql, values):
    if db is None:
        return []
    with contextlib.closing(db):
        return db.execute(sql, values).fetchall()


@_operation
def get_attack_events(start_date, num_attacks, reference_id):
    """Events at or after start_date, starting after the event named by
    reference_id when it is among them; at most num_attacks (0: all)."""
    db = _open_log(None)
    if db is None:
        return _events_xml([])
    start = _unsigned(start_date)
    limit = _unsigned(num_attacks) or -1
    with contextlib.closing(db):
        first = None
        if reference_id:
            row = db.execute("SELECT rowid FROM log WHERE date >= ? AND reference_id = ? ORDER BY rowid LIMIT 1",
                             (start, reference_id)).fetchone()
            first = row[0] + 1 if row else None
        if first is None:
            row = db.execute("SELECT rowid FROM log WHERE date >= ? ORDER BY rowid LIMIT 1", (start,)).fetchone()
            first = row[0] if row else None
        if first is None:
            return _events_xml([])
        rows = db.execute("SELECT rowid, * FROM log WHERE rowid >= ? ORDER BY rowid LIMIT ?", (first, limit)).fetchall()
        remaining = db.execute("SELECT COUNT(*) FROM log WHERE rowid > ?",
                               (rows[-1]["rowid"] if rows else first - 1,)).fetchone()[0]
    return _events_xml(rows, remaining=remaining)


@_operation
def get_attack_event(db_name, reference_id):
    if not reference_id:
        raise ServiceError("no reference ID given")
    rows = _query(_open_log(db_name), "SELECT rowid, * FROM log WHERE reference_id = ? ORDER BY rowid", (reference_id,))
    if not rows:
        raise ServiceError("no event with reference ID %r" % reference_id)
    return _serialise(_event_element(rows[0])).decode("utf-8")


def _counts(column, db_name, start_date, end_date, use_tz, site_ids, category, client_ips):
    where, values = _where(start_date, end_date, use_tz, site_ids, category, client_ips)
    rows = _query(_open_log(db_name),
                  "SELECT %s AS name, COUNT(*) AS n FROM log WHERE %s GROUP BY %s ORDER BY n DESC, name"
                  % (column, where, column), values)
    root = ET.Element("counts", by=column)
    for row in rows:
        ET.SubElement(root, "count", name=_xml_text(row["name"] or ""), events=str(row["n"]))
    return _serialise(root).decode("utf-8")


@_operation
def get_attack_count_per_site(db_name, start_date, end_date, use_tz, site_ids, category, client_ips):
    return _counts("host_name", db_name, start_date, end_date, use_tz, site_ids, category, client_ips)


@_operation
def get_attack_count_per_category(db_name, start_date, end_date, use_tz, site_ids, category, client_ips):
    return _counts("category", db_name, start_date, end_date, use_tz, site_ids, category, client_ips)


@_operation
def get_attack_count_per_ip(db_name, start_date, end_date, use_tz, site_ids, category, client_ips):
    return _counts("client_ip", db_name, start_date, end_date, use_tz, site_ids, category, client_ips)


@_operation
def get_recent_attacks(db_name, start_date, end_date, use_tz, site_id, num_attacks):
    where, values = _where(start_date, end_date, use_tz, site_id, None, None)
    rows = _query(_open_log(db_name), "SELECT rowid, * FROM log WHERE %s ORDER BY rowid DESC LIMIT ?" % where,
                  values + [_unsigned(num_attacks) or -1])
    return _events_xml(rows)


@_operation
def search_attacks(db_name, start_date, end_date, use_tz, site_ids, category, client_ips, offset, num_attacks):
    where, values = _where(start_date, end_date, use_tz, site_ids, category, client_ips)
    db = _open_log(db_name)
    if db is None:
        return _events_xml([], total=0, offset=_unsigned(offset))
    with contextlib.closing(db):
        total = db.execute("SELECT COUNT(*) FROM log WHERE %s" % where, values).fetchone()[0]
        rows = db.execute("SELECT rowid, * FROM log WHERE %s ORDER BY rowid DESC LIMIT ? OFFSET ?" % where,
                          values + [_unsigned(num_attacks) or -1, _unsigned(offset)]).fetchall()
    return _events_xml(rows, total=total, offset=_unsigned(offset))


# ---------------------------------------------------------- status and logs

def _engine_switch():
    """The engine switch of the global profile file, or None when the file
    is missing or damaged. The file is a chain of chunks, each an MD5
    digest and up to 65535 payload bytes; the switch lies in the first."""
    try:
        with open(os.path.join(_full_root(), "etc", "velmont.gmf"), "rb") as f:
            digest, data = f.read(16), f.read(65535)
    except OSError:
        return None
    if len(digest) != 16 or hashlib.md5(data).digest() != digest:
        return None
    if len(data) < 19 or data[:4] != b"$GMF" or data[4:7] != b"100":
        return None
    return 1 if int.from_bytes(data[15:19], "little", signed=True) else 0


def _default_site():
    try:
        return _load_tree(os.path.join(_site_dir("default"), "site.xml")).getroot()
    except ServiceError:
        return None


@_operation
def get_status():
    software = os.environ.get("SERVER_SOFTWARE", "")
    server_type, _, rest = software.partition("/")
    server_version = rest.split()[0] if rest else ""
    dsp = _default_site()
    description = mode = ""
    if dsp is not None:
        description = (dsp.findtext("description") or "").strip() or (dsp.findtext("display_name") or "").strip()
        mode = (dsp.findtext("operation_mode") or "").strip()
    switch = _engine_switch()
    uname = os.uname()
    return (VERSION, server_type or "Apache", server_version, description, switch or 0, mode,
            "%s %s %s" % (uname.sysname, uname.release, uname.machine), 1 if switch is None else 0)


@_operation
def get_installation_log():
    path = os.path.join(_root(), "log", "install.log")
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        raise ServiceError("no installation log at %s" % path)


_AUDIT_DB = "Brakewell_audit.bwa"
_AUDIT_COLUMNS = ("date", "gmt_diff", "source_ip", "server_name", "profile_name", "user", "audit_action",
                  "audit_description", "audit_type", "rule_action")


def _audit(action, profile, description):
    """Appends an audit record of an administrative change."""
    path = os.path.join(_log_dir(), _AUDIT_DB)
    now = int(time.time())
    os.makedirs(_log_dir(), exist_ok=True)
    with contextlib.closing(sqlite3.connect(path, timeout=5)) as db, db:
        db.execute("CREATE TABLE IF NOT EXISTS audit(date INTEGER, gmt_diff INTEGER, source_ip TEXT, "
                   "server_name TEXT, profile_name TEXT, user TEXT, audit_action TEXT, audit_description TEXT, "
                   "audit_type TEXT, rule_action TEXT)")
        db.execute("CREATE TABLE IF NOT EXISTS config(version INTEGER)")
        if db.execute("SELECT COUNT(*) FROM config").fetchone()[0] == 0:
            db.execute("INSERT INTO config VALUES(1)")
        db.execute("INSERT INTO audit VALUES(?,?,?,?,?,?,?,?,?,?)",
                   (now, time.localtime(now).tm_gmtoff, os.environ.get("REMOTE_ADDR", ""),
                    os.environ.get("SERVER_NAME", ""), profile, os.environ.get("REMOTE_USER", ""),
                    action, description, "configuration", ""))


@_operation
def get_audit_log():
    """The newest 1000 audit records as XML."""
    path = os.path.join(_log_dir(), _AUDIT_DB)
    root = ET.Element("audit_log")
    if os.path.isfile(path):
        with contextlib.closing(sqlite3.connect("file:%s?mode=ro" % path, uri=True, timeout=5)) as db:
            rows = db.execute("SELECT %s FROM audit ORDER BY date DESC, rowid DESC LIMIT 1000"
                              % ", ".join(_AUDIT_COLUMNS)).fetchall()
        for row in rows:
            record = ET.SubElement(root, "record")
            for column, value in zip(_AUDIT_COLUMNS, row):
                ET.SubElement(record, column).text = "" if value is None else _xml_text(value)
    return _serialise(root)


# ------------------------------------------------- default security profile

_DSP_FILES = (("site.xml", "site"), ("categories_status.xml", None), ("subcategories_status.xml", None),
              ("rules.xml", "velmont_rules"))


@_operation
def get_dsp():
    out = []
    for name, _ in _DSP_FILES:
        try:
            with open(os.path.join(_site_dir("default"), name), "rb") as f:
                out.append(f.read())
        except FileNotFoundError:
            out.append(b"")
    return tuple(out)


@_operation
def put_dsp(site, categories_status, subcategories_status, ud_rules):
    """Replaces the default profile's files; an empty part leaves its file
    as it is. Every part is checked before anything is written."""
    parts = list(zip(_DSP_FILES, (site, categories_status, subcategories_status, ud_rules)))
    for (name, root_tag), data in parts:
        if data:
            root = _parse_xml(data, name)
            if root_tag and root.tag != root_tag:
                raise ServiceError("%s must have the root element <%s>" % (name, root_tag))
    global _last_error
    with _config_lock():
        if _has_session("default"):
            raise ServiceError("the default profile has an open editing session: commit or discard it first")
        for (name, _), data in parts:
            if data:
                _write_atomically(os.path.join(_site_dir("default"), name), data)
        _audit("put_dsp", "default", "default security profile replaced")
        problem = _rebuild_profile("default")
    _last_error = problem
