#!/usr/bin/env python3
"""Rule sources to the rules XML that bwcompile reads, and to case tables.

A profile's rules are kept one file per attack class (NN-name.rules), so that
each rule reads with the technique it catches and the cases it must refuse
and let through beside it:

    # Comment lines and blank lines are ignored.
    category SQL Injection          # for the rules that follow in this file

    rule BW-SQLI-UNION                            # subcategory: the rule's name in events
      about     UNION SELECT appended to a value  # required: the technique, one line
      match     union[[:space:]]+select           # POSIX ERE, case-insensitive; or:
      detector  sql                               # sql, html, shell
      transforms url-decode-unicode lowercase     # optional, applied in order
      where     PARAMETERS_VALUES header:Referer  # locations (below)
      action    deny                              # optional: deny (default), allow, pass, skip_category
      severity  5                                 # optional, default 5
      refuse    1 union select 1,2                # a value: refused in a query parameter,
                                                  # a form field and a JSON field
      allow     the union of two sets             # a value: let through in each of those forms
      refuse-request GET<TAB>/x<TAB>User-Agent: sqlmap     # a whole request (tests/compiler
      allow-request  GET<TAB>/robots.txt                   # http_cases format, TABs between fields)

Locations: the fixed names of the rules XML (PARAMETERS_VALUES, PARAMETERS,
REQUEST_HEADERS, REQUEST_XML_VALUES, URI, FIRST_REQUEST_LINE, REQUEST_METHOD,
SERVER_PROTOCOL, SCRIPT_NAME, UPLOAD_FILENAMES, COOKIES_VALUES), the
aliases USER_AGENT and REMOTE_ADDR, and header:NAME, param:NAME, cookie:NAME
for one header (a pattern on its name), parameter or cookie.

    rulesrc.py xml SRC_DIR [SRC_DIR ...] OUT.xml     writes the rules XML
    rulesrc.py cases SRC_DIR [SRC_DIR ...] OUT.tsv   writes every case: subcategory, verdict, form, request
    rulesrc.py check SRC_DIR [SRC_DIR ...] XML       exit 1 when XML is not what the sources give

A profile that extends another is given as several folders: the base
profile's first, its own additions last. Rules are read folder by folder,
each folder's files in name order, and a rule name may be used once in all
of them. Cases: an 'allow' line says what the profile made of its own
folder and those before it lets through, so later folders, which add rules
that refuse more, leave the earlier folders' 'allow' cases out; every
'refuse' case is kept, since adding rules never lets an attack through.
"""
import json
import os
import sys
import urllib.parse
from xml.sax.saxutils import escape

FIXED = {"PARAMETERS_VALUES", "PARAMETERS", "REQUEST_HEADERS", "REQUEST_XML_VALUES", "URI", "UNPARSED_URI",
         "FIRST_REQUEST_LINE", "REQUEST_METHOD", "SERVER_PROTOCOL", "SCRIPT_NAME", "UPLOAD_FILENAMES",
         "COOKIES_VALUES"}
ALIASES = {"USER_AGENT", "REMOTE_ADDR"}
DYNAMIC = {"header": "REQUEST_HEADER_VALUE", "param": "PARAMETER_VALUE", "cookie": "COOKIE_VALUE"}
DETECTORS = {"sql", "html", "shell"}
ACTIONS = {"deny", "allow", "pass", "skip_category"}
KEYS = {"about", "match", "detector", "transforms", "where", "action", "severity", "refuse", "allow",
        "refuse-request", "allow-request"}


class SourceError(Exception):
    pass


def read_rules(src_dirs):
    """Every rule of the NN-name.rules files in SRC_DIRS: folder by folder, each in file-name order."""
    rules, seen = [], {}
    for folder, src_dir in enumerate(src_dirs):
        names = sorted(n for n in os.listdir(src_dir) if n.endswith(".rules"))
        if not names:
            raise SourceError("%s: no .rules files" % src_dir)
        for name in names:
            path = os.path.join(src_dir, name)
            for rule in read_file(path):
                if rule["name"] in seen:
                    raise SourceError("%s:%d: rule %s is also at %s" % (path, rule["line"], rule["name"],
                                                                         seen[rule["name"]]))
                seen[rule["name"]] = "%s:%d" % (path, rule["line"])
                rule["folder"] = folder
                rules.append(rule)
    return rules


