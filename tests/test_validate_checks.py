"""The eight built-in checks over small decks laid out as pre-processors write them."""

import os

import pytest

import tarvex
from conftest import shared_data
from tarvex import Cmp, Predicate, Rule, Severity

pytestmark = pytest.mark.skipif(
    not hasattr(tarvex.Deck, "validate"), reason="Deck.validate is not wired into the Deck class in this build"
)

DASH = "\u2014"


def row(*values):
    """One fixed-format card line: every value right-aligned in 10 columns."""
    return "".join(f"{v:>10}" for v in values)


def part(pid, mid, secid=1, heading="", eosid=0, hgid=0, name="PART"):
    # The heading line stays empty when the part has no name, as pre-processors write it.
    return (
        f"*{name}\n"
        "$#                                                                         title\n"
        f"{heading}\n"
        "$#     pid     secid       mid     eosid      hgid      grav    adpopt      tmid\n"
        f"{row(pid, secid, mid, eosid, hgid, 0, 0, 0)}\n"
    )


def mat(mid, name="MAT_ELASTIC"):
    return f"*{name}\n$#     mid        ro         e        pr\n{row(mid, '7.85E-9', '210000.0', 0.3)}\n"


def section_shell(secid, elform=2, nip=5):
    return (
        "*SECTION_SHELL\n"
        "$#   secid    elform      shrf       nip     propt\n"
        f"{row(secid, elform, 1.0, nip, 1.0)}\n"
        "$#      t1        t2        t3        t4\n"
        f"{row(1.0, 1.0, 1.0, 1.0)}\n"
    )


def curve(lcid):
    return f"*DEFINE_CURVE\n$#    lcid      sidr       sfa       sfo\n{row(lcid, 0, 1.0, 1.0)}\n{row(0.0, 0.0)}\n{row(1.0, 1.0)}\n"


def keyword(*blocks):
    return "*KEYWORD\n" + "".join(blocks) + "*END\n"


@pytest.fixture
def deck(write):
    """deck(text, **other_files) -> Deck: writes main.k (and the other files) and parses it."""

    def _deck(text, **files):
        for name, body in files.items():
            write(name.replace("__", "/"), body.encode() if isinstance(body, str) else body)
        root = write("main.k", text.encode() if isinstance(text, str) else text)
        return tarvex.parse_deck(str(root))

    return _deck


def located(findings):
    return [(os.path.basename(f.file), f.line, f.keyword, f.message) for f in findings]


def run(d, *rules):
    return d.validate(list(rules)).findings


# ---- references_resolve ----------------------------------------------------


def test_reference_on_a_first_card_is_reported_at_the_keyword_line(deck):
    d = deck(keyword(curve(3), "*LOAD_RIGID_BODY\n$#     pid       dof      lcid\n", row(0, 1, 9) + "\n"))
    (f,) = run(d, Rule.references_resolve())
    assert (f.rule, f.severity, f.keyword, f.line) == ("references_resolve", Severity.Error, "LOAD_RIGID_BODY", 7)
    assert f.message == f"LOAD_RIGID_BODY.LCID references Curve 9 {DASH} not defined in the deck"


@pytest.mark.parametrize("between", ["", "$# a comment line between the cards\n$\n"])
def test_part_reference_is_reported_at_keyword_line_plus_data_line_index(deck, between):
    # Keyword line 10, heading line 11, card line 12 (or later behind comment lines).
    text = "*KEYWORD\n" + mat(1) + "$\n" * 5 + "*PART\nheading\n" + between + row(5, 1, 9) + "\n*END\n"
    assert text.splitlines()[9] == "*PART"
    (f,) = run(deck(text), Rule.references_resolve())
    assert (f.line, f.keyword) == (11, "PART")
    assert f.message == f"PART.mid references Material 9 {DASH} not defined in the deck"


def test_value_is_written_as_read_before_offsets(deck):
    d = deck(keyword(mat(1), "*PART\n\n" + row(5, 1, "0009") + "\n"))
    assert [f.message for f in run(d, Rule.references_resolve())] == [
        f"PART.mid references Material 9 {DASH} not defined in the deck"
    ]


