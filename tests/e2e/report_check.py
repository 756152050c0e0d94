"""Checks of the report page for test_report.sh and test_report_browser.sh.

  report_check.py fixture OUT.map        writes the fixture map below
  report_check.py page PAGE.html WHICH   parses the page (html5lib, strict) and checks it; WHICH is
                                         fixture, default or any (only what every page must be)
  report_check.py shot SHOT.png WHICH    checks a browser's screenshot of the page: fixture or default
  report_check.py names OUT.names        writes the names of the fixture's panels
  report_check.py named PAGE.html        checks the page of the fixture map with those names
  report_check.py printed PAGE.txt       checks the text of that page printed to PDF (pdftotext -raw)

Numbers in the expectations are as the screens show them (1-based). A failed check prints what was wrong
and ends with status 1.
"""

import re
import sys

# ---- The fixture: the default map with a few known switches and groups.


def default_map():
    card = [0] * 1024
    slot = [0] * 1024
    for s in range(32):
        for p in range(32):
            card[s * 32 + p] = s
            slot[s * 32 + p] = p
    groups = [[255] * 8 for _ in range(8)]
    return card, slot, groups


def addr(panel, switch):  # 1-based panel and switch
    return (switch - 1) * 32 + (panel - 1)


def fixture_map():
    card, slot, groups = default_map()
    card[addr(1, 1)] = 0x20 | 0       # panel 1 switch 1: inverted, destination 1
    card[addr(1, 2)] = 4              # panel 1 switch 2: destination 5, beside switch 5
    card[addr(2, 3)] = 0x40 | 2       # panel 2 switch 3: answer switch at destination 3
    card[addr(2, 4)] = 0x40 | 5       # panel 2 switch 4: answer switch at destination 6, beside switch 6
    card[addr(3, 4)] = 0x80 | 1       # panel 3 switch 4: group control of group 2
    groups[1][0:2] = [6, 8]           # group 2: switches 7 and 9
    groups[4][0] = 0                  # group 5: switch 1, no control
    slot[addr(4, 10)] = 39            # panel 4 switch 10: source 40, off the listen picture
    card[addr(5, 1)] = 0x20 | 0       # panel 5 switch 1: inverted ...
    slot[addr(5, 1)] = 6              # ... taking source 7
    return card, slot, groups


def map_bytes(card, slot, groups):
    return bytes(card) + bytes(slot) + bytes(v for g in groups for v in g)


# What the pictures must show at (panel, column): the cell's class and mark, or None for an empty cell.
TALK = {
    "fixture": {
        (1, 1): ("k-inverted", "I"),
        (1, 2): None,
        (1, 5): ("k-plain", "2"),
        (1, 6): ("k-plain", ""),
        (2, 3): ("k-answer", "A"),
        (2, 4): None,
        (2, 6): ("k-mixed", "2*"),
        (3, 4): None,
        (3, 7): ("k-g2", "2G2"),
        (3, 9): ("k-g2", "2G2"),
        (3, 8): ("k-plain", ""),
        (32, 32): ("k-plain", ""),
    },
    "default": {(p, c): ("k-plain", "") for p in (1, 7, 32) for c in (1, 16, 32)},
}
LISTEN = {
    "fixture": {
        (1, 1): ("k-mixed", "32*"),
        (1, 2): None,
        (2, 2): ("k-plain", "30"),
        (3, 3): ("k-plain", "31"),
        (4, 4): ("k-plain", "31"),
        (5, 5): ("k-plain", "31"),
        (5, 7): ("k-inverted", "I"),
        (6, 6): ("k-plain", "32"),
    },
    "default": {(p, c): (("k-plain", "32") if p == c else None) for p in (1, 7, 32) for c in (1, 7, 32)},
}
# Cells filled in each picture.
FILLED = {"fixture": (1021, 33), "default": (1024, 32)}
SUMMARY = {
    "fixture": {"Plain switches": 1019, "Inverted switches": 2, "Answer switches": 2, "Group controls": 1,
                "Groups with members": 2},
    "default": {"Plain switches": 1024, "Inverted switches": 0, "Answer switches": 0, "Group controls": 0,
                "Groups with members": 0},
}

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def done():
    for f in failures:
        print("FAIL: " + f, file=sys.stderr)
    sys.exit(1 if failures else 0)


def text_of(element):
    return "".join(element.itertext())


# ---- The page, parsed


def parse(path):
    import html5lib

    with open(path, "rb") as f:
        data = f.read()
    parser = html5lib.HTMLParser(strict=True, namespaceHTMLElements=False)
    try:
        return data, parser.parse(data)
    except html5lib.html5parser.ParseError as e:
        print(f"FAIL: {path} is not valid HTML: {e}", file=sys.stderr)
        sys.exit(1)


