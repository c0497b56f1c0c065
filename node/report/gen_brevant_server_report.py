#!/usr/bin/python3
"""gen_brevant_server_report.py: writes the daily mail-traffic report e-mail.

Command line:
  gen_brevant_server_report.py MAIN_DOMAIN HTML_CONTENT ATTACHMENT RECIPIENTS [SECOND_RECIPIENTS]

MAIN_DOMAIN is the node's main mail domain (From "postmaster@MAIN_DOMAIN",
the Subject, the Message-ID); HTML_CONTENT the report page of
brevant_server_log.php; ATTACHMENT the zip of pflogsumm's text summary;
RECIPIENTS the To addresses and SECOND_RECIPIENTS the Cc addresses, each a
list separated by commas, semicolons or blanks.

Output: the whole message on standard output, ready for "sendmail -t":
multipart/mixed of
  - multipart/alternative: a plain-text part (the page's headings and table
    rows as text) and the HTML page (with its chart inline as SVG),
  - the chart alone as an image/svg+xml attachment ("traffic_by_hour.svg"),
    for mail readers that drop inline SVG,
  - the zip, under its own file name.
The report's day is yesterday in local time, as the report mailer names it.
Nothing from the command line reaches a header unchecked: the domain must be
a host name and every address a plain ASCII address (no blanks, control
characters or specials), so no input can add a header line.

Exit status: 0 done; 1 a file cannot be read, the domain is not a host name
a recipient list holds a line break, or no valid recipient is left
(addresses that are not valid are left out, each named on standard error);
2 a wrong command line.
"""

import email.policy
import email.utils
import html.parser
import os
import re
import sys
import time
from email.headerregistry import Address
from email.message import EmailMessage

ME = "gen_brevant_server_report.py"
FROM_NAME = "Brevant-Server"
FROM_LOCAL_PART = "postmaster"
CHART_NAME = "traffic_by_hour.svg"
DAY_SECONDS = 86400

HOST_NAME = re.compile(r"[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?(?:\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*\Z")
# A local part of printable ASCII without blanks and without the specials
# that would need quoting in a header.
LOCAL_PART = re.compile(r"[A-Za-z0-9!#$%&'*+/=?^_`{|}~.-]{1,64}\Z")
ADDRESS_SEPARATORS = re.compile(r"[,;\s]+")
CONTROL_BREAKS = re.compile(r"[\r\n\0]")
SVG_ELEMENT = re.compile(r"<svg\b.*?</svg>", re.DOTALL | re.IGNORECASE)


class Failure(Exception):
    def __init__(self, status, text):
        super().__init__(text)
        self.status = status


def valid_host_name(name):
    return len(name) <= 253 and HOST_NAME.match(name) is not None


def addresses(text):
    """The valid addresses of a recipient list; the others named on stderr.
    A list with a line break or a null is refused whole."""
    if CONTROL_BREAKS.search(text):
        raise Failure(1, "a recipient list holds a line break")
    kept = []
    for item in ADDRESS_SEPARATORS.split(text):
        if not item:
            continue
        local, at, domain = item.rpartition("@")
        if at and LOCAL_PART.match(local) and valid_host_name(domain):
            kept.append(Address(addr_spec=item))
        else:
            print(f"{ME}: left out the recipient {item!r}: not a plain address", file=sys.stderr)
    return kept