def read_file(path):
    category, rule, rules = None, None, []
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            stripped = line.strip()
            if not stripped or stripped.startswith("#"):
                continue
            where = "%s:%d" % (path, number)
            key, _, value = stripped.partition(" ")
            if "\t" in key:  # a request case: the key ends at the first blank or TAB
                key, _, rest = key.partition("\t")
                value = rest + (" " + value if value else "")
            value = value.strip(" ") if key not in ("refuse", "allow") else value.lstrip(" ")
            if not line[0].isspace():
                if key == "category":
                    category = value
                elif key == "rule":
                    if category is None:
                        raise SourceError("%s: rule before any category" % where)
                    rule = {"name": value, "category": category, "line": number, "path": path, "about": None,
                            "match": None, "detector": None, "transforms": [], "where": [], "action": "deny",
                            "severity": "5", "cases": []}
                    rules.append(rule)
                else:
                    raise SourceError("%s: expected 'category' or 'rule', found '%s'" % (where, key))
                continue
            if rule is None:
                raise SourceError("%s: indented line outside a rule" % where)
            if key not in KEYS:
                raise SourceError("%s: unknown key '%s'" % (where, key))
            if key in ("refuse", "allow"):
                rule["cases"].append((key, "value", value, number))
            elif key in ("refuse-request", "allow-request"):
                if len(value.split("\t")) < 2:
                    raise SourceError("%s: a request case is METHOD<TAB>target[<TAB>headers[<TAB>body]]" % where)
                rule["cases"].append((key.split("-")[0], "request", value, number))
            elif key == "where":
                rule["where"].extend(value.split())
            elif key == "transforms":
                rule["transforms"].extend(value.split())
            else:
                rule[key] = value
    for rule in rules:
        check_rule(rule)
    return rules


def check_rule(rule):
    where = "%s:%d: rule %s" % (rule["path"], rule["line"], rule["name"])
    if not rule["about"]:
        raise SourceError(where + ": no 'about' line saying which technique it catches")
    if (rule["match"] is None) == (rule["detector"] is None):
        raise SourceError(where + ": needs exactly one of 'match' and 'detector'")
    if rule["detector"] is not None and rule["detector"] not in DETECTORS:
        raise SourceError(where + ": unknown detector '%s'" % rule["detector"])
    if rule["action"] not in ACTIONS:
        raise SourceError(where + ": unknown action '%s'" % rule["action"])
    if not rule["where"]:
        raise SourceError(where + ": no 'where'")
    for loc in rule["where"]:
        location_xml(loc, where)
    if rule["action"] == "deny" and not any(c[0] == "refuse" for c in rule["cases"]):
        raise SourceError(where + ": no 'refuse' case")


def location_xml(loc, where=""):
    if loc in FIXED:
        return "<fixed_location>%s</fixed_location>" % loc
    if loc in ALIASES:
        return "<location_alias>%s</location_alias>" % loc
    kind, sep, name = loc.partition(":")
    if sep and kind in DYNAMIC and name:
        return "<dynamic_location><type>%s</type><value>%s</value></dynamic_location>" % (
            DYNAMIC[kind], keyword_text(name))
    raise SourceError("%s: unknown location '%s'" % (where, loc))


def keyword_text(text):
    """As the rule converter writes a keyword: &, < and > as character references, escaped for XML."""
    return escape(text.replace("&", "&#38;").replace("<", "&#60;").replace(">", "&#62;"))