def test_offset_reference_reports_the_local_value(deck):
    # sub.k is included with material offset 100: its mid 7 means material 107, which is not defined.
    d = deck(
        keyword(mat(7), "*INCLUDE_TRANSFORM\nsub.k\n0,0,0,100,0,0,0\n0\n"),
        **{"sub.k": keyword(part(1, 7))},
    )
    assert located(run(d, Rule.references_resolve())) == [
        ("sub.k", 3, "PART", f"PART.mid references Material 7 {DASH} not defined in the deck")
    ]


def test_any_of_field_names_its_kinds_in_brackets(deck):
    # A family without a table of type values: type 0 reads as any of the field's set kinds.
    d = deck(
        keyword(
            "*SET_PART_LIST\n" + row(1) + "\n" + row(1) + "\n",
            "*ALE_FSI_PROJECTION\n$#  lagsid    alesid   lsidtyp   asidtyp\n",
            row(77, 1, 0, 0) + "\n",
        )
    )
    assert [f.message for f in run(d, Rule.references_resolve())] == [
        "ALE_FSI_PROJECTION.LAGSID references [SegmentSet, NodeSet, PartSet] 77 "
        f"{DASH} not defined in the deck"
    ]


def test_references_to_a_kind_nothing_defines_are_not_reported(deck):
    d = deck(keyword("*LOAD_RIGID_BODY\n" + row(0, 1, 9) + "\n"))
    assert run(d, Rule.references_resolve()) == []


@pytest.mark.parametrize(
    "rule, expected",
    [
        ("references_resolve", []),
        (
            "references_resolve_with_connectivity",
            [(6, "ELEMENT_SHELL", f"ELEMENT_SHELL.N4 references Node 99 {DASH} not defined in the deck")],
        ),
    ],
    ids=["without", "with"],
)
def test_connectivity_is_read_only_when_asked(deck, rule, expected):
    nodes = "*NODE\n" + "".join(f"{n:>8}{0.0:>16}{0.0:>16}{0.0:>16}\n" for n in (1, 2, 3))
    shells = "*ELEMENT_SHELL\n$#   eid     pid      n1      n2      n3      n4\n" + (
        "".join(f"{v:>8}" for v in (1, 1, 1, 2, 3, 99)) + "\n"
    )
    d = deck(keyword(nodes, shells, part(1, 1), mat(1), section_shell(1)))
    assert [(f.line, f.keyword, f.message) for f in run(d, getattr(Rule, rule)())] == expected


# ---- duplicate_ids ------------------------------------------------------------


def test_duplicate_part_in_two_files_is_reported_at_each_block(deck):
    d = deck(keyword(part(5, 1), "*INCLUDE\nsub.k\n", mat(1)), **{"sub.k": keyword("$ x\n", part(5, 1))})
    message = f"duplicate Part id 5 {DASH} defined by 2 keywords in the deck"
    assert located(run(d, Rule.duplicate_ids())) == [("main.k", 2, "PART", message), ("sub.k", 3, "PART", message)]


def test_same_file_under_two_part_offsets_does_not_collide(deck):
    d = deck(
        keyword(
            "*INCLUDE_TRANSFORM\nsub.k\n0,0,100,0,0,0,0\n0\n",
            "*INCLUDE_TRANSFORM\nsub.k\n0,0,200,0,0,0,0\n0\n",
            mat(1),
        ),
        **{"sub.k": keyword(part(5, 1))},
    )
    assert len(d.files()) == 3
    assert run(d, Rule.duplicate_ids()) == []


def test_duplicates_count_every_site_and_keep_scan_order(deck):
    d = deck(keyword(mat(4), part(5, 4), mat(4, "MAT_RIGID"), part(5, 4), mat(4)))
    found = run(d, Rule.duplicate_ids())
    assert [(f.keyword, f.message) for f in found] == [
        ("MAT_ELASTIC", f"duplicate Material id 4 {DASH} defined by 3 keywords in the deck"),
        ("MAT_RIGID", f"duplicate Material id 4 {DASH} defined by 3 keywords in the deck"),
        ("MAT_ELASTIC", f"duplicate Material id 4 {DASH} defined by 3 keywords in the deck"),
        ("PART", f"duplicate Part id 5 {DASH} defined by 2 keywords in the deck"),
        ("PART", f"duplicate Part id 5 {DASH} defined by 2 keywords in the deck"),
    ]


