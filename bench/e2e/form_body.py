#!/usr/bin/env python3
"""Prints the benchmarks' 4 KiB url-encoded form: ordinary checkout fields."""
import sys
import urllib.parse

fields = [("name", "Anna Schmidt"), ("street", "Lindenweg 12"), ("city", "Freiburg"), ("zip", "79098"),
          ("email", "anna@example.org"), ("phone", "+49 761 123456"), ("delivery", "standard")]
note = "Please leave the parcel at the back door, thank you"
while len(urllib.parse.urlencode(fields)) < 4096 - 200:
    fields.append(("note%d" % len(fields), note))
body = urllib.parse.urlencode(fields) + "&comment="
sys.stdout.write(body + "a" * (4096 - len(body)))
