#!/usr/bin/env python3
"""Makes the golden piece sets in tests/data/golden/ ONCE, with partexa-cli.

    tests/data/make_golden_sets.py build/cli/partexa-cli

The sets were made with this script and are kept as they are: tests join
them and compare with the SHA-256 recorded in golden/MANIFEST, so a change
in any layer that alters what the program reads shows up. Never run it to
make a failing test pass; a new kind of set gets a new folder instead
(run with --only NAME to make just that one).

MANIFEST lines, tab-separated:
    set  first-piece  password  expect  value
expect is one of: ok (value: SHA-256 of the source), damaged (value: a
fragment of the error message), not-a-set, missing, wrong-password.
"""
import hashlib
import os
import random
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
GOLDEN = os.path.join(HERE, "golden")
PASSWORD = "clave€ñ"  # outside ASCII: the key is made from code page 1252 bytes


def text_source(size, seed):
    """Text-like, compressible bytes with some noise."""
    words = [b"piece ", b"set ", b"block ", b"the ", b"of ", b"container ", b"bytes\n", b"joined ",
             b"partexa ", b"golden "]
    rng = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words)
        if rng.random() < 0.02:
            out += bytes(rng.randrange(256) for _ in range(8))
    return bytes(out[:size])


def split(cli, work, name, content, block, level, password=None):
    src = os.path.join(work, name)
    with open(src, "wb") as f:
        f.write(content)
    args = [cli, "split", src, "--block-bytes", str(block), "--quiet"]
    if level != "raw":
        args += ["--level", level]
    if password is not None:
        pw = os.path.join(work, "password")
        with open(pw, "w", encoding="utf-8") as f:
            f.write(password + "\n")
        args += ["--password-file", pw]
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
    os.unlink(src)
    return hashlib.sha256(content).hexdigest()


def pieces(folder):
    return sorted(p for p in os.listdir(folder) if ".D" in p)


def patch(path, offset, data):
    with open(path, "r+b") as f:
        f.seek(offset)
        f.write(data)


SETS = []  # (set name, maker); a maker fills its folder and gives (first piece, password, expect, value)


def golden(name):
    def register(maker):
        SETS.append((name, maker))
        return maker
    return register


TEXT = text_source(150_000, 14)
SMALL = text_source(3_000, 15)


def plain_set(level, password=None):
    def make(cli, folder):
        sha = split(cli, folder, "text.txt", TEXT, 4096, level, password)
        return "text.txt.D01", password or "-", "ok", sha
    return make


golden("raw")(lambda cli, folder: ("small.txt.D01", "-", "ok", split(cli, folder, "small.txt", SMALL, 1000, "raw")))
golden("none")(lambda cli, folder: ("small.txt.D01", "-", "ok", split(cli, folder, "small.txt", SMALL, 1000, "none")))
golden("zlib-normal")(plain_set("zlib-normal"))
golden("bzip2-normal")(plain_set("bzip2-normal"))
golden("ppm-fast")(plain_set("ppm-fast"))
golden("ppm-normal")(plain_set("ppm-normal"))
golden("ppm-max")(plain_set("ppm-max"))
golden("ppm-normal-password")(plain_set("ppm-normal", PASSWORD))
golden("zstd-fast")(plain_set("zstd-fast"))
golden("zstd-normal")(plain_set("zstd-normal"))
golden("zstd-max")(plain_set("zstd-max"))
golden("zstd-normal-password")(plain_set("zstd-normal", PASSWORD))


@golden("damaged-payload")
def _(cli, folder):
    split(cli, folder, "text.txt", TEXT, 4096, "zlib-normal")
    patch(os.path.join(folder, "text.txt.D02"), 2000, b"\xff\x00\xff\x00")
    return "text.txt.D01", "-", "damaged", "block 1 of 1 (in text.txt.D01 to text.txt.D"


