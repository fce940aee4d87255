"""Site configuration: the site list, XPath edits of a site's site.xml,
editing sessions with commit and rollback, and rule additions to a site's
rules.xml.

Edits go to a working copy that start_session makes under etc/sessions;
commit writes it back and runs the profile compiler, rollback and
discard_session drop it. XPath is ElementTree's subset: absolute paths from
the root element, "//name" anywhere, predicates on attributes and positions.
"""

import hashlib
import os
import re
import shutil
import subprocess
import xml.etree.ElementTree as ET

from admin_common import (ServiceError, config_lock, etc_path, operation, parse_xml, serialise,
                          set_last_error, velmont_root, write_atomically)
from admin_reports import audit


_SITE_NAME = re.compile(r"^[A-Za-z0-9_][A-Za-z0-9_.:-]*$")


_RULE_FILES = ("site.xml", "rules.xml")


def _site_names():
    path = etc_path("sites.xml")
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


def site_dir(site):
    return etc_path("sites", site)


def _session_dir(site):
    return etc_path("sessions", site)


def has_session(site):
    return os.path.isdir(_session_dir(site))


def _current_path(site, name):
    """The working copy when a session is open, else the committed file."""
    if has_session(site):
        return os.path.join(_session_dir(site), name)
    return os.path.join(site_dir(site), name)


def _session_path(site, name):
    if not has_session(site):
        raise ServiceError("no editing session for site %r: call start_session first" % site)
    return os.path.join(_session_dir(site), name)


def load_tree(path, empty=None):
    try:
        return ET.parse(path)
    except FileNotFoundError:
        if empty is not None:
            return ET.ElementTree(ET.fromstring(empty))
        raise ServiceError("%s does not exist" % path)
    except ET.ParseError as e:
        raise ServiceError("%s is damaged: %s" % (path, e))


def _save_tree(tree, path):
    write_atomically(path, serialise(tree.getroot()) + b"\n")


@operation
def get_site_list():
    path = etc_path("sites.xml")
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except FileNotFoundError:
        raise ServiceError("site list %s does not exist" % path)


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
    wrapper = parse_xml("<fragment>%s</fragment>" % text, "XML fragment")
    return list(wrapper), wrapper.text


@operation
def get_xpath(site, xpath):
    root = load_tree(_current_path(_site(site), "site.xml")).getroot()
    out = b""
    for element in _select(root, xpath):
        tail, element.tail = element.tail, None
        out += serialise(element)
        element.tail = tail
    return out


@operation
def set_xpath(site, xpath, xml):
    """An XML element replaces each matching element; plain text becomes
    their content."""
    with config_lock():
        path = _session_path(_site(site), "site.xml")
        tree = load_tree(path)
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
            replacement = ET.fromstring(serialise(elements[0]))
            replacement.tail = target.tail
            if target is tree.getroot():
                tree._setroot(replacement)
            else:
                parent = parents[target]
                parent.insert(list(parent).index(target), replacement)
                parent.remove(target)
        _save_tree(tree, path)
        return "%d element(s) set" % len(matches)


@operation
def add_xpath(site, xpath, xml):
    """Appends the fragment's elements to each matching element."""
    with config_lock():
        path = _session_path(_site(site), "site.xml")
        tree = load_tree(path)
        matches = _select(tree.getroot(), xpath)
        if not matches:
            raise ServiceError("no element matches %r" % xpath)
        elements, _ = _fragment(xml)
        if not elements:
            raise ServiceError("nothing to add: the fragment holds no element")
        for target in matches:
            for element in elements:
                target.append(ET.fromstring(serialise(element)))
        _save_tree(tree, path)
        return "%d element(s) added" % (len(matches) * len(elements))


@operation
def remove_xpath(site, xpath):
    with config_lock():
        path = _session_path(_site(site), "site.xml")
        tree = load_tree(path)
        matches = _select(tree.getroot(), xpath)
        if tree.getroot() in matches:
            raise ServiceError("the root element cannot be removed")
        parents = _parents(tree.getroot())
        for target in matches:
            parents[target].remove(target)
        _save_tree(tree, path)
        return "%d element(s) removed" % len(matches)