def test_duplicate_node_ids_are_not_reported(deck):
    nodes = "*NODE\n" + f"{7:>8}{0.0:>16}\n" * 2
    assert run(deck(keyword(nodes)), Rule.duplicate_ids()) == []


# ---- unreferenced_entities ------------------------------------------------------


def test_unreferenced_material_is_a_warning_and_parts_are_not_checked(deck):
    d = deck(keyword(part(1, 1), mat(1), mat(7), section_shell(1)))
    (f,) = run(d, Rule.unreferenced_entities())
    assert (f.rule, f.severity, f.keyword, f.line) == ("unreferenced_entities", Severity.Warning, "MAT_ELASTIC", 10)
    assert f.message == "Material 7 is defined but never referenced"


def test_unreferenced_follow_kind_order_then_file_and_block(deck):
    d = deck(keyword(curve(12), mat(9), curve(11), mat(8), section_shell(3)))
    assert [f.message for f in run(d, Rule.unreferenced_entities())] == [
        "Material 9 is defined but never referenced",
        "Material 8 is defined but never referenced",
        "Section 3 is defined but never referenced",
        "Curve 12 is defined but never referenced",
        "Curve 11 is defined but never referenced",
    ]


def test_references_from_an_offset_file_count_after_the_shift(deck):
    # sub.k's part refers to material 7 with IDMOFF 100: material 107 is referenced, 7 is not.
    d = deck(
        keyword(mat(7), mat(107), "*INCLUDE_TRANSFORM\nsub.k\n0,0,0,100,0,0,0\n0\n"),
        **{"sub.k": keyword(part(1, 7, secid=0))},
    )
    assert [f.message for f in run(d, Rule.unreferenced_entities())] == ["Material 7 is defined but never referenced"]


# ---- rigid_context --------------------------------------------------------------


@pytest.mark.parametrize(
    "material, expected",
    [
        ("MAT_RIGID", []),
        ("MAT_020", []),
        ("MAT_20", []),
        ("MAT_ELASTIC", ["LOAD_RIGID_BODY.PID references part 5, whose material *MAT_ELASTIC is not *MAT_RIGID"]),
        ("MAT_PIECEWISE_LINEAR_PLASTICITY_TITLE",
         ["LOAD_RIGID_BODY.PID references part 5, whose material *MAT_PIECEWISE_LINEAR_PLASTICITY is not *MAT_RIGID"]),
    ],
)
def test_rigid_body_load_needs_a_rigid_material(deck, material, expected):
    mat_block = mat(3, material) if not material.endswith("_TITLE") else f"*{material}\nsteel\n{row(3, 7.85e-9)}\n"
    d = deck(keyword(part(5, 3), mat_block, "*LOAD_RIGID_BODY\n$#     pid       dof\n", row(5, 1) + "\n"))
    found = run(d, Rule.rigid_context())
    assert [f.message for f in found] == expected
    assert all((f.keyword, f.line, f.rule) == ("LOAD_RIGID_BODY", d.keywords("LOAD_RIGID_BODY")[0].line,
                                               "rigid_context") for f in found)


@pytest.mark.parametrize("pid", [6, 0, "     "], ids=["undefined", "zero", "blank"])
def test_rigid_body_load_on_an_unknown_part_is_skipped(deck, pid):
    d = deck(keyword(part(5, 3), mat(3), "*LOAD_RIGID_BODY\n" + row(pid, 1) + "\n"))
    assert run(d, Rule.rigid_context()) == []


def test_constrained_rigid_bodies_checks_pidl_then_pidc(deck):
    d = deck(keyword(part(1, 1), part(2, 2), mat(1, "MAT_ELASTIC"), mat(2, "MAT_ELASTIC"),
                     "*CONSTRAINED_RIGID_BODIES\n$#    pidl      pidc\n", row(2, 1) + "\n"))
    assert [f.message for f in run(d, Rule.rigid_context())] == [
        "CONSTRAINED_RIGID_BODIES.PIDL references part 2, whose material *MAT_ELASTIC is not *MAT_RIGID",
        "CONSTRAINED_RIGID_BODIES.PIDC references part 1, whose material *MAT_ELASTIC is not *MAT_RIGID",
    ]


