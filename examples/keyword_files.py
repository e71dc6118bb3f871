"""Keyword files: read a keyword file as blocks, read its cards as NumPy columns
with the built-in layouts and with a layout of your own, replace one block
without touching any other byte, and write a new deck from NumPy columns."""

import pathlib
import tempfile

import numpy as np

import tarvex

DECK = (
    "*KEYWORD\n"
    "*NODE\n"
    "       1             0.0             0.0             0.0\n"
    "       2            10.0             0.0             0.0\n"
    "       3            10.0            10.0             0.0\n"
    "*PART\n"
    "$# title\n"
    "bracket\n"
    "$#     pid     secid       mid\n"
    "         1         1         1\n"
    "*SECTION_SHELL\n"
    "$#   secid    elform      shrf       nip\n"
    "         1\n"
    "       1.5       1.5       1.5       1.5\n"
    "*MAT_ELASTIC\n"
    "         1   7.85e-9   210000.       0.3\n"
    "*END\n"
)

with tempfile.TemporaryDirectory() as tmp:
    root = pathlib.Path(tmp)
    (root / "bracket.k").write_text(DECK)

    kf = tarvex.parse_keyword_file(root / "bracket.k")
    print(kf, kf.block_names())

    # Built-in layouts: one row per record, field names as in the manual.
    part = kf.parse_builtin("PART")
    print("part", part["heading"][0], "pid", part["pid"], "secid", part["secid"], "mid", part["mid"])
    shell = kf.parse_builtin("SECTION_SHELL", defaults=True)  # blank ELFORM, NIP read as the manual's defaults
    print("ELFORM", shell["ELFORM"], "NIP", shell["NIP"], "T1", shell["T1"])
    print("E", kf.parse_builtin("MAT_ELASTIC")["E"])

    # A layout of your own: cards of (name, type, width, count), repeated over the block.
    nodes = kf.parse_schema("NODE", [[("nid", "int", 8, 1), ("xyz", "float", 16, 3)]], repeat=True)
    print("node ids", nodes["nid"], "centroid", nodes["xyz"].mean(axis=0))

    # Replace the *SECTION_SHELL block; every other byte stays as it was.
    kf.set_keyword(kf.block_names().index("SECTION_SHELL"), "SECTION_SHELL",
                   [["1", "16", "0.833", "5"], ["2.0", "2.0", "2.0", "2.0"]])
    before, after = DECK.encode(), kf.to_bytes()
    head, tail = before[:before.index(b"*SECTION")], before[before.index(b"*MAT"):]
    print(kf, "| other bytes kept:", after.startswith(head) and after.endswith(tail))
    print(after[len(head):len(after) - len(tail)].decode(), end="")
    kf.write(root / "bracket_thick.k")
    print("re-read T1:", tarvex.parse_keyword_file(root / "bracket_thick.k").parse_builtin("SECTION_SHELL")["T1"])

    # A new single-keyword deck from NumPy columns: the nodes moved up by 5.
    moved = {"nid": nodes["nid"] + 1000, "x": nodes["xyz"][:, 0], "y": nodes["xyz"][:, 1],
             "z": nodes["xyz"][:, 2] + 5.0}
    tarvex.write_keyword(root / "moved.k", "NODE", moved)
    print((root / "moved.k").read_text(), end="")
    back = tarvex.parse_keyword_file(root / "moved.k").parse_builtin("NODE")
    print("round trip equal:", bool(np.array_equal(back["nid"], moved["nid"]) and np.allclose(back["z"], 5.0)))
