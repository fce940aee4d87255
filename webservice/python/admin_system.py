"""Status, logs, update settings, the best-practice rule set and the
default security profile."""

import hashlib
import json
import os

from admin_common import (ServiceError, config_lock, etc_path, operation, parse_xml, set_last_error, signed,
                          unsigned, velmont_full_root, velmont_root, write_atomically)
from admin_reports import audit
from admin_sites import has_session, load_tree, rebuild_profile, site_dir

try:
    from brakewell_release import VERSION
except ImportError:
    VERSION = "unknown"


def _read_settings(name, defaults):
    try:
        with open(etc_path(name), encoding="utf-8") as f:
            stored = json.load(f)
    except FileNotFoundError:
        stored = {}
    except ValueError as e:
        raise ServiceError("%s is damaged: %s" % (etc_path(name), e))
    return {key: stored.get(key, value) for key, value in defaults.items()}


def _write_settings(name, values):
    # May hold a credential hash: readable by the service only.
    write_atomically(etc_path(name), json.dumps(values, indent=1).encode("utf-8"), mode=0o600)


_UPDATE_DEFAULTS = {"email": "", "cred_hash": "", "check_for_updates": 0, "update_in_background": 0}


_BEST_PRACTICE_DEFAULTS = {"use_velmont_best_practice_rules": 1, "custom_best_practice_rules_uri": "",
                           "autoupdate": 0, "period": 86400}


@operation
def get_update_configuration():
    s = _read_settings("update.json", _UPDATE_DEFAULTS)
    return (s["email"], s["cred_hash"], int(bool(s["check_for_updates"])), int(bool(s["update_in_background"])))


@operation
def set_update_configuration(email, cred_hash, check_for_updates, update_in_background):
    with config_lock():
        _write_settings("update.json", {"email": email or "", "cred_hash": cred_hash or "",
                                        "check_for_updates": int(bool(check_for_updates)),
                                        "update_in_background": int(bool(update_in_background))})
    return 1


@operation
def get_update_best_practice_rules_configuration():
    s = _read_settings("best_practice.json", _BEST_PRACTICE_DEFAULTS)
    return (int(bool(s["use_velmont_best_practice_rules"])), s["custom_best_practice_rules_uri"],
            int(bool(s["autoupdate"])), signed(int(s["period"])))


@operation
def set_update_best_practice_rules_configuration(use_velmont_rules, custom_uri, autoupdate, period):
    with config_lock():
        _write_settings("best_practice.json", {"use_velmont_best_practice_rules": int(bool(use_velmont_rules)),
                                               "custom_best_practice_rules_uri": custom_uri or "",
                                               "autoupdate": int(bool(autoupdate)), "period": unsigned(period)})


_OFFLINE = ("best-practice rule updates need the update server, which this release does not contact; "
            "update the rule set with a new release")


@operation
def get_best_practice_info(need_summary):
    raise ServiceError(_OFFLINE)


@operation
def update_best_practice_rules():
    raise ServiceError(_OFFLINE)


@operation
def is_best_practice_rules_uptodate():
    raise ServiceError(_OFFLINE)


@operation
def push_best_practice_rules(version, tgz, allow_downgrade, allow_replace):
    raise ServiceError("installing best-practice rule packages is not supported by this release")


def _engine_switch():
    """The engine switch of the global profile file, or None when the file
    is missing or damaged. The file is a chain of chunks, each an MD5
    digest and up to 65535 payload bytes; the switch lies in the first."""
    try:
        with open(os.path.join(velmont_full_root(), "etc", "velmont.gmf"), "rb") as f:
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
        return load_tree(os.path.join(site_dir("default"), "site.xml")).getroot()
    except ServiceError:
        return None


@operation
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


@operation
def get_installation_log():
    path = os.path.join(velmont_root(), "log", "install.log")
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        raise ServiceError("no installation log at %s" % path)


_DSP_FILES = (("site.xml", "site"), ("categories_status.xml", None), ("subcategories_status.xml", None),
              ("rules.xml", "velmont_rules"))


@operation
def get_dsp():
    out = []
    for name, _ in _DSP_FILES:
        try:
            with open(os.path.join(site_dir("default"), name), "rb") as f:
                out.append(f.read())
        except FileNotFoundError:
            out.append(b"")
    return tuple(out)


@operation
def put_dsp(site, categories_status, subcategories_status, ud_rules):
    """Replaces the default profile's files; an empty part leaves its file
    as it is. Every part is checked before anything is written."""
    parts = list(zip(_DSP_FILES, (site, categories_status, subcategories_status, ud_rules)))
    for (name, root_tag), data in parts:
        if data:
            root = parse_xml(data, name)
            if root_tag and root.tag != root_tag:
                raise ServiceError("%s must have the root element <%s>" % (name, root_tag))
    with config_lock():
        if has_session("default"):
            raise ServiceError("the default profile has an open editing session: commit or discard it first")
        for (name, _), data in parts:
            if data:
                write_atomically(os.path.join(site_dir("default"), name), data)
        audit("put_dsp", "default", "default security profile replaced")
        problem = rebuild_profile("default")
    set_last_error(problem)
