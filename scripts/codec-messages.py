#!/usr/bin/env python3
"""Prints the codec's message table (code, event, text) as Markdown rows, from
the release's jerror.h, for docs/errors.md.

Usage: scripts/codec-messages.py [path/to/jerror.h]   (default: .cache/ijg/libjpeg-9/jerror.h)
"""
import pathlib
import re
import sys

root = pathlib.Path(__file__).resolve().parent.parent
header = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else root / ".cache/ijg/libjpeg-9/jerror.h"
source = header.read_text()
# Each entry is JMESSAGE(name, "text") or JMESSAGE(name, MACRO), the text
# possibly on the next line; the two macros are the release's own strings.
macros = dict(re.findall(r'^#define\s+(JCOPYRIGHT|JVERSION)\s+"((?:[^"\\]|\\.)*)"', source, re.M))
for name in ("JVERSION", "JCOPYRIGHT"):
    if name not in macros:
        version = (header.parent / "jversion.h").read_text()
        macros.update(re.findall(r'^#define\s+(JCOPYRIGHT|JVERSION)\s+"((?:[^"\\]|\\.)*)"', version, re.M))
entries = []
for name, value in re.findall(r'^JMESSAGE\((\w+),\s*("(?:[^"\\]|\\.)*"|\w+)\)', source, re.M | re.S):
    entries.append((name, value[1:-1] if value.startswith('"') else macros.get(value, value)))
for code, (name, text) in enumerate(entries):
    if name.startswith("JERR"):
        event = "Error"
    elif name.startswith("JWRN"):
        event = "Info, msglevel −1"
    elif name.startswith("JTRC"):
        event = "Info, msglevel 0 and up"
    else:
        event = "–"
    text = text.replace('\\"', '"').replace("|", "\\|")
    print(f"| {code} | {event} | {text} |")
