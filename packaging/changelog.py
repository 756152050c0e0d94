#!/usr/bin/env python3
"""Makes the Debian changelog of the package from the project's NEWS.

Usage: changelog.py NEWS VERSION MAINTAINER OUT

NEWS tells each version's changes, newest first: a heading line "kd714 X.Y.Z (YYYY-MM-DD)", then its
items, each beginning with "* " and going on in lines indented by two blanks. What comes before the
first heading is NEWS's own preface, and so are the items of an "Unreleased" section there, which
wait for a version of their own. A version's items may stand in groups, each under a line of its own
that names it ("Fleet"), which the changelog gives as Debian's "[ Fleet ]" line before them. The
changelog gets one entry per version, dated at midnight UTC of its day, with the items as Debian lays
them out (wrapped to 80 columns). The newest version must be the
one VERSION names, since the package is that version; a NEWS that cannot be read so is refused with its
line, and nothing is written.
"""
import datetime
import email.utils
import re
import sys
import textwrap

HEADING = re.compile(r"^kd714 (\d+\.\d+\.\d+) \((\d{4}-\d{2}-\d{2})\)$")


def fail(message):
    print(f"changelog.py: {message}", file=sys.stderr)
    sys.exit(1)


def read_news(path):
    """The versions of NEWS, newest first: (version, date, [(group or None, item text)]) each."""
    versions = []
    with open(path, encoding="utf-8") as news:
        for number, line in enumerate(news, 1):
            line = line.rstrip("\n")
            where = f"{path}:{number}"
            heading = HEADING.match(line)
            if heading:
                try:
                    day = datetime.date.fromisoformat(heading.group(2))
                except ValueError:
                    fail(f"{where}: {heading.group(2)} is no date")
                if versions and day > versions[-1][1]:
                    fail(f"{where}: {heading.group(1)} is dated after the newer {versions[-1][0]}")
                versions.append((heading.group(1), day, []))
                group = None
            elif not versions or not line.strip():
                continue
            elif line.startswith("* "):
                versions[-1][2].append((group, line[2:].strip()))
            elif line.startswith("  ") and versions[-1][2]:
                last_group, text = versions[-1][2][-1]
                versions[-1][2][-1] = (last_group, text + " " + line.strip())
            elif not line.startswith(" ") and not line.startswith("*"):
                group = line.strip()
            else:
                fail(f"{where}: an item starts with '* ' and goes on indented by two blanks")
    return versions


def main():
    if len(sys.argv) != 5:
        fail("usage: changelog.py NEWS VERSION MAINTAINER OUT")
    news, version_file, maintainer, out = sys.argv[1:]
    with open(version_file, encoding="utf-8") as f:
        version = f.readline().strip()
    versions = read_news(news)
    if not versions:
        fail(f"{news}: no version in it")
    if versions[0][0] != version:
        fail(f"{news}: its newest version is {versions[0][0]}, but {version_file} says {version}")
    entries = []
    for number, day, items in versions:
        if not items:
            fail(f"{news}: kd714 {number} tells no change")
        when = datetime.datetime.combine(day, datetime.time(), datetime.timezone.utc)
        lines = [f"kd714 ({number}) unstable; urgency=medium", ""]
        group = None
        for item_group, item in items:
            if item_group is not None and item_group != group:
                if group is not None:
                    lines.append("")
                lines.append(f"  [ {item_group} ]")
                group = item_group
            lines += textwrap.wrap(item, width=80, initial_indent="  * ", subsequent_indent="    ",
                                   break_long_words=False, break_on_hyphens=False)
        lines += ["", f" -- {maintainer}  {email.utils.format_datetime(when)}"]
        entries.append("\n".join(lines) + "\n")
    with open(out, "w", encoding="utf-8") as f:
        f.write("\n".join(entries))


if __name__ == "__main__":
    main()
