"""One component placed many times, and long include chains.

Three cases of the include walk that real models reach:

1. A seat or barrier file (default about 20 MB) included 50 times through
   *INCLUDE_TRANSFORM with different offsets: parse_deck, a NODE table over the
   whole model, and the number of mappings of the component while the deck is
   open (one per path, however often it is placed).
2. A plain chain of 20,000 include files: parse_include_tree, parse_deck and
   Workspace.parse_decks.
3. An include graph that doubles at every level (each file includes the next
   twice): the walk stops at the instance limit with an error instead of
   growing without bound.

    python benchmarks/shared_include.py [--mb 20] [--places 50] [--chain 20000] [--dir DIR]
"""

import argparse
import os
import pathlib
import shutil
import tempfile
import time

import tarvex

from include_tree import best_of

NODE = "{:8d}{:16.4f}{:16.4f}{:16.4f}       0       0\n"


def make_placed(root: pathlib.Path, mb: int, places: int) -> pathlib.Path:
    n = max(1, mb * 1024 * 1024 // 72)
    rows = "".join(NODE.format(i + 1, 0.1 * i, 0.2 * i, 0.3 * i) for i in range(n))
    (root / "seat.k").write_text("*KEYWORD\n*NODE\n" + rows + "*END\n")
    main = ["*KEYWORD\n"]
    for p in range(places):
        o = (p + 1) * 10_000_000
        main.append(f"*INCLUDE_TRANSFORM\nseat.k\n{o},{o},{o},{o},{o},{o},{o}\n{o}\n\n0\n")
    main.append("*END\n")
    (root / "placed.k").write_text("".join(main))
    return root / "placed.k"


def make_chain(root: pathlib.Path, n: int) -> pathlib.Path:
    d = root / "chain"
    d.mkdir(exist_ok=True)
    for i in range(n):
        (d / f"c{i}.k").write_text(f"*KEYWORD\n*INCLUDE\nc{i + 1}.k\n*END\n")
    (d / f"c{n}.k").write_text("*KEYWORD\n*END\n")
    return d / "c0.k"


def make_doubling(root: pathlib.Path, levels: int) -> pathlib.Path:
    d = root / "doubling"
    d.mkdir(exist_ok=True)
    for i in range(levels):
        body = "".join(f"*INCLUDE_TRANSFORM\nf{i + 1}.k\n{o},{o},{o},{o},{o},{o},{o}\n{o}\n\n0\n" for o in (0, 2**i))
        (d / f"f{i}.k").write_text("*KEYWORD\n" + body + "*END\n")
    (d / f"f{levels}.k").write_text("*KEYWORD\n*END\n")
    return d / "f0.k"


def mappings_of(path: pathlib.Path) -> int:
    target = str(path.resolve())
    with open("/proc/self/maps") as f:
        return sum(1 for line in f if line.rstrip().endswith(target))


def timed(fn):
    t = time.perf_counter()
    try:
        r = fn()
    except Exception as e:  # the doubling graph ends in an error
        r = e
    return time.perf_counter() - t, r


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mb", type=int, default=20)
    ap.add_argument("--places", type=int, default=50)
    ap.add_argument("--chain", type=int, default=20_000)
    ap.add_argument("--levels", type=int, default=20)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--dir", default=None)
    a = ap.parse_args()
    root = pathlib.Path(a.dir or tempfile.mkdtemp(prefix="tarvex_shared_"))
    root.mkdir(parents=True, exist_ok=True)
    try:
        placed = root / "placed.k"
        if not placed.exists():
            make_placed(root, a.mb, a.places)
        t_parse = best_of(a.repeat, lambda: tarvex.parse_deck(str(placed)))
        deck = tarvex.parse_deck(str(placed))
        t_table = best_of(a.repeat, lambda: deck.table("NODE"))
        rows = len(deck.table("NODE")["nid"])
        print(f"component {os.path.getsize(root / 'seat.k') / 1e6:.0f} MB placed {a.places} times, {rows} nodes")
        print(f"  parse_deck               {t_parse:8.3f} s")
        print(f"  table('NODE')            {t_table:8.3f} s")
        print(f"  mappings of the component while open: {mappings_of(root / 'seat.k')}")
        del deck

        first = root / "chain" / "c0.k"
        if not first.exists():
            first = make_chain(root, a.chain)
        print(f"chain of {a.chain} includes")
        print(f"  parse_include_tree       {best_of(1, lambda: tarvex.parse_include_tree(str(first))):8.3f} s")
        print(f"  parse_deck               {best_of(1, lambda: tarvex.parse_deck(str(first))):8.3f} s")
        print(f"  Workspace.parse_decks    {best_of(1, lambda: tarvex.Workspace().parse_decks([str(first)])):8.3f} s")

        top = root / "doubling" / "f0.k"
        if not top.exists():
            top = make_doubling(root, a.levels)
        t, r = timed(lambda: tarvex.parse_deck(str(top)))
        print(f"doubling graph of {a.levels} levels (2^{a.levels} instances)")
        print(f"  parse_deck               {t:8.3f} s  -> {type(r).__name__}: {str(r)[:90]}")
    finally:
        if not a.dir:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