def test_rigid_part_is_found_through_the_offsets_of_both_files(deck):
    # The load in main.k names part 105 = sub.k's part 5 (IDPOFF 100), whose mid 3 is
    # material 203 (IDMOFF 200): an elastic material, not the rigid material 3.
    d = deck(
        keyword(mat(3, "MAT_RIGID"), mat(203), "*INCLUDE_TRANSFORM\nsub.k\n0,0,100,200,0,0,0\n0\n",
                "*LOAD_RIGID_BODY\n" + row(105, 1) + "\n"),
        **{"sub.k": keyword(part(5, 3))},
    )
    assert [f.message for f in run(d, Rule.rigid_context())] == [
        "LOAD_RIGID_BODY.PID references part 105, whose material *MAT_ELASTIC is not *MAT_RIGID"
    ]


# ---- include_missing ------------------------------------------------------------


def test_missing_include_is_reported_at_line_zero_of_the_including_file(deck, tmp_path):
    d = deck(keyword("*INCLUDE\ninc/sub.k\n"), **{"inc__sub.k": keyword("*INCLUDE\n$# filename\nnot_there.k\n")})
    assert len(d.files()) == 2  # the deck still loads
    (f,) = run(d, Rule.include_missing())
    assert (f.keyword, f.line, f.file, f.severity) == ("INCLUDE", 0, str(tmp_path / "inc" / "sub.k"), Severity.Error)
    assert f.message == f"include 'not_there.k' resolves to a missing file: {tmp_path / 'inc' / 'not_there.k'}"


def test_include_of_a_folder_is_reported_like_a_missing_file(deck, tmp_path):
    (tmp_path / "folder.k").mkdir()
    [f] = run(deck(keyword("*INCLUDE\nfolder.k\n")), Rule.include_missing())
    assert (f.keyword, f.line) == ("INCLUDE", 0)
    assert f.message == f"include 'folder.k' resolves to a folder, not a file: {tmp_path / 'folder.k'}"


# ---- keyword_forbidden --------------------------------------------------------------


@pytest.mark.parametrize("given", ["PART", "part", "  PART_TITLE\t", "Part_Id"])
def test_forbidden_keyword_matches_canonical_bases(deck, given):
    d = deck(keyword(part(1, 1), part(2, 1, name="PART_TITLE"), "*PART_INERTIA\n\n" + row(3, 1, 1) + "\n", mat(1)))
    found = run(d, Rule.keyword_forbidden(given))
    assert [(f.line, f.keyword, f.message) for f in found] == [
        (2, "PART", "keyword *PART is not allowed here"),
        (7, "PART", "keyword *PART is not allowed here"),
    ]
    assert {f.rule for f in found} == {f"keyword_forbidden({given.strip()})"}


def test_forbidden_keyword_with_its_asterisk_never_matches(deck):
    assert run(deck(keyword(part(1, 1))), Rule.keyword_forbidden("*PART")) == []


# ---- field_required -------------------------------------------------------------


SHELLS = keyword(section_shell(1, elform=2, nip=5), section_shell(2, elform=16, nip=5), section_shell(3, elform=2, nip=2))


@pytest.mark.parametrize(
    "build, expected",
    [
        (lambda: (Predicate.field("ELFORM", Cmp.Eq, 16), Predicate.field("NIP", Cmp.Gt, 3)),
         [(2, "requires ELFORM == 16 when NIP > 3, got 2")]),
        (lambda: (Predicate.field("elform", Cmp.Eq, 16.0), None),
         [(2, "requires elform == 16, got 2"), (12, "requires elform == 16, got 2")]),
        (lambda: (Predicate.all_([Predicate.field("ELFORM", Cmp.Eq, 16)]), None),
         [(2, "requires all(ELFORM == 16)"), (12, "requires all(ELFORM == 16)")]),
        (lambda: (Predicate.field("NOPE", Cmp.Eq, 1), Predicate.field("SECID", Cmp.Eq, 3)),
         [(12, "requires NOPE == 1 when SECID == 3")]),
        (lambda: (Predicate.not_(Predicate.field("NOPE", Cmp.Eq, 1)), None), []),
        (lambda: (Predicate.any_([]), Predicate.all_([])), [(2, "requires any() when all()"), (7, "requires any() when all()"),
                                                  (12, "requires any() when all()")]),
        (lambda: (Predicate.field("SHRF", Cmp.Ge, 1), Predicate.any_([])), []),
    ],
    ids=["when-got", "float-value", "all-never-got", "missing-field", "not-missing", "empty-lists", "when-false"],
)
def test_field_required(deck, build, expected):
    require, when = build()
    d = deck(SHELLS)
    found = run(d, Rule.field_required("SECTION_SHELL", require, when))
    assert [(f.line, f.message) for f in found] == expected
    assert all((f.rule, f.keyword) == ("field_required(SECTION_SHELL)", "SECTION_SHELL") for f in found)


