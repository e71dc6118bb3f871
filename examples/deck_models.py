"""Deck models: a root file that places one seat twice, the second time through
*INCLUDE_TRANSFORM with moved ids; parts followed to their materials and
sections, fields read with the manual's defaults, one field edited and the
edited file written, and several load cases parsed through one Workspace."""

import pathlib
import tempfile

import tarvex


def row(*values: object) -> str:
    """One fixed-format card line of 10-column fields."""
    return "".join(f"{v:>10}" for v in values) + "\n"


with tempfile.TemporaryDirectory() as tmp:
    root = pathlib.Path(tmp)
    (root / "seat.k").write_text(
        "*KEYWORD\n*PART\nseat frame\n" + row(1, 1, 1)
        + "*SECTION_SHELL\n" + row(1, "", "", 3) + row(1.5, 1.5, 1.5, 1.5)   # ELFORM and SHRF blank
        + "*MAT_ELASTIC\n" + row(1, "7.85e-9", "210000.", 0.3) + "*END\n")
    (root / "main.k").write_text(
        "*KEYWORD\n"
        "*INCLUDE\nseat.k\n"
        "$ the passenger seat: part and material ids + 100 (IDPOFF, IDMOFF), sections + 100 (IDROFF)\n"
        "*INCLUDE_TRANSFORM\nseat.k\n" + row(0, 0, 100, 100, 0, 0, 0) + row(100) + row("", "", "") + row(0)
        + "*END\n")

    deck = tarvex.parse_deck(root / "main.k")
    print(deck, deck.files(), deck.definition_counts())
    for part in deck.parts():
        mat, sec = part.material(), part.section()
        assert mat is not None and sec is not None
        print(f"{part} '{part.field('heading')}' -> {mat} E={mat.field('E')}, {sec} T1={sec.field('T1')}")
        print(f"    {pathlib.Path(part.file).name}:{part.line}, offsets {part.offsets}")

    sec = deck.section(101)
    assert sec is not None
    print("ELFORM as written:", sec.field("ELFORM"), "with defaults:", sec.field("ELFORM", defaults=True),
          "SHRF:", sec.field("SHRF", defaults=True))
    shells = deck.table("SECTION_SHELL", defaults=True)  # one row per record in every file, ids as written
    print("table:", {name: shells[name].tolist() for name in ("SECID", "ELFORM", "NIP", "T1")})

    # An aluminium passenger seat: edit the material of the transformed instance only.
    alu = deck.material(101)
    assert alu is not None
    print("set E:", alu.set_field("E", 70000.0), alu.set_field("RO", 2.7e-9))
    for f in deck.files():
        print(f"  {f} index {f.index} dirty {f.dirty}")
    edited = deck.files()[2]
    edited.write(root / "seat_alu.k")
    print("seat_alu.k:", (root / "seat_alu.k").read_text().splitlines()[-2])

    # Load cases that share the seat: each distinct file is read once.
    for case in ("front", "side", "rear"):
        (root / case).mkdir()
        (root / case / "main.k").write_text(f"*KEYWORD\n*TITLE\n{case} impact\n*INCLUDE\n../seat.k\n*END\n")
    ws = tarvex.Workspace()
    decks = ws.parse_decks([root / case / "main.k" for case in ("front", "side", "rear")])
    print(ws, [d.parts() for d in decks])
    print(ws.stats())
