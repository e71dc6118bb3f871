"""Validation: check a small deck against a list of rules (dangling references,
duplicate ids, unreferenced definitions, field conditions, parameters), read the
findings of the report, and validate a batch of load cases through a Workspace."""

import pathlib
import tempfile

import tarvex
from tarvex import Cmp, Predicate, Rule, Severity


def row(*values: object) -> str:
    """One fixed-format card line of 10-column fields."""
    return "".join(f"{v:>10}" for v in values) + "\n"


with tempfile.TemporaryDirectory() as tmp:
    root = pathlib.Path(tmp)
    (root / "lib").mkdir()
    (root / "lib" / "materials.k").write_text(   # a material library: not every entry is used
        "*KEYWORD\n*MAT_ELASTIC\n" + row(1, "7.85e-9", "210000.", 0.3)
        + "*MAT_ELASTIC\n" + row(2, "2.7e-9", "70000.", 0.33) + "*END\n")
    (root / "body.k").write_text(
        "*KEYWORD\n"
        "*PART\nsill\n" + row(1, 1, 1) + "*PART\nroof\n" + row(2, 2, 9)   # material 9 does not exist
        + "*PART\ndoor\n" + row(2, 1, 1)                                     # part id 2 again
        + "*SECTION_SHELL\n" + row(1, 2, "", 5) + row(1.0)                  # 5 points, not ELFORM 16
        + "*SECTION_SHELL\n" + row(2, 16, "", 5) + row(1.5)
        + "*SECTION_SHELL\n" + row(3, 1, "", 2) + row(1.5) + "*END\n")     # unused, and ELFORM 1
    for case, end in (("front", "0.12"), ("side", "&t_side")):              # t_side is never defined
        (root / f"{case}.k").write_text(
            "*KEYWORD\n*INCLUDE\nlib/materials.k\n*INCLUDE\nbody.k\n"
            "*CONTROL_TERMINATION\n" + row(end) + "*END\n")

    rules = [
        Rule.references_resolve(),
        Rule.duplicate_ids(),
        Rule.unreferenced_entities().with_severity(Severity.Info).except_in(["lib/"]),
        Rule.field_required("SECTION_SHELL", Predicate.field("ELFORM", Cmp.Eq, 16),
                            when=Predicate.field("NIP", Cmp.Gt, 3)),
        Rule.field_forbidden_values("SECTION_SHELL", "ELFORM", [1, 6]),
        Rule.parameters_resolve(),
    ]
    deck = tarvex.parse_deck(root / "front.k")
    report = deck.validate(rules)
    print(report, "clean:", report.is_clean(), "errors:", report.count(Severity.Error),
          "infos:", report.count(Severity.Info))
    for finding in report.findings:
        where = f"{pathlib.Path(finding.file).name}:{finding.line}"
        print(f"  {finding.severity} {where} {finding.rule}: {finding.message}")
    print(repr(report.findings[0]))

    # Many decks over one cache: each distinct file is read and indexed once.
    ws = tarvex.Workspace()
    decks = ws.parse_decks([root / "front.k", root / "side.k"])
    for d, r in zip(decks, ws.validate_decks(decks, rules)):
        params = [f.message for f in r.findings if f.rule == "parameters_resolve"]
        print(pathlib.Path(d.files()[0].path).name, r, params)
    print(ws.stats())