@pytest.mark.parametrize(
    "value, cmp, holds",
    [
        (5, "Eq", True), (5.0, "Eq", True), (5, "Ne", False), (4.5, "Gt", True), (5, "Ge", True),
        (5, "Le", True), (5, "Lt", False), ("5", "Eq", False), ("5", "Ne", True), ("5", "Lt", False),
        ("5", "Ge", False), (float("nan"), "Eq", False), (float("nan"), "Ne", True),
        (float("nan"), "Le", False), (True, "Lt", False), (2**70, "Lt", True),
    ],
)
def test_field_comparisons_on_an_integer_field(deck, value, cmp, holds):
    d = deck(keyword(section_shell(1, nip=5)))
    found = run(d, Rule.field_required("SECTION_SHELL", Predicate.field("NIP", getattr(Cmp, cmp), value)))
    assert (found == []) is holds


@pytest.mark.parametrize(
    "value, cmp, holds",
    [("", "Eq", True), (0, "Eq", False), (0, "Ne", True), (0, "Lt", False), ("x", "Ne", True)],
)
def test_blank_field_reads_as_an_empty_string(deck, value, cmp, holds):
    d = deck(keyword("*SECTION_SHELL\n" + row(1, 2, 1.0, "") + "\n"))
    found = run(d, Rule.field_required("SECTION_SHELL", Predicate.field("NIP", getattr(Cmp, cmp), value)))
    assert (found == []) is holds


def test_got_part_shows_the_value_as_read(deck):
    d = deck(keyword(section_shell(1, nip=" 5.000"), "*SECTION_SHELL\n" + row(2, 2, 1.0, "") + "\n"))
    found = run(d, Rule.field_required("SECTION_SHELL", Predicate.field("NIP", Cmp.Gt, 5)))
    assert [f.message for f in found] == ["requires NIP > 5, got 5", "requires NIP > 5, got "]


def test_deeply_nested_predicate_is_evaluated_and_described(deck):
    p = Predicate.field("NIP", Cmp.Eq, 4)
    for _ in range(10_000):
        p = Predicate.not_(Predicate.not_(p))
    (f,) = run(deck(keyword(section_shell(1, nip=5))), Rule.field_required("SECTION_SHELL", p))
    # The requirement is not a single comparison, so no ", got" part.
    assert f.message == "requires " + "not(" * 20_000 + "NIP == 4" + ")" * 20_000


# ---- field_forbidden_values ---------------------------------------------------------------


@pytest.mark.parametrize(
    "field, values, expected",
    [
        ("ELFORM", [2.0], ["ELFORM = 2 is forbidden", "ELFORM = 2 is forbidden"]),
        ("elform", [1, 1.0, 2, 16], ["elform = 2 is forbidden", "elform = 16 is forbidden", "elform = 2 is forbidden"]),
        ("ELFORM", ["2"], []),
        ("SHRF", [1], ["SHRF = 1 is forbidden"] * 3),
        ("NOPE", [2], []),
    ],
)
def test_field_forbidden_values(deck, field, values, expected):
    found = run(deck(SHELLS), Rule.field_forbidden_values("SECTION_SHELL", field, values))
    assert [f.message for f in found] == expected
    assert {f.rule for f in found} <= {f"field_forbidden_values(SECTION_SHELL.{field})"}


def test_forbidden_value_listed_twice_reports_an_occurrence_once(deck):
    d = deck(keyword(section_shell(1, elform=1)))
    assert [f.message for f in run(d, Rule.field_forbidden_values(" SECTION_SHELL ", "ELFORM", [1, 1.0]))] == [
        "ELFORM = 1 is forbidden"
    ]


