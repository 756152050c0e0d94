"""Checks of the fleet's report page for test_fleet_report.sh and test_fleet_report_browser.sh.

  fleet_report_check.py maps DIR           writes the maps and names of the scenario below into DIR
  fleet_report_check.py page PAGE.html UNITS.toml DIFF.txt FROM TO WHICH
                                           parses the page (html5lib, strict) and checks it against the
                                           inventory: the table's rows, and for WHICH (all: the whole
                                           scenario; clean: studio-a alone) the drifted unit's section, its
                                           differences against DIFF.txt (what kd714 diff --names says) and
                                           the framed crosspoints; every read between FROM and TO (seconds
                                           since 1970)
  fleet_report_check.py shot SHOT.png      the framed cells on a browser's screenshot of the page
  fleet_report_check.py printed PAGE.txt PAGE.png
                                           the page printed: its text (pdftotext -raw) has the table and
                                           the drifted unit from a page of its own, and the picture of a
                                           printed page (pdftoppm) the red frames

The scenario: studio-a holds its map a.map; studio-b holds b-drifted.map instead of its map b.map; mcr
does not answer; spare is in maintenance. Numbers are as the screens show them (1-based). A failed check
prints what was wrong and ends with status 1.
"""

import datetime
import os
import re
import sys
import tomllib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import report_check as rc  # noqa: E402  (the page parser and the checks every report page passes)

check = rc.check

# The names of the panels, with mark-up that must stay text.
NAMES = {1: "Producer", 3: "<i>&", 10: "Studio B"}


def addr(panel, switch):
    return rc.addr(panel, switch)


def write_maps(folder):
    def write(name, card, slot, groups):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(rc.map_bytes(card, slot, groups))

    card, slot, groups = rc.default_map()
    card[addr(2, 2)] = 0x20 | 1  # a.map: panel 2 switch 2 inverted
    write("a.map", card, slot, groups)
    card, slot, groups = rc.default_map()
    card[addr(4, 1)] = 0x40 | 0  # b.map: panel 4 switch 1 an answer switch
    write("b.map", card, slot, groups)
    # What studio-b holds instead: panel 1 switch 2 keys destination 5, panel 3 switch 7 takes source 10,
    # and group 1 has a member that no switch of the pictures shows.
    card[addr(1, 2)] = 4
    slot[addr(3, 7)] = 9
    groups[0][0] = 3
    write("b-drifted.map", card, slot, groups)
    with open(os.path.join(folder, "facility.names"), "w", encoding="utf-8") as f:
        f.write("".join(f"{p} {n}\n" for p, n in NAMES.items()))


# The framed cells of studio-b's pictures, (panel, column): panel 1's switch 2 left destination 2 and
# joined switch 5 at destination 5; panel 3's switch 7 left source 3 for source 10.
FRAMED = {"talk": {(1, 2), (1, 5)}, "listen": {(3, 3), (3, 10)}}
PITCH, GAP = 22, 2


def svg_by_id(root, ident):
    found = [el for el in root.iter() if rc.strip_ns(el.tag) == "svg" and el.get("id") == ident]
    check(len(found) == 1, f"one svg {ident}")
    return found[0] if found else None


def framed_cells(svg):
    """{(panel, column): hover text} of the framed cells, placed by their rectangle in the grid."""
    grid = [el for el in svg.iter() if rc.strip_ns(el.tag) == "rect" and el.get("class") == "gap"]
    check(len(grid) == 1, "a picture has one grid")
    if not grid:
        return {}
    left, top = int(grid[0].get("x")), int(grid[0].get("y"))
    cells = {}
    for g in svg.iter():
        if rc.strip_ns(g.tag) != "g" or g.get("class") != "differs":
            continue
        kids = {rc.strip_ns(k.tag): k for k in g}
        rect = [k for k in g if rc.strip_ns(k.tag) == "rect"][0]
        check("path" in kids and kids["path"].get("class") == "differs", "a framed cell has its frame")
        column = (int(rect.get("x")) - left - GAP) // PITCH + 1
        panel = (int(rect.get("y")) - top - GAP) // PITCH + 1
        cells[(panel, column)] = rc.text_of(kids["title"])
    frames = [el for el in svg.iter() if rc.strip_ns(el.tag) == "path" and el.get("class") == "differs"]
    check(len(frames) == len(cells), f"every frame is a framed cell's: {len(frames)} frames, {len(cells)} cells")
    return cells


