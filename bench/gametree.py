"""Trees of files that look like a game's, for the benchmarks: random
incompressible blobs (textures, sounds, models), XML documents, CSV tables
and small scripts and settings, from a few bytes to tens of MB, spread over
nested folders. Everything is made from seeds, so a tree is the same at every
run.

A benchmark describes a tree as a list of FileSpec and writes it with
write_tree; an old tree and a new tree of the same game come from one
description (revision_pair): the revision is made of the files that the new
tree adds or changes.

Run as a program it writes one new tree:
    python3 bench/gametree.py DIR --size MB [--seed N]
"""

import argparse
import math
import os
import random
import sys

BLOB_EXTENSIONS = (".dds", ".ogg", ".tga", ".xac", ".bin", ".fsb")
TEXT_EXTENSIONS = {"xml": (".xml",), "csv": (".csv", ".tsv"), "script": (".lua", ".ini", ".txt")}
TOP_FOLDERS = ("data", "gfx", "sound", "ui", "script", "maps", "effect")
SUB_FOLDERS = ("char", "npc", "item", "skill", "monster", "quest", "field", "dungeon", "common", "bgm", "fx",
               "icons", "font", "shader", "anim", "terrain")


class FileSpec:
    """One file: its path relative to the tree, its kind (blob, xml, csv or
    script), its size in bytes and the seed of its content."""

    __slots__ = ("path", "kind", "size", "seed")

    def __init__(self, path, kind, size, seed):
        self.path, self.kind, self.size, self.seed = path, kind, size, seed

    def changed(self, seed, size=None):
        """The same file with other content (and another size, if given)."""
        return FileSpec(self.path, self.kind, self.size if size is None else size, seed)


_pools = {}


def _pool(kind):
    """Lines that text files of a kind are drawn from: a thousand or two of
    them with their own numbers and names, so that the text compresses about
    as well as a game's tables do (three to six times)."""
    if kind in _pools:
        return _pools[kind]
    rng = random.Random("pool-" + kind)
    r = rng.randrange
    words = ["sword", "shield", "potion", "scroll", "armor", "boots", "gloves", "ring", "staff", "bow", "arrow",
             "herb", "ore", "gem", "cloth", "leather", "wolf", "goblin", "dragon", "spirit", "forest", "castle"]
    w = lambda: rng.choice(words)
    if kind == "xml":
        lines = ['\t<Class ClassID="%d" ClassName="%s_%s_%05d" Name="%s %s" Level="%d" Price="%d" Weight="%d" '
                 'Icon="icon_%s_%04d" Tooltip="%s of the %s"/>\n'
                 % (r(1, 999999), w(), w(), r(100000), w().title(), w(), r(1, 400), r(0, 9999999), r(1, 5000), w(),
                    r(10000), w(), w()) for _ in range(1024)]
    elif kind == "csv":
        lines = ["%d,%s_%05d,%s %s,%d,%d,%d,%d,%.3f,icon_%04d\n"
                 % (r(1, 999999), w(), r(100000), w().title(), w(), r(1, 400), r(0, 99999), r(0, 9999), r(0, 9999),
                    rng.random() * 100, r(10000)) for _ in range(1024)]
    else:
        lines = ["%s_%s_%d = %d\n" % (w(), w(), r(1000), r(0, 1 << 20)) for _ in range(2048)]
    _pools[kind] = lines
    return lines


_HEADERS = {
    "xml": '<?xml version="1.0" encoding="UTF-8"?>\n<idspace id="ClassList">\n',
    "csv": "ClassID,ClassName,Name,Level,HP,ATK,DEF,Rate,Icon\n",
    "script": "-- generated settings\n",
}


def content(spec):
    """The bytes of a file."""
    rng = random.Random(spec.seed)
    if spec.kind == "blob":
        return rng.randbytes(spec.size)
    pool = _pool(spec.kind)
    head = _HEADERS[spec.kind].encode()
    if spec.size <= len(head):
        return head[:spec.size]
    # Lines average about 150 bytes (xml) or 60 (csv, script): draw enough.
    count = spec.size // 40 + 1
    body = "".join(rng.choices(pool, k=count)).encode()
    while len(head) + len(body) < spec.size:
        body += "".join(rng.choices(pool, k=count)).encode()
    return (head + body)[:spec.size]


