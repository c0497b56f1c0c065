#!/usr/bin/env python3
"""Writes realistic plain-text log lines for the log importer benchmark.

  gen_log_lines.py mail|security COUNT OUT_FILE [SEED]

Mail lines carry varied addresses, subjects with quotes, escapes and
non-ASCII text, and timestamps spread over 30 days; security lines carry
sources, types and events. The same seed gives the same file.
"""
import json
import random
import sys

WORDS = ("invoice meeting report quarterly update re: fwd: urgent hello team lunch offer "
         "delivery order shipment password reset account verify welcome newsletter "
         "résumé café naïve Größe 会议 報告 пример ¡hola! it's don't \"quoted\" 50% <b>").split()
DOMAINS = ["example.com", "example.org", "mail.example.net", "corp.example", "xn--bcher-kva.example"]
NAMES = ["alice", "bob", "carol", "dave", "eve", "mallory", "o'brien", "j.smith", "renée", "info",
         "no-reply", "sales+tag", "admin"]
HOSTS = ["mx1", "mx2", "relay.example.com", "localhost"]
EVENTS = ["login failed", "login ok", "blocked by rbl", "virus found: Eicar-Test-Signature",
          "spam score 7.2", "auth failure for user 'x'", "too many connections"]


def address(rng):
    return "%s%d@%s" % (rng.choice(NAMES), rng.randrange(1000), rng.choice(DOMAINS))


def subject(rng):
    return " ".join(rng.choice(WORDS) for _ in range(rng.randrange(2, 14)))


def mail_line(rng, start, i):
    to = address(rng)
    row = {
        "MESSID": "<%08x.%d@%s>" % (rng.getrandbits(32), i, rng.choice(DOMAINS)),
        "QUEID": "%010X" % rng.getrandbits(40),
        "TIMESTAMP": start + rng.randrange(30 * 86400),
        "SENDER": address(rng),
        "RECEIVER": to,
        "SIZE": rng.randrange(300, 30000000),
        "STATUS": rng.choice([0, 1, 2, 3, 4]),
        "HOST": rng.choice(HOSTS),
        "SUBJECT": subject(rng),
        "ORIMAILTO": to if rng.random() < 0.9 else address(rng),
    }
    # The collector writes non-ASCII both raw and escaped.
    return json.dumps(row, ensure_ascii=rng.random() < 0.5, separators=(",", ":"))


def security_line(rng, start, i):
    row = {
        "MailTimeStamp": start + rng.randrange(30 * 86400),
        "from": "%d.%d.%d.%d" % tuple(rng.randrange(256) for _ in range(4)),
        "type": rng.choice(["auth", "rbl", "virus", "spam", "conn"]),
        "event": rng.choice(EVENTS),
        "HOST": rng.choice(HOSTS),
        "SUBJECT": subject(rng),
    }
    return json.dumps(row, ensure_ascii=False, separators=(",", ":"))


def main():
    if len(sys.argv) < 4 or sys.argv[1] not in ("mail", "security"):
        sys.exit(__doc__)
    kind, count, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    rng = random.Random(int(sys.argv[4]) if len(sys.argv) > 4 else 1)
    make = mail_line if kind == "mail" else security_line
    start = 1717200000
    with open(out, "w", encoding="utf-8") as f:
        for i in range(count):
            f.write(make(rng, start, i))
            f.write("\n")


if __name__ == "__main__":
    main()