class PageText(html.parser.HTMLParser):
    """The page's headings, paragraphs and table rows as plain text; the
    chart as a table of its bars' values by hour (each bar an SVG rect of
    class "bar SERIES" with the attributes data-hour and data-value)."""

    UNDERLINES = {"h1": "=", "h2": "-", "p": ""}

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.lines = []
        self.block = None  # the text of the open heading or paragraph
        self.row = None  # the cells of the open table row
        self.cell = None  # the text of the open cell
        self.in_svg = 0
        self.bars = {}  # hour -> {series: value}
        self.series = []

    def handle_starttag(self, tag, attrs):
        if tag == "svg":
            self.in_svg += 1
        elif tag == "rect" and self.in_svg:
            self.add_bar(dict(attrs))
        elif tag in self.UNDERLINES:
            self.block = []
        elif tag == "tr":
            self.row = []
        elif tag in ("td", "th") and self.row is not None:
            self.cell = []

    def handle_endtag(self, tag):
        if tag == "svg":
            self.in_svg = max(0, self.in_svg - 1)
            if not self.in_svg:
                self.add_chart_table()
        elif tag in self.UNDERLINES and self.block is not None:
            text = " ".join("".join(self.block).split())
            self.lines += ["", text]
            if self.UNDERLINES[tag]:
                self.lines.append(self.UNDERLINES[tag] * len(text))
            self.block = None
        elif tag in ("td", "th") and self.cell is not None:
            self.row.append(" ".join("".join(self.cell).split()))
            self.cell = None
        elif tag == "tr" and self.row is not None:
            first, *rest = self.row or [""]
            self.lines.append(("  " + "  ".join([f"{first:<32}"] + rest)).rstrip())
            self.row = None

    def add_bar(self, attributes):
        classes = (attributes.get("class") or "").split()
        hour, value = attributes.get("data-hour", ""), attributes.get("data-value", "")
        if len(classes) != 2 or classes[0] != "bar" or not hour.isdigit() or not value.isdigit():
            return
        if classes[1] not in self.series:
            self.series.append(classes[1])
        self.bars.setdefault(int(hour), {})[classes[1]] = int(value)

    def add_chart_table(self):
        if not self.bars:
            return
        self.lines.append("  " + "Hour".ljust(13) + "".join(name.capitalize().rjust(11) for name in self.series))
        for hour in sorted(self.bars):
            values = self.bars[hour]
            self.lines.append(f"  {hour:02d}:00-{hour + 1:02d}:00  " + "".join(f"{values.get(name, 0):>11}" for name in self.series))
        self.bars, self.series = {}, []

    def handle_data(self, data):
        if self.in_svg:
            return
        if self.cell is not None:
            self.cell.append(data)
        elif self.block is not None:
            self.block.append(data)


def plain_text(page, chart_attached):
    parser = PageText()
    parser.feed(page)
    parser.close()
    lines = parser.lines[1:] if parser.lines[:1] == [""] else parser.lines
    if chart_attached:
        lines += ["", f"The chart of the traffic by hour is attached as {CHART_NAME}."]
    return "\n".join(lines) + "\n"


def read_bytes(path):
    try:
        with open(path, "rb") as source:
            return source.read()
    except OSError as error:
        raise Failure(1, f"cannot read {path}: {error.strerror}")


def build_message(domain, page_path, zip_path, recipients, second_recipients):
    if not valid_host_name(domain):
        raise Failure(1, f"the main domain {domain!r} is not a host name")
    to = addresses(recipients)
    cc = addresses(second_recipients)
    if not to:
        raise Failure(1, "no valid recipient")
    page = read_bytes(page_path).decode("utf-8", errors="replace")
    attachment = read_bytes(zip_path)
    chart = SVG_ELEMENT.search(page)
    day = time.strftime("%Y-%m-%d", time.localtime(time.time() - DAY_SECONDS))

    message = EmailMessage(policy=email.policy.default)
    message["From"] = Address(FROM_NAME, FROM_LOCAL_PART, domain)
    message["To"] = to
    if cc:
        message["Cc"] = cc
    message["Subject"] = f"Mail report of {domain} for {day}"
    message["Date"] = email.utils.localtime()
    message["Message-ID"] = email.utils.make_msgid("report", domain=domain)
    message["Auto-Submitted"] = "auto-generated"
    message.set_content(plain_text(page, chart is not None))
    message.add_alternative(page, subtype="html")
    if chart:
        svg = '<?xml version="1.0" encoding="UTF-8"?>\n' + chart.group(0) + "\n"
        message.add_attachment(svg.encode("utf-8"), maintype="image", subtype="svg+xml", filename=CHART_NAME)
    message.add_attachment(attachment, maintype="application", subtype="zip", filename=os.path.basename(zip_path))
    return message.as_bytes()


def main(argv):
    if len(argv) not in (5, 6):
        print(f"usage: {ME} MAIN_DOMAIN HTML_CONTENT ATTACHMENT RECIPIENTS [SECOND_RECIPIENTS]", file=sys.stderr)
        return 2
    try:
        message = build_message(argv[1], argv[2], argv[3], argv[4], argv[5] if len(argv) == 6 else "")
    except Failure as failure:
        print(f"{ME}: {failure}", file=sys.stderr)
        return failure.status
    sys.stdout.buffer.write(message)
    sys.stdout.buffer.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
