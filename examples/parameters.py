"""Parameters: a deck that keeps its thickness, section id and end time in
*PARAMETER and *PARAMETER_EXPRESSION; fields read through them and as written,
and a small design study that edits one parameter and writes a variant each."""

import pathlib
import tempfile

import tarvex


def row(*values: object) -> str:
    """One fixed-format card line of 10-column fields."""
    return "".join(f"{v:>10}" for v in values) + "\n"


with tempfile.TemporaryDirectory() as tmp:
    root = pathlib.Path(tmp)
    (root / "main.k").write_text(
        "*KEYWORD\n"
        "*PARAMETER\n"
        "R thick          1.2I ssid             7\n"   # type letter and name, then the value
        "R t_end         0.08\n"
        "*PARAMETER_EXPRESSION\n"
        "R t_edge    0.5 * thick + 0.1\n"
        "*SECTION_SHELL\n" + row("&ssid", 16) + row("&thick", "&thick", "&t_edge", "&t_edge")
        + "*CONTROL_TERMINATION\n" + row("&t_end") + "*END\n")

    deck = tarvex.parse_deck(root / "main.k")
    for p in deck.parameters():
        print(f"{p['name']:>7} ({p['type']}) = {p['value']!r:5} from {p['keyword']} {p['text']!r}")
    print("names ignore case:", deck.parameter("THICK"))

    sec = deck.section(7)  # the section whose SECID is &ssid
    assert sec is not None
    print(sec, "T1 =", sec.field("T1"), "T3 =", sec.field("T3"))
    kw = deck.keywords("SECTION_SHELL")[0]
    print("T3 as written:", kw.field("T3", resolve=False), "resolved:", kw.field("T3"))
    term = deck.keywords("CONTROL_TERMINATION")[0]
    print("ENDTIM:", term.field("ENDTIM"), "as written:", term.field("ENDTIM", resolve=False))
    print("table T1, T4:", deck.table("SECTION_SHELL")["T1"], deck.table("SECTION_SHELL")["T4"])

    report = deck.validate([tarvex.Rule.parameters_resolve()])
    print(report, "clean:", report.is_clean())

    # A design study: one variant per thickness; the expression follows it.
    main = deck.files()[0]
    for i, thick in enumerate([0.8, 1.0, 1.5]):
        how = deck.set_parameter("thick", thick)  # edits the defining card in place
        sec = deck.section(7)
        assert sec is not None
        print(f"thick = {thick} ({how}): T1 = {sec.field('T1')}, T3 = {sec.field('T3')}")
        main.write(root / f"variant{i}.k")
    print("variant2.k line 3:", (root / "variant2.k").read_text().splitlines()[2])
    for i in range(3):
        edge = tarvex.parse_deck(root / f"variant{i}.k").parameter("t_edge")
        assert edge is not None
        print(f"variant{i}.k: t_edge = {edge['value']}")