def test_forbidden_string_value(deck):
    d = deck(keyword(part(1, 1, heading='door "inner"'), mat(1)))
    (f,) = run(d, Rule.field_forbidden_values("PART", "heading", ['door "inner"']))
    assert f.message == 'heading = door "inner" is forbidden'
    assert repr(f) == f'Finding(Error, field_forbidden_values(PART.heading), {f.file}:2, "heading = door \\"inner\\" is forbidden")'


# ---- junk in fields -----------------------------------------------------------------------


def test_junk_fields_give_findings_never_exceptions(deck):
    junk = keyword(
        "*PART\n\n" + row("abc", "1e999", "-0009") + "\n",
        "*MAT_ELASTIC\n" + row("x7", "nan") + "\n",
        "*LOAD_RIGID_BODY\n" + row("1e400", 1, "--") + "\n",
        "*SECTION_SHELL\n" + row("\u00e9\u00e9", "inf", 1) + "\n",
        "*PART\n",
    ).encode() + b"*PART\n\xff\xfe\n" + row(1, 1, 1).encode() + b"\n"
    d = deck(junk)
    rules = [Rule.references_resolve_with_connectivity(), Rule.duplicate_ids(), Rule.unreferenced_entities(),
             Rule.rigid_context(), Rule.include_missing(), Rule.keyword_forbidden("PART"),
             Rule.field_required("SECTION_SHELL", Predicate.field("ELFORM", Cmp.Eq, 2)),
             Rule.field_forbidden_values("PART", "mid", [9, "x"])]
    report = d.validate(rules)
    assert all(isinstance(f.message, str) for f in report.findings)
    assert [f.message for f in report.findings if f.rule == "keyword_forbidden(PART)"] == [
        "keyword *PART is not allowed here"
    ] * 3


# ---- real decks ------------------------------------------------------------------------------

def all_built_in():
    return [Rule.references_resolve(), Rule.duplicate_ids(), Rule.unreferenced_entities(), Rule.rigid_context(),
            Rule.include_missing()]

# Every Error finding on the real decks, explained by reading the files by hand:
#   test.k includes the placeholder path /path/to/test.k;
#   expand_test/control_cards.k includes mesh.k, which lives in expand_test/fol/ (no search path names it);
#   test_node_sets.k's SET_SEGMENT 16 lists nodes 11866-12021 on every row, and its only *NODE block
#   ends at 6724 (every row of the set is read, each node reported on its own line).
EXPLAINED_ERRORS = {
    "include_tree/keyfile.key": [],
    "transform/test.k": [],
    "test.k": [("include_missing", "test.k", 0, "include '/path/to/test.k' resolves to a missing file: /path/to/test.k")],
    "expand_test/bird_B.k": [("include_missing", "control_cards.k", 0, "MISSING_MESH")],
    "test_node_sets.k": "SET_SEGMENT_ROWS",
    "encoding_sample.k": [],
}


def set_segment_rows(path):
    """The findings of the SET_SEGMENT block of test_node_sets.k, read by hand: one per node of
    every row, at the keyword line plus the row's data-line index (row 0 is the SID card)."""
    lines = path.read_text(errors="replace").splitlines()
    start = next(i for i, t in enumerate(lines) if t.startswith("*SET_SEGMENT"))
    out = []
    for k, t in enumerate(lines[start + 2:], start=1):
        if t.startswith("*"):
            break
        for i, n in enumerate(t.split()[:4], start=1):
            out.append(("references_resolve", "test_node_sets.k", start + 1 + k,
                        f"SET_SEGMENT.N{i} references Node {int(n)} {DASH} not defined in the deck"))
    return out


@pytest.mark.parametrize("root", sorted(EXPLAINED_ERRORS))
def test_real_decks_report_only_explained_errors(root):
    path = shared_data("keyword", *root.split("/"))
    d = tarvex.parse_deck(str(path))
    report = d.validate(all_built_in())
    errors = [(f.rule, os.path.basename(f.file), f.line, f.message) for f in report.findings
              if f.severity == Severity.Error]
    explained = EXPLAINED_ERRORS[root]
    if explained == "SET_SEGMENT_ROWS":
        explained = set_segment_rows(path)
    expected = [
        (r, b, line, f"include 'mesh.k' resolves to a missing file: {path.parent / 'mesh.k'}" if m == "MISSING_MESH" else m)
        for r, b, line, m in explained
    ]
    assert errors == expected
    assert report.is_clean() is (expected == [])