def strip_ns(tag):
    return tag.split("}")[-1] if isinstance(tag, str) else ""


def check_self_contained(data, root):
    text = data.decode("utf-8")
    check(text.startswith("<!DOCTYPE html>"), "the page starts with the HTML5 doctype")
    check(not re.search(r"(?i)\b(https?|ftp|file|data):", text), "no URL of any scheme in the page")
    check(not re.search(r"(?i)url\s*\(|@import", text), "no url() or @import in the styles")
    for el in root.iter():
        tag = strip_ns(el.tag)
        check(tag not in ("script", "link", "img", "iframe", "object", "embed", "base", "image", "use",
                          "audio", "video", "source", "frame"), f"no <{tag}> element")
        for name, value in el.attrib.items():
            name = strip_ns(name)
            if name in ("href", "src", "srcset", "action", "poster", "data", "formaction", "background"):
                check(value.startswith("#"), f"<{tag} {name}=\"{value}\"> points inside the page only")
            check(not name.startswith("on"), f"no event handler ({name}) on <{tag}>")


def picture_cells(root, pid):
    """{(panel, column): (class, mark)} of the filled cells of a picture, read from the cells' hover texts."""
    svg = [el for el in root.iter() if strip_ns(el.tag) == "svg" and el.get("id") == pid]
    check(len(svg) == 1, f"one svg {pid}")
    if not svg:
        return {}
    cells = {}
    for g in svg[0].iter():
        if strip_ns(g.tag) != "g":
            continue
        kids = {strip_ns(k.tag): k for k in g}
        title = text_of(kids["title"])
        m = re.match(r"Panel (\d+) \w+ \w+ (\d+): ", title)
        check(m is not None, f"{pid}: a cell's hover text names its panel and column: {title!r}")
        if m:
            mark = text_of(kids["text"]) if "text" in kids else ""
            cells[(int(m.group(1)), int(m.group(2)))] = (kids["rect"].get("class"), mark, title)
    return cells


def check_picture(cells, expected, pid):
    for place, want in expected.items():
        got = cells.get(place)
        if want is None:
            check(got is None, f"{pid} {place}: empty, got {got}")
        else:
            check(got is not None and got[:2] == want, f"{pid} {place}: {want}, got {got}")


def table_rows(table):
    rows = []
    for tr in table.iter():
        if strip_ns(tr.tag) == "tr":
            rows.append([text_of(c) for c in tr if strip_ns(c.tag) in ("th", "td")])
    return rows


def by_id(root, ident):
    found = [el for el in root.iter() if el.get("id") == ident]
    check(len(found) == 1, f"one element with id {ident}")
    return found[0] if found else None


