#!/usr/bin/env python3
"""Prints the benchmarks' 4 KiB request body: ordinary checkout fields, as a
url-encoded form or, with --json, as the JSON document an API client sends."""
import json
import sys
import urllib.parse

fields = [("name", "Anna Schmidt"), ("street", "Lindenweg 12"), ("city", "Freiburg"), ("zip", "79098"),
          ("email", "anna@example.org"), ("phone", "+49 761 123456"), ("delivery", "standard")]
note = "Please leave the parcel at the back door, thank you"


def form_body():
    items = list(fields)
    while len(urllib.parse.urlencode(items)) < 4096 - 200:
        items.append(("note%d" % len(items), note))
    body = urllib.parse.urlencode(items) + "&comment="
    return body + "a" * (4096 - len(body))


def json_body():
    # Nested as API bodies are: an address object and a list of line items.
    doc = {"customer": dict(fields[:2]), "address": dict(fields[2:4]), "contact": dict(fields[4:]),
           "items": [], "comment": ""}
    while len(json.dumps(doc)) < 4096 - 200:
        n = len(doc["items"])
        doc["items"].append({"sku": "GB-%04d" % n, "qty": 1 + n % 3, "price": 19.5 + n, "note": note})
    doc["comment"] = "a" * (4096 - len(json.dumps(doc)))
    return json.dumps(doc)


sys.stdout.write(json_body() if "--json" in sys.argv[1:] else form_body())