def read_time(cell, start, end):
    times = [el for el in cell.iter() if rc.strip_ns(el.tag) == "time"]
    if len(times) != 1:
        return None
    t = datetime.datetime.strptime(times[0].get("datetime"), "%Y-%m-%dT%H:%M:%SZ")
    seconds = t.replace(tzinfo=datetime.timezone.utc).timestamp()
    return start - 1 <= seconds <= end + 1


def check_page(path, units_path, diff_path, start, end, which):
    data, root = rc.parse(path)
    rc.check_self_contained(data, root)
    with open(units_path, "rb") as f:
        inventory = tomllib.load(f)
    units = inventory["unit"]
    # Texts from outside are text: no element of theirs, and their characters escaped.
    for tag in ("b", "i", "script"):
        check(not [el for el in root.iter() if rc.strip_ns(el.tag) == tag], f"no <{tag}> element from a text")
    check(b"desk &lt;b&gt;4&lt;/b&gt; &amp; &quot;new&quot;" in data, "the comment of studio-a is escaped")

    expected = {
        "studio-a": ("holds", "holds its map", True),
        "studio-b": ("drift", "drift: ", True),
        "mcr": ("not-read", "not read: ", False),
        "spare": ("maintenance", "in maintenance", False),
    }
    if which == "clean":
        expected = {"studio-a": expected["studio-a"]}
    table = [el for el in root.iter() if rc.strip_ns(el.tag) == "table" and el.get("class") == "units"]
    check(len(table) == 1, "one table of the units")
    rows = [tr for tr in table[0].iter() if rc.strip_ns(tr.tag) == "tr"][1:] if table else []
    check([tr.get("id") for tr in rows] == [f"unit-{n}" for n in expected], f"a row a unit: {[tr.get('id') for tr in rows]}")
    for tr in rows:
        name = tr.get("id")[len("unit-"):]
        if name not in expected:
            continue
        row_class, outcome, read = expected[name]
        cells = [c for c in tr if rc.strip_ns(c.tag) in ("th", "td")]
        texts = [rc.text_of(c) for c in cells]
        check(len(cells) == 6, f"{name}: six cells {texts}")
        if len(cells) != 6:
            continue
        unit = units[name]
        check(tr.get("class") == row_class, f"{name}: row class {tr.get('class')}, expected {row_class}")
        check(texts[:4] == [name, unit["port"], unit.get("state", "up"), unit.get("comment", "")],
              f"{name}: name, port, state and comment {texts[:4]}")
        check(texts[4].startswith(outcome), f"{name}: outcome {texts[4]!r}, expected {outcome!r}...")
        if read:
            check(read_time(cells[5], start, end) is True, f"{name}: the time of its read {texts[5]!r}")
        else:
            check(texts[5] == "not read", f"{name}: not read, got {texts[5]!r}")
    if which == "all":
        mcr = rc.text_of([c for c in rows[2] if rc.strip_ns(c.tag) == "td"][3]) if len(rows) > 2 else ""
        check("no answer" in mcr and "1 s" in mcr, f"mcr: why it was not read: {mcr!r}")
        check(re.search(r"drift: \d+ switches and 1 group differ from b\.map", texts_of_row(rows, 1)),
              f"studio-b: the counts of its drift: {texts_of_row(rows, 1)!r}")

    verdict = rc.by_id(root, "verdict")
    clean = verdict is not None and "clean" in verdict.get("class", "").split()
    check(clean == (which == "clean"), f"the verdict box is {'green' if clean else 'red'}")
    sections = [el for el in root.iter() if rc.strip_ns(el.tag) == "section" and el.get("class") == "unit"]
    check([s.get("id") for s in sections] == (["drift-studio-b"] if which == "all" else []),
          f"a section for each drifted unit: {[s.get('id') for s in sections]}")
    if which != "all" or not sections:
        return rc.done()

    section = sections[0]
    with open(diff_path, encoding="utf-8") as f:
        diff = f.read().splitlines()
    lines = [rc.text_of(li) for el in section.iter() if el.get("class") == "differences"
             for li in el.iter() if rc.strip_ns(li.tag) == "li"]
    check(lines == diff and diff, f"the differences as kd714 diff tells them: {lines} against {diff}")
    for pid in ("talk", "listen"):
        svg = svg_by_id(root, f"drift-studio-b-{pid}-picture")
        if svg is None:
            continue
        cells = framed_cells(svg)
        check(set(cells) == FRAMED[pid], f"{pid}: framed {sorted(cells)}, expected {sorted(FRAMED[pid])}")
        rows_text = [rc.text_of(t) for t in svg.iter() if rc.strip_ns(t.tag) == "text" and t.get("class") == "row"]
        check(rows_text[:3] == ["1 Producer", "2", "3 <i>&"], f"{pid}: the rows named {rows_text[:3]}")
    talk = framed_cells(svg_by_id(root, "drift-studio-b-talk-picture"))
    check(talk.get((1, 2)) == "Panel 1 Producer keys destination 2: no switch. Not as in its map b.map, which "
          "has: switch 2 (plain)", f"the hover text of talk (1, 2): {talk.get((1, 2))!r}")
    listen = framed_cells(svg_by_id(root, "drift-studio-b-listen-picture"))
    check(listen.get((3, 10)) == "Panel 3 <i>& takes source 10 Studio B: switch 7 (plain). Not as in its map "
          "b.map, which has no switch here", f"the hover text of listen (3, 10): {listen.get((3, 10))!r}")
    rc.done()