def test_real_deck_with_two_line_solid_elements_resolves_connectivity():
    d = tarvex.parse_deck(str(shared_data("keyword", "test_node_sets.k")))
    errors = [f for f in d.validate([Rule.references_resolve_with_connectivity()]).findings]
    rows = set_segment_rows(shared_data("keyword", "test_node_sets.k"))
    assert [f.keyword for f in errors] == ["SET_SEGMENT"] * len(rows)


# ---- caller layouts -------------------------------------------------------------------------


def test_field_rules_read_through_a_registered_layout_first(deck):
    d = deck(keyword("*MY_BRACKET\n$#       a         b\n" + row(3, "steel") + "\n",
                     "*SECTION_SHELL\n" + row(1, 2, 1.0, 5) + "\n"))
    rules = [Rule.field_forbidden_values("MY_BRACKET", "B", ["steel"]),
             Rule.field_required("SECTION_SHELL", Predicate.field("ELFORM", Cmp.Eq, 16))]
    assert [f.message for f in d.validate(rules).findings] == ["requires ELFORM == 16, got 2"]
    d.register_schema("MY_BRACKET", [[("a", "int", 10, 1), ("b", "str", 10, 1)]])
    # The caller layout replaces the library's: its second field is the element formulation here.
    d.register_schema("SECTION_SHELL", [[("secid", "int", 10, 1), ("elform", "int", 10, 1)]])
    assert [f.message for f in d.validate(rules).findings] == ["B = steel is forbidden", "requires ELFORM == 16, got 2"]
    # A layout without the field: the comparison is false and there is no value to quote.
    d.register_schema("SECTION_SHELL", [[("secid", "int", 10, 1), ("nip", "int", 10, 1)]])
    assert [f.message for f in d.validate(rules).findings] == ["B = steel is forbidden", "requires ELFORM == 16"]


# ---- set fields whose kind is picked by a type field ------------------------------------


# SURFA 7 against a deck that defines part set 1, part 1, shell set 1, node set 1 and segment set 1:
# each type value checks the kind it names; 5 (all) and 7 (branch) leave the field out.
@pytest.mark.parametrize("surfatyp,kind", [(0, "SegmentSet"), (1, "ShellSet"), (2, "PartSet"), (3, "Part"),
                                           (4, "NodeSet"), (5, None), (6, "PartSet"), (7, None), (9, None)])
def test_contact_surface_type_picks_what_the_id_names(tmp_path, surfatyp, kind):
    text = ("*SET_PART_LIST\n         1\n         1\n*PART\npart\n         1\n"
            "*SET_SHELL_LIST\n         1\n         1\n*SET_NODE_LIST\n         1\n         1\n"
            "*SET_SEGMENT\n         1\n         1         2         3         4\n"
            "*CONTACT_AUTOMATIC_SURFACE_TO_SURFACE\n"
            f"         7         1{surfatyp:10d}         3\n\n\n")
    (tmp_path / "m.k").write_text(text)
    d = tarvex.parse_deck(str(tmp_path / "m.k"))
    msgs = [f.message for f in d.validate([Rule.references_resolve()]).findings]
    expected = [f"CONTACT_AUTOMATIC_SURFACE_TO_SURFACE.SURFA references {kind} 7 {DASH} not defined in the deck"]
    assert msgs == (expected if kind else [])


def test_coupling_part_id_is_no_set(tmp_path):
    # LSTRSTYP 1: the structure is part 3 (defined), not a part set.
    text = ("*PART\nstructure\n         3\n*SET_PART_LIST\n         1\n         3\n"
            "*CONSTRAINED_LAGRANGE_IN_SOLID\n         3         1         1         0\n")
    (tmp_path / "m.k").write_text(text)
    d = tarvex.parse_deck(str(tmp_path / "m.k"))
    assert d.validate([Rule.references_resolve()]).findings == []
