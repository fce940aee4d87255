"""Attack reports from the attack-log databases (table log) and the audit
log (table audit). Logs are opened read-only; every caller-supplied value
is bound as a statement parameter."""

import base64
import contextlib
import os
import re
import sqlite3
import time
import xml.etree.ElementTree as ET

from admin_common import (ServiceError, log_dir, operation, serialise, unsigned, xml_text)


_LOG_COLUMNS = ("peer_ip", "date", "gmt_diff", "match_start", "match_end", "server_name", "category",
                "subcategory", "policy", "client_ip", "client_port", "host_name", "dest_url", "request_method",
                "site_profile", "matched_pattern", "error_string", "reference_id", "http_headers", "text",
                "severity", "site_id")


_DEFAULT_DB = "Brakewell_db.bwb"


_DB_NAME = re.compile(r"^[A-Za-z0-9_.-]+\.bwb$")


_NO_END = 9999999999


@operation
def get_db_list():
    try:
        names = os.listdir(log_dir())
    except FileNotFoundError:
        return []
    return sorted(n for n in names if _DB_NAME.match(n) and os.path.isfile(os.path.join(log_dir(), n)))


def _open_log(db_name):
    """A read-only connection to an attack log of the log directory, or None
    when the default log does not exist yet."""
    name = db_name or _DEFAULT_DB
    if not _DB_NAME.match(name):
        raise ServiceError("invalid attack-log name %r" % name)
    path = os.path.join(log_dir(), name)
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
            values += [unsigned(start_date), unsigned(end_date) or _NO_END]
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
            child.text = xml_text(value)
    return event


def _events_xml(rows, **attributes):
    root = ET.Element("events", {k: str(v) for k, v in attributes.items()})
    for row in rows:
        root.append(_event_element(row))
    return serialise(root).decode("utf-8")


def _query(db, sql, values):
    if db is None:
        return []
    with contextlib.closing(db):
        return db.execute(sql, values).fetchall()


@operation
def get_attack_events(start_date, num_attacks, reference_id):
    """Events at or after start_date, starting after the event named by
    reference_id when it is among them; at most num_attacks (0: all)."""
    db = _open_log(None)
    if db is None:
        return _events_xml([])
    start = unsigned(start_date)
    limit = unsigned(num_attacks) or -1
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


@operation
def get_attack_event(db_name, reference_id):
    if not reference_id:
        raise ServiceError("no reference ID given")
    rows = _query(_open_log(db_name), "SELECT rowid, * FROM log WHERE reference_id = ? ORDER BY rowid", (reference_id,))
    if not rows:
        raise ServiceError("no event with reference ID %r" % reference_id)
    return serialise(_event_element(rows[0])).decode("utf-8")


def _counts(column, db_name, start_date, end_date, use_tz, site_ids, category, client_ips):
    where, values = _where(start_date, end_date, use_tz, site_ids, category, client_ips)
    rows = _query(_open_log(db_name),
                  "SELECT %s AS name, COUNT(*) AS n FROM log WHERE %s GROUP BY %s ORDER BY n DESC, name"
                  % (column, where, column), values)
    root = ET.Element("counts", by=column)
    for row in rows:
        ET.SubElement(root, "count", name=xml_text(row["name"] or ""), events=str(row["n"]))
    return serialise(root).decode("utf-8")


@operation
def get_attack_count_per_site(db_name, start_date, end_date, use_tz, site_ids, category, client_ips):
    return _counts("host_name", db_name, start_date, end_date, use_tz, site_ids, category, client_ips)


@operation
def get_attack_count_per_category(db_name, start_date, end_date, use_tz, site_ids, category, client_ips):
    return _counts("category", db_name, start_date, end_date, use_tz, site_ids, category, client_ips)


@operation
def get_attack_count_per_ip(db_name, start_date, end_date, use_tz, site_ids, category, client_ips):
    return _counts("client_ip", db_name, start_date, end_date, use_tz, site_ids, category, client_ips)


@operation
def get_recent_attacks(db_name, start_date, end_date, use_tz, site_id, num_attacks):
    where, values = _where(start_date, end_date, use_tz, site_id, None, None)
    rows = _query(_open_log(db_name), "SELECT rowid, * FROM log WHERE %s ORDER BY rowid DESC LIMIT ?" % where,
                  values + [unsigned(num_attacks) or -1])
    return _events_xml(rows)


@operation
def search_attacks(db_name, start_date, end_date, use_tz, site_ids, category, client_ips, offset, num_attacks):
    where, values = _where(start_date, end_date, use_tz, site_ids, category, client_ips)
    db = _open_log(db_name)
    if db is None:
        return _events_xml([], total=0, offset=unsigned(offset))
    with contextlib.closing(db):
        total = db.execute("SELECT COUNT(*) FROM log WHERE %s" % where, values).fetchone()[0]
        rows = db.execute("SELECT rowid, * FROM log WHERE %s ORDER BY rowid DESC LIMIT ? OFFSET ?" % where,
                          values + [unsigned(num_attacks) or -1, unsigned(offset)]).fetchall()
    return _events_xml(rows, total=total, offset=unsigned(offset))


_AUDIT_DB = "Brakewell_audit.bwa"


_AUDIT_COLUMNS = ("date", "gmt_diff", "source_ip", "server_name", "profile_name", "user", "audit_action",
                  "audit_description", "audit_type", "rule_action")


def audit(action, profile, description):
    """Appends an audit record of an administrative change."""
    path = os.path.join(log_dir(), _AUDIT_DB)
    now = int(time.time())
    os.makedirs(log_dir(), exist_ok=True)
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


@operation
def get_audit_log():
    """The newest 1000 audit records as XML."""
    path = os.path.join(log_dir(), _AUDIT_DB)
    root = ET.Element("audit_log")
    if os.path.isfile(path):
        with contextlib.closing(sqlite3.connect("file:%s?mode=ro" % path, uri=True, timeout=5)) as db:
            rows = db.execute("SELECT %s FROM audit ORDER BY date DESC, rowid DESC LIMIT 1000"
                              % ", ".join(_AUDIT_COLUMNS)).fetchall()
        for row in rows:
            record = ET.SubElement(root, "record")
            for column, value in zip(_AUDIT_COLUMNS, row):
                ET.SubElement(record, column).text = "" if value is None else xml_text(value)
    return serialise(root)