@operation
def get_operation_mode(site):
    root = load_tree(_current_path(_site(site), "site.xml")).getroot()
    mode = root.find("operation_mode")
    if mode is None:
        raise ServiceError("site %r has no operation_mode" % site)
    return (mode.text or "").strip()


@operation
def start_session(site):
    with config_lock():
        site = _site(site)
        if has_session(site):
            return "session already open"
        work = _session_dir(site)
        tmp = work + ".new%d" % os.getpid()
        os.makedirs(tmp)
        for name in _RULE_FILES:
            src = os.path.join(site_dir(site), name)
            if os.path.exists(src):
                shutil.copy2(src, os.path.join(tmp, name))
        os.rename(tmp, work)
        return "session started"


def _drop_session(site):
    if not has_session(site):
        return False
    shutil.rmtree(_session_dir(site))
    return True


@operation
def discard_session(site):
    with config_lock():
        return "session discarded" if _drop_session(_site(site)) else "no session"


@operation
def rollback(site):
    with config_lock():
        return 1 if _drop_session(_site(site)) else 0


def _file_digest(path):
    try:
        with open(path, "rb") as f:
            return hashlib.sha256(f.read()).digest()
    except FileNotFoundError:
        return None


@operation
def site_was_changed(site):
    site = _site(site)
    if not has_session(site):
        return 0
    for name in _RULE_FILES:
        if _file_digest(os.path.join(_session_dir(site), name)) != _file_digest(os.path.join(site_dir(site), name)):
            return 1
    return 0


def _compiler():
    return os.path.join(velmont_root(), "bin", "bwcompile")


def rebuild_profile(site):
    """Runs the profile compiler after a site changed; returns a problem text or "".

    The compiler rebuilds every site's profile in one pass and replaces no
    file unless all of them compile, so one call keeps the set consistent.
    """
    compiler = _compiler()
    if not os.access(compiler, os.X_OK):
        return "profile compiler %s is not installed: profile file of %s not rebuilt" % (compiler, site)
    try:
        run = subprocess.run([compiler], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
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
                write_atomically(os.path.join(site_dir(site), name), f.read())
    shutil.rmtree(work)
    audit("commit", site, "configuration of %s committed" % site)
    return rebuild_profile(site)


def _commit_sites(sites):
    lines, problems = [], []
    with config_lock():
        for site in sites:
            if not has_session(site):
                lines.append("%s: no session" % site)
                continue
            problem = _commit_site(site)
            lines.append("%s: committed" % site + ("; " + problem if problem else ""))
            if problem:
                problems.append(problem)
    # The configuration is written either way; a profile that could not be
    # rebuilt is told to the caller without undoing the write.
    set_last_error("\n".join(problems))
    return "\n".join(lines)


@operation
def commit(sites):
    return _commit_sites([_site(site) for site in sites])


@operation
def commit_bare_all():
    sessions = etc_path("sessions")
    names = sorted(n for n in os.listdir(sessions) if _SITE_NAME.match(n)) if os.path.isdir(sessions) else []
    return _commit_sites([n for n in names if n in _site_names() and has_session(n)])


_RULES_SKELETON = ("<velmont_rules><request_rules></request_rules><response_rules></response_rules>"
                   "<server_mask_actions></server_mask_actions><upload_rules></upload_rules></velmont_rules>")


def _add_rule(site, xml, tag, container):
    with config_lock():
        path = _session_path(_site(site), "rules.xml")
        tree = load_tree(path, empty=_RULES_SKELETON)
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


@operation
def add_request_rule(site, xml):
    return _add_rule(site, xml, "request_rule", "request_rules")


@operation
def add_response_rule(site, xml):
    return _add_rule(site, xml, "response_rule", "response_rules")


@operation
def add_server_mask_action(site, xml):
    return _add_rule(site, xml, "server_mask_action", "server_mask_actions")


@operation
def add_upload_rule(site, xml):
    return _add_rule(site, xml, "upload_rule", "upload_rules")