def texts_of_row(rows, i):
    if len(rows) <= i:
        return ""
    return rc.text_of([c for c in rows[i] if rc.strip_ns(c.tag) == "td"][3])


# ---- The page in the browser

RED = (255, 0, 0)


def grids(pixels, w, h, gap):
    """The bounding boxes of the areas of the gap colour, top to bottom (one a picture)."""
    rows = [y for y in range(h) if any(pixels[x, y] == gap for x in range(0, w, 2))]
    boxes, start = [], None
    for i, y in enumerate(rows):
        if start is None:
            start = y
        if i + 1 == len(rows) or rows[i + 1] != y + 1:
            xs = [x for x in range(0, w, 2) for yy in (start, y) if pixels[x, yy] == gap]
            boxes.append((min(xs), start, max(xs) + 1, y + 1))
            start = None
    return boxes


def check_shot(path):
    from PIL import Image

    image = Image.open(path).convert("RGB")
    pixels = image.load()
    w, h = image.size
    for pid in ("talk", "listen"):
        found = grids(pixels, w, h, rc.colour(rc.GAPS[pid]))
        check(len(found) == 1, f"{pid}: one picture on the screenshot, found {len(found)}")
        if not found:
            continue
        left, top, right, bottom = found[0]
        check(abs((right - left) - (bottom - top)) <= 2, f"{pid}: the whole grid is on the screenshot, square "
              f"({left},{top})-({right},{bottom})")
        pitch = (bottom - top) / 32
        for panel in range(1, 33):
            for column in range(1, 33):
                # Just inside the cell's left edge, half way down: the frame where there is one.
                x = int(left + (column - 1) * pitch + pitch * 0.1) + 1
                y = int(top + (panel - 1) * pitch + pitch * 0.5)
                framed = pixels[x, y] == RED
                want = (panel, column) in FRAMED[pid]
                check(framed == want, f"{pid} cell {(panel, column)} at ({x},{y}): {pixels[x, y]}, "
                      f"{'framed' if want else 'not framed'} expected")
    rc.done()


def check_printed(text_path, png_path):
    from PIL import Image

    with open(text_path, encoding="utf-8") as f:
        pages = f.read().split("\f")
    first = " ".join(pages[0].split())
    for text in ("studio-a", "holds its map", "studio-b", "drift: 2 switches and 1 group", "mcr", "not read:"):
        check(text in first, f"the printed table has {text!r} on its first page")
    drift = [i for i, page in enumerate(pages) if page.startswith("studio-b: drift")]
    check(len(drift) == 1 and drift[0] > 0, "the drifted unit starts a page of its own")
    talk = [i for i, page in enumerate(pages) if page.startswith("Talk: who keys whom")]
    check(len(talk) == 1, "the talk picture starts a page of its own")
    image = Image.open(png_path).convert("RGB")
    pixels = image.load()
    w, h = image.size
    red = sum(1 for y in range(0, h, 2) for x in range(0, w, 2) if pixels[x, y][0] > 200 and
              pixels[x, y][1] < 60 and pixels[x, y][2] < 60)
    check(red > 20, f"the printed talk picture shows the red frames ({red} red points)")
    rc.done()


def main():
    command, path, *rest = sys.argv[1:]
    if command == "maps":
        write_maps(path)
    elif command == "page":
        check_page(path, rest[0], rest[1], float(rest[2]), float(rest[3]), rest[4])
    elif command == "shot":
        check_shot(path)
    elif command == "printed":
        check_printed(path, rest[0])
    else:
        sys.exit(f"fleet_report_check.py: unknown command {command}")
    rc.done()


if __name__ == "__main__":
    main()