def rules_xml(rules):
    out = ['<velmont_rules regex="posix">', "\t<request_rules>"]
    for i, r in enumerate(rules):
        out += ["\t\t<request_rule>", "\t\t\t<rule_id>%d</rule_id>" % i, "\t\t\t<enabled>true</enabled>",
                "\t\t\t<operation>any</operation>", "\t\t\t<uri></uri>", "\t\t\t<inverse_uri>false</inverse_uri>",
                "\t\t\t<log>true</log>", "\t\t\t<category_id>%s</category_id>" % escape(r["category"]),
                "\t\t\t<subcategory_id>%s</subcategory_id>" % escape(r["name"]),
                "\t\t\t<action>%s</action>" % r["action"], "\t\t\t<tarpit>0</tarpit>",
                "\t\t\t<severity>%s</severity>" % r["severity"], "\t\t\t<weight>50</weight>",
                "\t\t\t<!-- %s -->" % escape(r["about"]).replace("--", "- -"),
                "\t\t\t<primary_search>"]
        if r["detector"] is not None:
            out.append("\t\t\t\t<detector>%s</detector>" % r["detector"])
        else:
            out.append("\t\t\t\t<keyword>%s</keyword>" % keyword_text(r["match"]))
        if r["transforms"]:
            out.append("\t\t\t\t<transforms>%s</transforms>" % " ".join(r["transforms"]))
        out += ["\t\t\t\t<inverse>false</inverse>", "\t\t\t\t<locations>"]
        out += ["\t\t\t\t\t" + location_xml(loc) for loc in r["where"]]
        out += ["\t\t\t\t</locations>", "\t\t\t</primary_search>", "\t\t\t<secondary_searches>",
                "\t\t\t</secondary_searches>", "\t\t</request_rule>"]
    out += ["\t</request_rules>", "</velmont_rules>", ""]
    return "\n".join(out)


def tsv_escape(text):
    return text.replace("\\", "\\\\").replace("\t", "\\t").replace("\r", "\\r").replace("\n", "\\n")


def value_requests(value):
    """A value in the three forms an application receives it, as http_cases fields."""
    q = urllib.parse.quote(value, safe="")
    return [("query", "GET\t/case?q=" + q),
            ("form", "POST\t/case\tContent-Type: application/x-www-form-urlencoded\tq=" + tsv_escape(q)),
            ("json", "POST\t/case\tContent-Type: application/json\t" + tsv_escape(json.dumps({"q": value})))]


def case_lines(rules):
    """The cases as a table; of the folders before the last, only the 'refuse' cases."""
    last = max((r["folder"] for r in rules), default=0)
    lines = ["# rule\tverdict\tform\tsource line\tmethod\ttarget\theaders\tbody"]
    for r in rules:
        for verdict, kind, text, number in r["cases"]:
            if verdict == "allow" and r["folder"] != last:
                continue
            origin = "%s:%d" % (os.path.basename(r["path"]), number)
            requests = value_requests(text) if kind == "value" else [("request", text)]
            for form, request in requests:
                lines.append("\t".join([r["name"], verdict, form, origin, request]))
    return "\n".join(lines) + "\n"


def main(argv):
    if len(argv) < 4 or argv[1] not in ("xml", "cases", "check"):
        sys.stderr.write(__doc__)
        return 2
    src_dirs, target = argv[2:-1], argv[-1]
    try:
        rules = read_rules(src_dirs)
    except (SourceError, OSError, UnicodeDecodeError) as e:
        sys.stderr.write("rulesrc: %s\n" % e)
        return 2
    try:
        if argv[1] == "check":
            with open(target, encoding="utf-8") as f:
                if f.read() != rules_xml(rules):
                    sources = " ".join(src_dirs)
                    sys.stderr.write("rulesrc: %s is not what %s gives: run tools/rulesrc/rulesrc.py xml %s %s\n" % (
                        target, sources, sources, target))
                    return 1
            return 0
        text = rules_xml(rules) if argv[1] == "xml" else case_lines(rules)
        with open(target, "w", encoding="utf-8") as f:
            f.write(text)
    except (OSError, UnicodeDecodeError) as e:  # a folder given where the output belongs, an unreadable XML
        sys.stderr.write("rulesrc: %s\n" % e)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
