"""Writes the map files that the end-to-end scripts load, send and compare, into DIR.

  python3 maps.py DIR

A map file is 2112 bytes: the card information of the 1024 switches, their slot information, and the 64
group slots. Group slots hold members 0 to 31 or 255 (none), as the link carries them. The files:

  plain.map          switches with bytes 10, 13 and 26 among their entries, none inverted; groups with
                     members in all eight slots and out of order
  inverted.map       plain.map with every fifth switch inverted, as the editor leaves them
  other.map          a map of the same kind as plain.map, with other entries and groups
  any-bytes.map      any byte in the card information; groups with members in all eight slots and out
                     of order, other than plain.map's
  any-bytes-s7-d20.map
                     any-bytes.map with switch 1 of panel 1 (address 0) at destination 20, source 7
  counting.map       the bytes 0 to 255 eight times, then 64 zeros
  short.map          2111 zeros: one byte short of a map
"""

import sys

MEMBERS = [255] + list(range(32))


def write(path, data):
    with open(path, "wb") as f:
        f.write(bytes(data))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: maps.py DIR")
    folder = sys.argv[1]

    def map_file(name, card, slot, groups):
        write(f"{folder}/{name}", list(card) + list(slot) + list(groups))

    plain_card = [(a * 7 + 10) % 32 for a in range(1024)]
    plain_slot = [(a * 13 + 26) % 32 for a in range(1024)]
    plain_groups = [MEMBERS[(k * 5 + 3) % 33] for k in range(64)]
    map_file("plain.map", plain_card, plain_slot, plain_groups)
    map_file("inverted.map", [c | (0x20 if a % 5 == 0 else 0) for a, c in enumerate(plain_card)], plain_slot,
             plain_groups)
    map_file("other.map", [(a * 3 + 1) % 32 for a in range(1024)], [(a * 5) % 32 for a in range(1024)],
             [MEMBERS[(k * 11 + 2) % 33] for k in range(64)])

    any_card = [(a * 11 + 13) & 0xFF for a in range(1024)]
    any_slot = [(a * 3) % 32 for a in range(1024)]
    any_groups = [MEMBERS[(k * 7 + 1) % 33] for k in range(64)]
    map_file("any-bytes.map", any_card, any_slot, any_groups)
    # Destination 20 and source 7 as the screens count them: 19 and 6 in the file.
    map_file("any-bytes-s7-d20.map", [19] + any_card[1:], [6] + any_slot[1:], any_groups)

    write(f"{folder}/counting.map", list(range(256)) * 8 + [0] * 64)
    write(f"{folder}/short.map", [0] * 2111)


main()