def check_panels(root, which):
    for p in range(1, 33):
        panel = by_id(root, f"panel-{p}")
        if panel is None:
            continue
        tables = [t for t in panel.iter() if strip_ns(t.tag) == "table"]
        check(len(tables) == 2, f"panel {p}: two grids")
        up, down = (table_rows(t) for t in tables)
        check(up[0] == ["Up Switch"] + [str(s) for s in range(2, 33, 2)], f"panel {p}: Up switch numbers {up[0]}")
        check(down[0][0] == "Down Switch", f"panel {p}: Down grid label")
        check([r[0] for r in up[1:]] == ["Source", "Destination"], f"panel {p}: row labels {up}")
        if which == "default":
            check(up[1][1:] == [str(p)] * 16, f"panel {p}: every source {p}")
            check(down[2][1:] == [str(s) for s in range(1, 32, 2)], f"panel {p}: destinations")
    if which != "fixture":
        return

    def cell(p, s, row):  # row 0 number, 1 source, 2 destination
        tables = [t for t in by_id(root, f"panel-{p}").iter() if strip_ns(t.tag) == "table"]
        rows = table_rows(tables[0 if s % 2 == 0 else 1])
        return rows[row][1 + (s - 1) // 2]

    check(cell(1, 1, 0) == "1i", f"panel 1 switch 1 marked inverted: {cell(1, 1, 0)!r}")
    check(cell(1, 2, 2) == "5", "panel 1 switch 2 destination 5")
    check(cell(2, 3, 2) == "A" and cell(2, 3, 1) == "2", "panel 2 switch 3 an answer switch, source 2")
    check(cell(3, 4, 2) == "G2" and cell(3, 4, 1) == "3", "panel 3 switch 4 group control G2, source 3")
    check(cell(4, 10, 1) == "40", "panel 4 switch 10 source 40")
    check(cell(5, 1, 1) == "7" and cell(5, 1, 0) == "1i", "panel 5 switch 1 inverted, source 7")
    number = [c for c in by_id(root, "panel-1").iter() if strip_ns(c.tag) == "td" and text_of(c) == "1i"]
    check(len(number) == 1 and "inv" in number[0].get("class", ""), "the inverted number cell has the editor's colours")


def check_groups(root, which):
    table = by_id(root, "groups")
    rows = table_rows(table)[1:] if table is not None else []
    check(len(rows) == 8, f"eight groups, got {len(rows)}")
    expected = {g: ("none", "none") for g in range(1, 9)}
    if which == "fixture":
        expected[2] = ("7, 9", "3: 4")
        expected[5] = ("1", "none")
    for g, row in enumerate(rows, start=1):
        check([c.strip() for c in row] == [f"G{g} Group {g}", *expected[g]], f"group {g}: {row}")


def check_page(path, which):
    data, root = parse(path)
    check_self_contained(data, root)
    h1 = [el for el in root.iter() if strip_ns(el.tag) == "h1"]
    check(len(h1) == 1, "one h1")
    if which == "any":
        return
    summary = by_id(root, "summary")
    got = {r[0]: int(r[1]) for r in table_rows(summary)} if summary is not None else {}
    check(got == SUMMARY[which], f"summary {got}")
    talk = picture_cells(root, "talk-picture")
    listen = picture_cells(root, "listen-picture")
    check((len(talk), len(listen)) == FILLED[which], f"filled cells (talk, listen): {(len(talk), len(listen))}")
    check_picture(talk, TALK[which], "talk")
    check_picture(listen, LISTEN[which], "listen")
    if which == "fixture":
        title = talk[(3, 7)][2]
        check(title == "Panel 3 keys destination 7: switch 4 (group control of group 2, through member switch 7), "
              "switch 7 (plain)", f"hover text of talk (3, 7): {title!r}")
        off = [el for el in root.iter() if el.get("class") == "off"]
        check(len(off) == 1 and "panel 4 switch 10 (source 40)" in text_of(off[0]),
              "the switch with a source beyond 32 is named under the listen picture")
    check_panels(root, which)
    check_groups(root, which)


# ---- The page with names

NAMES = {1: "Producer", 3: "<b>&", 7: "Studio A", 9: "Studio C"}


def label(p):
    return f"{p} {NAMES[p]}" if p in NAMES else str(p)


# Rows of the table of who keys and hears whom: entries that the Keys and Hears cells of a panel hold.
WHO = {
    1: (["1 Producer (switch 1 I)", "5 (switches 2, 5)", "7 Studio A (switch 7)"], ["1 Producer (switches 1 I, " +
        ", ".join(str(s) for s in range(2, 33)) + ")"]),
    2: (["3 <b>& (switch 3 A)", "6 (switches 4 A, 6)"], ["2 (switches 1, 2, " + ", ".join(str(s) for s in range(5, 33)) + ")"]),
    3: (["7 Studio A (switches 4 G2, 7)", "9 Studio C (switches 4 G2, 9)", "8 (switch 8)"],
        ["3 <b>& (switches 1, 2, 3, " + ", ".join(str(s) for s in range(5, 33)) + ")"]),
    5: (["1 Producer (switch 1 I)"], ["7 Studio A (switch 1 I)"]),
}


def check_named(path):
    data, root = parse(path)
    check_self_contained(data, root)
    check(not [el for el in root.iter() if strip_ns(el.tag) == "b"], "a name's <b> is text, not an element")
    check(b"3 &lt;b&gt;&amp;" in data, "the name <b>& is escaped on the page")
    for pid in ("talk-picture", "listen-picture"):
        svg = [el for el in root.iter() if strip_ns(el.tag) == "svg" and el.get("id") == pid]
        check(len(svg) == 1, f"one svg {pid}")
        if not svg:
            continue
        rows = [text_of(t) for t in svg[0].iter() if strip_ns(t.tag) == "text" and t.get("class") == "row"]
        columns = [text_of(t) for t in svg[0].iter() if strip_ns(t.tag) == "text" and t.get("class") == "column"]
        expected = [label(p) for p in range(1, 33)]
        check(rows == expected, f"{pid}: the rows' labels {rows}")
        check(columns == expected, f"{pid}: the columns' labels {columns}")
    titles = [text_of(t) for t in root.iter() if strip_ns(t.tag) == "title"]
    check("Panel 3 <b>& keys destination 7 Studio A: switch 4 (group control of group 2, through member switch 7), "
          "switch 7 (plain)" in titles, "the hover text of talk (3, 7) names both panels")
    for p in range(1, 33):
        panel = by_id(root, f"panel-{p}")
        if panel is None:
            continue
        head = [el for el in panel.iter() if el.get("class") == "head"]
        names = [text_of(el) for el in panel.iter() if el.get("class") == "name"]
        check(names == ([NAMES[p]] if p in NAMES else []), f"panel {p}: its heading's name {names}")
        check(len(head) == 1 and text_of(head[0]).endswith(f"{p:2d}" + (" " + NAMES[p] if p in NAMES else "")),
              f"panel {p}: heading {[text_of(h) for h in head]}")
    table = [el for el in root.iter() if strip_ns(el.tag) == "table" and el.get("class") == "who"]
    check(len(table) == 1, "one table of who keys and hears whom")
    for p in range(1, 33):
        row = by_id(root, f"who-{p}")
        if row is None:
            continue
        cells = [c for c in row if strip_ns(c.tag) in ("th", "td")]
        check(len(cells) == 3 and text_of(cells[0]) == label(p), f"who {p}: the row's panel {[text_of(c) for c in cells]}")
        if len(cells) != 3 or p not in WHO:
            continue
        for cell, want in zip(cells[1:], WHO[p]):
            got = [text_of(li) for li in cell.iter() if strip_ns(li.tag) == "li"]
            for entry in want:
                check(entry in got, f"who {p}: {entry!r} in {got}")
    groups = by_id(root, "group-2")
    check(groups is not None and "3 <b>&: 4" in text_of(groups), "the group's control is named")


def check_printed(path):
    with open(path, encoding="utf-8") as f:
        pages = f.read().split("\f")
    first = [i for i, page in enumerate(pages) if page.startswith("Who keys and hears whom")]
    check(len(first) == 1, "the printed table starts a page of its own")
    if not first:
        return
    end = next((i for i in range(first[0], len(pages)) if pages[i].startswith("Control panels")), len(pages))
    check(end > first[0], "the control panels follow the table on a page of their own")
    printed = " ".join(" ".join(pages[first[0]:end]).split())
    for p in range(1, 33):
        check(f" {label(p)} " in printed, f"the printed table has a row of panel {label(p)}")
    for p, (keys, hears) in WHO.items():
        for entry in keys + hears:
            check(entry in printed, f"the printed table has {entry!r} for panel {p}")


# ---- The screenshot


def colour(hex_colour):
    return tuple(int(hex_colour[i:i + 2], 16) for i in (1, 3, 5))


# The colours that the page's style gives the pictures.
COLOURS = {"k-plain": "#1f5fa8", "k-inverted": "#e69f00", "k-answer": "#2e9e5b", "k-mixed": "#5a5a5a",
           "k-g2": "#8e5bd6", None: "#f3f5f9"}
GAPS = {"talk": "#9aa7bd", "listen": "#a7b39a"}


def check_shot(path, which, width, height):
    from PIL import Image

    image = Image.open(path).convert("RGB")
    check(image.size == (width, height), f"screenshot size {image.size}, expected {(width, height)}")
    pixels = image.load()
    w, h = image.size
    for pid, expected in (("talk", TALK[which]), ("listen", LISTEN[which])):
        # The picture's grid is where its gap colour is; its 32 cells a row share the width evenly.
        gap = colour(GAPS[pid])
        xs, ys = [], []
        for y in range(0, h):
            for x in range(0, w, 2):
                if pixels[x, y] == gap:
                    xs.append(x)
                    ys.append(y)
        if not xs:
            check(False, f"{pid}: the picture is not on the screenshot")
            continue
        left, top, right, bottom = min(xs), min(ys), max(xs) + 1, max(ys) + 1
        check(abs((right - left) - (bottom - top)) <= 2, f"{pid}: the grid is square ({left},{top})-({right},{bottom})")
        pitch = (bottom - top) / 32
        for (panel, column), want in expected.items():
            # A point near the cell's top left corner, clear of its mark.
            x = int(left + (column - 1) * pitch + pitch * 0.25)
            y = int(top + (panel - 1) * pitch + pitch * 0.25)
            got = pixels[x, y]
            key = want[0] if want else None
            check(got == colour(COLOURS[key]), f"{pid} cell {(panel, column)} at ({x},{y}): {got}, expected "
                  f"{COLOURS[key]} ({key or 'empty'})")


def main():
    command, path, *rest = sys.argv[1:]
    if command == "fixture":
        card, slot, groups = fixture_map()
        with open(path, "wb") as f:
            f.write(map_bytes(card, slot, groups))
    elif command == "default":
        with open(path, "wb") as f:
            f.write(map_bytes(*default_map()))
    elif command == "page":
        check_page(path, rest[0])
    elif command == "names":
        with open(path, "w", encoding="utf-8") as f:
            f.write("# the fixture's panels\n" + "".join(f"{p} {n}\n" for p, n in NAMES.items()))
    elif command == "named":
        check_named(path)
    elif command == "printed":
        check_printed(path)
    elif command == "shot":
        check_shot(path, rest[0], int(rest[1]), int(rest[2]))
    else:
        sys.exit(f"report_check.py: unknown command {command}")
    done()


if __name__ == "__main__":
    main()
