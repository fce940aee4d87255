#!/usr/bin/env python3
"""Seed corpora for the engine's fuzz targets, made from the test fixtures.

usage: make-seeds.py <source root> <profile dir> <output dir>

The request tables of tests/compiler/data become raw requests (request_fuzz),
their targets and bodies become texts to normalize, their multipart and XML
bodies seed multipart_fuzz and xml_fuzz; the compiled default profile seeds
profile_fuzz. Targets with hand-written seeds keep them under fuzz/<area>/corpus.
"""
import os
import pathlib
import shutil
import sys

ESCAPES = {"n": "\n", "r": "\r", "t": "\t", "\\": "\\"}


def unescape(text):
    out, i = [], 0
    while i < len(text):
        if text[i] == "\\" and i + 1 < len(text) and text[i + 1] in ESCAPES:
            out.append(ESCAPES[text[i + 1]])
            i += 2
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def read_cases(path):
    for line in path.read_text(encoding="utf-8").splitlines():
        if not line or line.startswith("#"):
            continue
        fields = line.split("\t") + ["", "", "", ""]
        name, method, target, headers, body = fields[:5]
        pairs = []
        for h in unescape(headers).split("\n") if headers else []:
            if ":" in h:
                k, v = h.split(":", 1)
                pairs.append((k.strip(), v.strip()))
        yield name, method, target, pairs, unescape(body)


def write(directory, name, data):
    directory.mkdir(parents=True, exist_ok=True)
    (directory / name).write_bytes(data.encode("utf-8", "surrogateescape") if isinstance(data, str) else data)


def main():
    source, profile_dir, out = (pathlib.Path(a) for a in sys.argv[1:4])
    data = source / "tests" / "compiler" / "data"
    for table in ("attacks.txt", "benign.txt"):
        for name, method, target, headers, body in read_cases(data / table):
            lines = ["%s %s HTTP/1.1" % (method, target)] + ["%s: %s" % h for h in headers]
            write(out / "request_fuzz", name, "\r\n".join(lines) + "\r\n\r\n" + body)
            write(out / "normalize_fuzz", name + "-target", "\x00\x00\xff" + target)
            write(out / "normalize_fuzz", name + "-checked", "\x01\x20\x7e" + target)
            if body:
                write(out / "normalize_fuzz", name + "-body", "\x00\x00\xff" + body)
            ctype = dict((k.lower(), v) for k, v in headers).get("content-type", "")
            if ctype.startswith("multipart/form-data"):
                write(out / "multipart_fuzz", name, ctype + "\n" + body)
            if ctype.startswith("text/xml"):
                write(out / "xml_fuzz", name, body)
    for gmf in (profile_dir / "velmont.gmf", profile_dir / "smf" / "0.smf"):
        if gmf.exists():
            write(out / "profile_fuzz", gmf.name, gmf.read_bytes())
    for target, corpus in (("error_page_fuzz", "blocking"), ("soap_fuzz", "webservice"),
                           ("loadconf_fuzz", "legacy_config"), ("fuzz_filter_parser", "legacy_filter")):
        for f in (source / "fuzz" / corpus / "corpus").glob("*"):
            write(out / target, f.name, f.read_bytes())
    # The legacy installation's own files seed the migration readers too.
    legacy = data / "legacy"
    if (legacy / "velmont.conf").exists():
        write(out / "loadconf_fuzz", "legacy-velmont.conf", (legacy / "velmont.conf").read_bytes())
    for f in (legacy / "filters").glob("*"):
        write(out / "fuzz_filter_parser", "legacy-" + f.name, f.read_bytes())


if __name__ == "__main__":
    main()
