#!/usr/bin/python3
"""Prints the outline of a report message, parsed with Python's e-mail
parser, for a test to compare: its headers, the tree of its parts, whether
the attachments hold what the report's files held, and the plain-text part.

Usage: message_outline.py MESSAGE [ZIP]
With ZIP, says whether the zip attachment is that file byte for byte; the
zip attachment's entries and its first entry's first line are printed too.
"""
import email
import email.policy
import email.utils
import io
import re
import sys
import zipfile

message = email.message_from_binary_file(open(sys.argv[1], "rb"), policy=email.policy.default)
for name in ("From", "To", "Cc", "Subject", "Auto-Submitted"):
    print(f"{name}: {message[name]}")
print("Message-ID domain:", email.utils.parseaddr(message["Message-ID"])[1].rpartition("@")[2])
print("Date parses:", email.utils.parsedate_to_datetime(message["Date"]) is not None)
print("defects:", [type(d).__name__ for part in message.walk() for d in part.defects])


def tree(part, depth):
    name = part.get_filename()
    print("  " * depth + part.get_content_type() + (f" {name}" if name else ""))
    if part.is_multipart():
        for child in part.iter_parts():
            tree(child, depth + 1)


tree(message, 0)
parts = {part.get_content_type(): part for part in message.walk()}
html = parts["text/html"].get_content()
svg = parts["image/svg+xml"].get_content() if "image/svg+xml" in parts else b""
svg = svg.decode() if isinstance(svg, bytes) else svg
inline = re.search(r"<svg\b.*?</svg>", html, re.S)
print("html has the chart inline:", inline is not None)
print("svg attachment is the inline chart:", inline is not None and inline.group(0) in svg)
print("svg bars:", len(re.findall(r'<rect class="bar ', svg)))
archive = parts["application/zip"].get_content()
if len(sys.argv) > 2:
    print("zip attachment is the zip file:", archive == open(sys.argv[2], "rb").read())
names = zipfile.ZipFile(io.BytesIO(archive)).namelist()
print("zip entries:", names)
print("zip first line:", zipfile.ZipFile(io.BytesIO(archive)).read(names[0]).decode().split("\n")[0])
print("--- text/plain")
print(parts["text/plain"].get_content(), end="")