@golden("damaged-container-header")
def _(cli, folder):
    split(cli, folder, "text.txt", TEXT, 4096, "bzip2-normal")
    patch(os.path.join(folder, "text.txt.D01"), 17 + 4, b"\x00\x00\x00\x00")  # block size 0
    return "text.txt.D01", "-", "damaged", "the container's header is damaged"


@golden("damaged-last-piece-lost")
def _(cli, folder):
    # The last piece gone and the header made to agree: the chain of blocks
    # runs past the end of the data.
    split(cli, folder, "text.txt", TEXT, 4096, "ppm-fast")
    names = pieces(folder)
    last = os.path.join(folder, names[-1])
    lost = os.path.getsize(last)
    os.unlink(last)
    first = os.path.join(folder, "text.txt.D01")
    with open(first, "r+b") as f:
        head = bytearray(f.read(17))
        count = int.from_bytes(head[3:7], "little") - 1
        cut = int.from_bytes(head[11:15], "little") - lost
        head[3:7] = count.to_bytes(4, "little")
        head[11:15] = cut.to_bytes(4, "little")
        f.seek(0)
        f.write(head)
    return "text.txt.D01", "-", "damaged", "is cut short"


@golden("damaged-truncated-piece")
def _(cli, folder):
    split(cli, folder, "small.txt", SMALL, 1000, "raw")
    last = os.path.join(folder, pieces(folder)[-1])
    os.truncate(last, os.path.getsize(last) - 10)
    return "small.txt.D01", "-", "damaged", "the set is incomplete"


@golden("damaged-missing-piece")
def _(cli, folder):
    split(cli, folder, "small.txt", SMALL, 1000, "raw")
    os.unlink(os.path.join(folder, "small.txt.D02"))
    return "small.txt.D01", "-", "missing", "-"


@golden("damaged-signature")
def _(cli, folder):
    split(cli, folder, "small.txt", SMALL, 1000, "raw")
    patch(os.path.join(folder, "small.txt.D01"), 0, b"\x07")
    return "small.txt.D01", "-", "not-a-set", "-"


@golden("zstd-damaged-payload")
def _(cli, folder):
    split(cli, folder, "text.txt", TEXT, 4096, "zstd-max")
    patch(os.path.join(folder, "text.txt.D03"), 2000, b"\xff\x00\xff\x00")
    return "text.txt.D01", "-", "damaged", "block 1 of 1 (in text.txt.D01 to text.txt.D"


@golden("wrong-password")
def _(cli, folder):
    split(cli, folder, "text.txt", TEXT, 4096, "zlib-normal", PASSWORD)
    return "text.txt.D01", "clave€n", "wrong-password", "-"


def main():
    args = sys.argv[1:]
    only = None
    if len(args) >= 2 and args[-2] == "--only":
        only = args[-1]
        args = args[:-2]
    if len(args) != 1:
        sys.exit(__doc__)
    cli = os.path.abspath(args[0])
    manifest = os.path.join(GOLDEN, "MANIFEST")
    lines = {}
    if os.path.exists(manifest):
        for line in open(manifest, encoding="utf-8"):
            if line.strip() and not line.startswith("#"):
                lines[line.split("\t")[0]] = line.rstrip("\n")
    for name, maker in SETS:
        if only is not None and name != only:
            continue
        folder = os.path.join(GOLDEN, name)
        if os.path.exists(folder) and only is None:
            sys.exit(f"{folder} exists: golden sets are made once (use --only NAME for a new one)")
        shutil.rmtree(folder, ignore_errors=True)
        with tempfile.TemporaryDirectory() as work:
            first, password, expect, value = maker(cli, work)
            os.makedirs(folder)
            for p in os.listdir(work):
                if p != "password":
                    shutil.move(os.path.join(work, p), os.path.join(folder, p))
        lines[name] = "\t".join([name, first, password, expect, value])
    with open(manifest, "w", encoding="utf-8") as f:
        f.write("# set\tfirst piece\tpassword\texpect\tvalue (see make_golden_sets.py)\n")
        for name, _ in SETS:
            if name in lines:
                f.write(lines[name] + "\n")


if __name__ == "__main__":
    main()
