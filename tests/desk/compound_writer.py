# Writes a compound file (version 3, 512-byte sectors) holding the given streams in its root storage,
# laid out as the common writers lay it out: streams below 4,096 bytes in 64-byte pieces of the root's
# own stream, the others in sectors of their own.  Used by the test makers to wrap encryption headers
# and packages, real or hostile, as an encrypted .xlsx wraps them.
import struct

SECTOR = 512
MINI = 64
CUTOFF = 4096
FREE, END, FAT_SECTOR, NO_STREAM = 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD, 0xFFFFFFFF


def _sectors(size, unit):
    return (size + unit - 1) // unit


def _entry(name, kind, start, size, left=NO_STREAM, right=NO_STREAM, child=NO_STREAM, red=False):
    units = name.encode("utf-16-le") + b"\0\0"
    return (units.ljust(64, b"\0") + struct.pack("<HBB", len(units), kind, 0 if red else 1) +
            struct.pack("<III", left, right, child) + bytes(16) + bytes(4) + bytes(16) +
            struct.pack("<IQ", start, size))


def _tree(names):
    """Left, right sibling and colour of each name in a balanced red-black tree, and its root, as the
    format orders names: by length, then by their upper-case letters."""
    order = sorted(range(len(names)), key=lambda i: (len(names[i]), names[i].upper()))
    links = {}
    depth_of = {}

    def build(lo, hi, depth):
        if lo >= hi:
            return NO_STREAM
        mid = (lo + hi) // 2
        node = order[mid]
        depth_of[node] = depth
        links[node] = (build(lo, mid, depth + 1), build(mid + 1, hi, depth + 1))
        return node

    root = build(0, len(order), 0)
    deepest = max(depth_of.values(), default=0)
    perfect = len(names) == 2 ** (deepest + 1) - 1
    red = {i: (depth_of[i] == deepest and not perfect) for i in depth_of}
    return root, links, red


def compound(streams):
    """The bytes of a compound file whose root holds streams, a list of (name, bytes)."""
    small = [(n, d) for n, d in streams if len(d) < CUTOFF]
    large = [(n, d) for n, d in streams if len(d) >= CUTOFF]
    mini_stream = b""
    mini_fat = []
    starts = {}
    for name, data in small:
        count = _sectors(len(data), MINI)
        first = len(mini_fat)
        starts[name] = first if count else END
        mini_fat += [first + i + 1 for i in range(count - 1)] + ([END] if count else [])
        mini_stream += data.ljust(count * MINI, b"\0")
    dir_sectors = _sectors((len(streams) + 1) * 128, SECTOR)
    mini_fat_sectors = _sectors(len(mini_fat) * 4, SECTOR)
    mini_stream_sectors = _sectors(len(mini_stream), SECTOR)
    large_sectors = [_sectors(len(d), SECTOR) for _, d in large]
    rest = dir_sectors + mini_fat_sectors + mini_stream_sectors + sum(large_sectors)
    fat_sectors = 1
    while fat_sectors * (SECTOR // 4) < fat_sectors + rest:
        fat_sectors += 1
    assert fat_sectors <= 109, "too large for a header's own list of its allocation table"

    fat = [FAT_SECTOR] * fat_sectors
    runs = []

    def run(count):
        first = len(fat)
        fat.extend([first + i + 1 for i in range(count - 1)] + [END])
        runs.append(first)
        return first

    first_dir = run(dir_sectors)
    first_mini_fat = run(mini_fat_sectors) if mini_fat_sectors else END
    first_mini_stream = run(mini_stream_sectors) if mini_stream_sectors else END
    for (name, _), count in zip(large, large_sectors):
        starts[name] = run(count)
    fat += [FREE] * (fat_sectors * (SECTOR // 4) - len(fat))

    names = [n for n, _ in streams]
    root, links, red = _tree(names)

    def entry(i):  # the stream's entry follows the root's
        return i if i == NO_STREAM else i + 1

    directory = _entry("Root Entry", 5, first_mini_stream, len(mini_stream), child=entry(root))
    for i, (name, data) in enumerate(streams):
        directory += _entry(name, 2, starts[name], len(data), entry(links[i][0]), entry(links[i][1]),
                            red=red[i])
    directory = directory.ljust(dir_sectors * SECTOR, b"\0")

    difat = list(range(fat_sectors)) + [FREE] * (109 - fat_sectors)
    header = (bytes([0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1]) + bytes(16) +
              struct.pack("<HHHHH", 0x3E, 3, 0xFFFE, 9, 6) + bytes(6) +
              struct.pack("<IIIIIIIII", 0, fat_sectors, first_dir, 0, CUTOFF, first_mini_fat,
                          mini_fat_sectors, END, 0) + struct.pack("<109I", *difat))
    body = struct.pack("<%dI" % len(fat), *fat) + directory
    body += struct.pack("<%dI" % len(mini_fat), *mini_fat).ljust(mini_fat_sectors * SECTOR, b"\xFF")
    body += mini_stream.ljust(mini_stream_sectors * SECTOR, b"\0")
    for (_, data), count in zip(large, large_sectors):
        body += data.ljust(count * SECTOR, b"\0")
    return header + body