def write_tree(root, specs):
    """Writes every file of specs below root; returns the bytes written."""
    total = 0
    made = set()
    for spec in specs:
        path = os.path.join(root, spec.path)
        folder = os.path.dirname(path)
        if folder not in made:
            os.makedirs(folder, exist_ok=True)
            made.add(folder)
        data = content(spec)
        with open(path, "wb") as f:
            f.write(data)
        total += len(data)
    return total


def _log_uniform(rng, low, high):
    return int(math.exp(rng.uniform(math.log(low), math.log(high))))


def game_folders(rng, count):
    """count nested folder names (one to three levels), game-like."""
    folders = set()
    while len(folders) < count:
        parts = [rng.choice(TOP_FOLDERS)]
        for _ in range(rng.randrange(0, 3)):
            parts.append(rng.choice(SUB_FOLDERS) + ("" if rng.random() < 0.5 else "%02d" % rng.randrange(100)))
        folders.add("/".join(parts))
    return sorted(folders)


def _name(rng, kind, index, tag):
    ext = rng.choice(BLOB_EXTENSIONS if kind == "blob" else TEXT_EXTENSIONS[kind])
    return "%s_%s%05d%s" % (rng.choice(SUB_FOLDERS), tag, index, ext)


def game_files(size, seed, tag=""):
    """Files of a game adding up to about size bytes: three quarters in
    incompressible blobs of 1 KB to 40 MB, a tenth in XML documents of 200
    bytes to 2 MB, the rest in CSV tables of 100 bytes to 4 MB, and a few
    hundred scripts and settings of 3 bytes to 1 KB, spread over nested
    folders (about one folder for every 20 files). Sizes are log-uniform, as
    a game has many small files and most of its bytes in a few large ones.
    File names carry tag, so that trees of other tags do not collide."""
    rng = random.Random(seed)
    budgets = (("blob", 0.75, 1024, 40 << 20), ("xml", 0.10, 200, 2 << 20), ("csv", 0.15, 100, 4 << 20))
    picked = []
    for kind, share, low, high in budgets:
        left = int(size * share)
        while left > 0:
            n = min(_log_uniform(rng, low, high), left) if left > low else left
            picked.append((kind, n))
            left -= n
    for _ in range(max(8, int(200 * size / (1 << 30)))):
        picked.append(("script", _log_uniform(rng, 3, 1024)))
    rng.shuffle(picked)
    folders = game_folders(rng, max(4, len(picked) // 20))
    return [FileSpec(rng.choice(folders) + "/" + _name(rng, kind, i, tag), kind, n, rng.getrandbits(63))
            for i, (kind, n) in enumerate(picked)]


def small_files(count, folders, low, high, seed, prefix="", kinds=("blob", "blob", "xml", "csv"), tag=""):
    """count files of low to high bytes (uniform) over folders folders (two
    levels below prefix), taking their kinds from kinds in turn (by default
    half blobs, a quarter XML, a quarter CSV). With folders 1, every file is
    in the one folder that prefix names."""
    rng = random.Random(seed)
    if folders <= 1:
        names = [prefix.rstrip("/") or "data"]
    else:
        top = max(1, int(math.sqrt(folders)))
        names = ["%sset%02d/%s%02d" % (prefix, i % top, rng.choice(SUB_FOLDERS), i) for i in range(folders)]
    specs = []
    for i in range(count):
        kind = kinds[i % len(kinds)]
        specs.append(FileSpec(names[i % len(names)] + "/" + _name(rng, kind, i, tag), kind, rng.randint(low, high),
                              rng.getrandbits(63)))
    return specs


def revision_pair(files, seed, changed=0.5, base=()):
    """(old, new) trees of one game: new is base + files; old is base + an
    earlier version of about the changed share of files (other content,
    size within 30% for large files, in the same range for small ones). The
    revision from old to new then changes that share and adds the rest."""
    rng = random.Random(seed)
    old = list(base)
    for spec in files:
        if rng.random() < changed:
            size = spec.size if spec.size < 65536 else max(1, int(spec.size * rng.uniform(0.7, 1.3)))
            old.append(spec.changed(rng.getrandbits(63), size))
    return old, list(base) + list(files)


def main():
    parser = argparse.ArgumentParser(description="Writes a game-like tree of files.")
    parser.add_argument("folder")
    parser.add_argument("--size", type=float, default=1024, help="MB of content (default 1024)")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    specs = game_files(int(args.size * (1 << 20)), args.seed)
    total = write_tree(args.folder, specs)
    print("%d files, %.1f MB" % (len(specs), total / 1048576.0))
    return 0


if __name__ == "__main__":
    sys.exit(main())
