"""Decks read as the solver reads them: several entities in one block, *PART options,
contact surfaces whose type field picks the kind, integer fields written with a
decimal point, conditional and free-text cards, the manual's defaults, keyword names
written without their option, and rules that name what the library does not hold.

The decks are laid out the way pre-processors write them: `$#` rows over the cards,
headings that may be empty, several records per block."""
import warnings

import numpy as np
import pytest

import tarvex
from tarvex import Cmp, Predicate, Rule

DASH = "\u2014"


def deck_of(tmp_path, text, name="m.k"):
    path = tmp_path / name
    path.write_text("*KEYWORD\n" + text + "*END\n")
    return tarvex.parse_deck(str(path))


def row(*values, width=10):
    return "".join(f"{v:>{width}}" for v in values) + "\n"


PART_HEAD = "$#                                                                         title\n"
PART_CARD = "$#     pid     secid       mid     eosid      hgid      grav    adpopt      tmid\n"

# Two parts in one *PART block, the way the solver's example decks and pre-processors write them.
TWO_PARTS = ("*PART\n" + PART_HEAD + "Projectile\n" + PART_CARD + row(1, 1, 1) +
             PART_HEAD + "Plate\n" + PART_CARD + row(2, 1, 2))
MATERIALS = "*MAT_ELASTIC\n" + row(1, 7.8e-9, 210000.0, 0.3) + "*MAT_ELASTIC\n" + row(2, 7.8e-9, 70000.0, 0.3)
SECTION = "*SECTION_SOLID\n" + row(1, 1)
NODES = "*NODE\n" + "".join(f"{i:8d}{float(i):16.1f}{0.0:16.1f}{0.0:16.1f}\n" for i in range(1, 9))
SOLIDS = "*ELEMENT_SOLID\n" + "".join(f"{e:8d}{p:8d}" + "".join(f"{n:8d}" for n in range(1, 9)) + "\n"
                                      for e, p in ((1, 1), (2, 2)))


def errors(deck, *rules):
    return [f.message for f in deck.validate(list(rules)).findings]


# ---- several entities in one block ------------------------------------------------------------


def test_every_part_of_a_block_is_an_entity(tmp_path):
    d = deck_of(tmp_path, TWO_PARTS + MATERIALS + SECTION + NODES + SOLIDS)
    assert [(p.id, p.field("heading"), p.field("mid")) for p in d.parts()] == [(1, "Projectile", 1), (2, "Plate", 2)]
    plate = d.part(2)
    assert plate.material().field("E") == 70000.0
    # The block's keyword line is line 2; the second record starts at its fourth data line.
    assert (d.part(1).line, plate.line) == (2, 2 + 2)
    assert d.definition_counts()[0] == ("Node", 8)
    assert dict(d.definition_counts())["Part"] == 2
    assert errors(d, Rule.references_resolve_with_connectivity(), Rule.duplicate_ids()) == []


def test_the_second_record_of_a_block_is_checked_and_located(tmp_path):
    d = deck_of(tmp_path, TWO_PARTS.replace(row(2, 1, 2), row(2, 1, 9)) + MATERIALS)
    [finding] = d.validate([Rule.references_resolve()]).findings
    assert finding.message == f"PART.mid references Material 9 {DASH} not defined in the deck"
    assert finding.line == 2 + 3  # keyword line + the data-line index of the second part's card


def test_two_records_of_one_block_with_one_id_are_duplicates(tmp_path):
    d = deck_of(tmp_path, "*MAT_ELASTIC\n" + row(4, 1.0, 2.0, 0.3) + row(4, 1.0, 3.0, 0.3))
    found = d.validate([Rule.duplicate_ids()]).findings
    assert [(f.line, f.message) for f in found] == [
        (2, f"duplicate Material id 4 {DASH} defined by 2 keywords in the deck"),
        (3, f"duplicate Material id 4 {DASH} defined by 2 keywords in the deck"),
    ]
    assert [m.field("E") for m in d.materials()] == [2.0]  # the first definition is the entity


def test_a_material_used_only_by_a_later_record_is_referenced(tmp_path):
    d = deck_of(tmp_path, TWO_PARTS + MATERIALS + SECTION)
    assert errors(d, Rule.unreferenced_entities()) == []


def test_entity_writes_go_to_its_own_record(tmp_path):
    d = deck_of(tmp_path, TWO_PARTS + MATERIALS)
    assert d.part(2).set_field("mid", 1) == "in_place"
    text = d.files()[0].to_bytes().decode()
    assert row(2, 1, 1) in text and row(1, 1, 1) in text


def test_workspace_defines_every_record_as_parse_deck_does(tmp_path):
    (tmp_path / "m.k").write_text("*KEYWORD\n" + TWO_PARTS + MATERIALS + "*END\n")
    [ws_deck] = tarvex.Workspace().parse_decks([str(tmp_path / "m.k")])
    plain = tarvex.parse_deck(str(tmp_path / "m.k"))
    assert ws_deck.definition_counts() == plain.definition_counts()
    assert [p.id for p in ws_deck.parts()] == [1, 2]


# ---- *PART options --------------------------------------------------------------------------

INERTIA = row(0.0, 0.0, 0.0, 1.0) + row(1.0, 0.0, 0.0, 1.0, 0.0, 1.0) + row(0.0, 0.0, 0.0, 0.0, 0.0, 0.0)


@pytest.mark.parametrize("keyword,cards,defines", [
    ("PART_INERTIA", "head\n" + row(7, 1, 1) + INERTIA, True),
    ("PART_CONTACT", "head\n" + row(7, 1, 1) + row(0.2, 0.1), True),
    ("PART_PRINT", "head\n" + row(7, 1, 1), True),
    ("PART_AVERAGED", "head\n" + row(7, 1, 1), True),
    ("PART_ATTACHMENT_NODES", "head\n" + row(7, 1, 1) + row(0), True),
    ("PART_INERTIA_CONTACT_PRINT", "head\n" + row(7, 1, 1) + INERTIA + row(0.2, 0.1), True),
    ("PART_COMPOSITE", "head\n" + row(7, 2) + row(1, 0.5, 0.0, 0, 1, 0.5, 90.0, 0), True),
    ("PART_INERTIA_TITLE", "head\n" + row(7, 1, 1) + INERTIA, True),
    ("PART_MOVE", row(7, 1.0, 0.0, 0.0), False),
    ("PART_MODES", row(7, 10), False),
    ("PART_SENSOR", row(7, 1, 0), False),
    ("PART_ANNEAL", row(7, 0.0), False),
])
def test_part_options_that_define_their_part(tmp_path, keyword, cards, defines):
    d = deck_of(tmp_path, f"*{keyword}\n" + cards + MATERIALS + "*SECTION_SHELL\n" + row(1, 2) +
                "*PART\nother\n" + row(1, 1, 1) + "*SET_PART_LIST\n" + row(20) + row(7, 1))
    assert (d.part(7) is not None) is defines
    msgs = errors(d, Rule.references_resolve())
    if defines:
        assert msgs == []
    else:  # the option refers to part 7 as well: both references are reported
        assert f"SET_PART_LIST.PID1 references Part 7 {DASH} not defined in the deck" in msgs


def test_part_title_reads_its_title_as_the_heading(tmp_path):
    d = deck_of(tmp_path, "*PART_TITLE\nCube\n" + row(1, 1, 1) + MATERIALS + SECTION)
    cube = d.part(1)
    assert (cube.keyword, cube.field("heading"), cube.field("mid")) == ("PART_TITLE", "Cube", 1)
    assert errors(d, Rule.references_resolve()) == []
    kf = tarvex.parse_keyword_file(str(tmp_path / "m.k"))
    cols = kf.parse_builtin("PART_TITLE")
    assert "TITLE" not in cols and cols["heading"] == ["Cube"] and cols["pid"].tolist() == [1]


# ---- references whose kind a type field picks ---------------------------------------------------


def test_contact_on_a_missing_part_names_the_part(tmp_path):
    d = deck_of(tmp_path, TWO_PARTS + MATERIALS + "*CONTACT_AUTOMATIC_SINGLE_SURFACE\n" +
                "$#   surfa     surfb  surfatyp  surfbtyp\n" + row(1, 3, 3, 3) + "\n\n")
    assert errors(d, Rule.references_resolve()) == [
        f"CONTACT_AUTOMATIC_SINGLE_SURFACE.SURFB references Part 3 {DASH} not defined in the deck"]


@pytest.mark.parametrize("sstyp,kind", [(0, "PartSet"), (1, "Part")])
def test_lagrangian_coupling_picks_part_or_part_set(tmp_path, sstyp, kind):
    d = deck_of(tmp_path, TWO_PARTS + "*SET_PART_LIST\n" + row(1) + row(1) +
                "*CONSTRAINED_LAGRANGE_IN_SOLID\n" + row(5, 1, sstyp, 0))
    assert errors(d, Rule.references_resolve()) == [
        f"CONSTRAINED_LAGRANGE_IN_SOLID.LSTRSID references {kind} 5 {DASH} not defined in the deck"]


# ---- one number rule ----------------------------------------------------------------------------


@pytest.mark.parametrize("text,value", [("3.", 3), ("3.0", 3), ("-2.00", -2), ("3", 3), ("3.5", 0)])
def test_integer_field_with_a_zero_fraction_reads_as_the_integer_everywhere(tmp_path, text, value):
    d = deck_of(tmp_path, "*SECTION_SHELL\n" + row(1, 2, 1.0, text) + row(1.0, 1.0, 1.0, 1.0))
    assert d.table("SECTION_SHELL")["NIP"].tolist() == [value]
    if value:
        assert d.section(1).field("NIP") == value
        assert d.keywords("SECTION_SHELL")[0].field("NIP") == value
        rule = Rule.field_forbidden_values("SECTION_SHELL", "NIP", [value])
        assert errors(d, rule) == [f"NIP = {value} is forbidden"]


# ---- conditional and free-text cards -------------------------------------------------------------


def test_binary_intfor_reads_its_file_name_only_with_the_file_option(tmp_path):
    d = deck_of(tmp_path, "*DATABASE_BINARY_INTFOR\n" + row(0.5, 0, 0) +
                "*DATABASE_BINARY_INTFOR_FILE\nintfor_out\n" + row(0.25))
    assert d.table("DATABASE_BINARY_INTFOR")["DT"].tolist() == [0.5]
    assert "FILENAME" not in d.table("DATABASE_BINARY_INTFOR")
    cols = d.table("DATABASE_BINARY_INTFOR_FILE")
    assert cols["FILENAME"] == ["intfor_out"] and cols["DT"].tolist() == [0.25]


def test_frequency_domain_frf_reads_damping_on_its_second_line(tmp_path):
    d = deck_of(tmp_path, "*FREQUENCY_DOMAIN_FRF\n" + row(1, 0, 1, 3) + row(0.02, 0, 0) + row(5, 0, 1, 2) +
                row(1.0, 100.0, 50))
    cols = d.table("FREQUENCY_DOMAIN_FRF")
    assert (cols["DAMPF"].tolist(), cols["N2"].tolist(), cols["NFREQ"].tolist()) == ([0.02], [5], [50])
    assert d.keywords("FREQUENCY_DOMAIN_FRF")[0].field("FMAX") == 100.0


def test_a_comma_text_card_is_read_whole(tmp_path):
    d = deck_of(tmp_path, "*DEFINE_FUNCTION\n" + row(100) + "f(a,b)=max(a,b)*2.0\n")
    assert d.table("DEFINE_FUNCTION")["FUNCTION"] == ["f(a,b)=max(a,b)*2.0"]
    assert d.curve(100).field("FUNCTION") == "f(a,b)=max(a,b)*2.0"


# ---- defaults ---------------------------------------------------------------------------------------

SHELL_BLANKS = "*SECTION_SHELL\n$#   secid    elform      shrf       nip\n" + row(1, "", "", "") + row(1.5)


def test_table_reads_blank_fields_as_the_manual_defaults_when_asked(tmp_path):
    d = deck_of(tmp_path, SHELL_BLANKS)
    plain = d.table("SECTION_SHELL")
    assert (plain["ELFORM"].tolist(), plain["SHRF"].tolist(), plain["NIP"].tolist()) == ([0], [0.0], [0])
    given = d.table("SECTION_SHELL", defaults=True)
    assert (given["ELFORM"].tolist(), given["SHRF"].tolist(), given["NIP"].tolist()) == ([2], [1.0], [2])
    assert given["T1"].tolist() == [1.5]  # written values stay as written
    kf = tarvex.parse_keyword_file(str(tmp_path / "m.k"))
    assert kf.parse_builtin("SECTION_SHELL", defaults=True)["ELFORM"].tolist() == [2]


def test_field_reads_take_defaults_for_blank_fields_and_left_out_cards(tmp_path):
    d = deck_of(tmp_path, SHELL_BLANKS + "*CONTROL_TERMINATION\n" + row(0.1))
    sec = d.section(1)
    assert (sec.field("ELFORM"), sec.field("ELFORM", defaults=True), sec.field("SHRF", defaults=True)) == (None, 2, 1.0)
    assert sec.field("SECID", defaults=True) == 1  # no default: the value as written
    term = d.keywords("CONTROL_TERMINATION")[0]
    assert (term.field("ENDMAS"), term.field("ENDMAS", defaults=True)) == ("", 1.0e8)
    assert term.field("ENDTIM", defaults=True) == 0.1
    # A left-out card: the fields of its layout take their defaults.
    d2 = deck_of(tmp_path, "*SECTION_SHELL\n" + row(3, 16), name="short.k")
    assert d2.keywords("SECTION_SHELL")[0].field("T1") is None
    assert d2.keywords("SECTION_SHELL")[0].field("NLOC", defaults=True) == 0.0
    assert d2.table("SECTION_SHELL", defaults=True)["NIP"].tolist() == [2]


# ---- names ------------------------------------------------------------------------------------------


def test_id_option_of_a_keyword_without_its_own_id_card(tmp_path):
    d = deck_of(tmp_path, "*CURVE_STUB\n*LOAD_SEGMENT_ID\n" + row(5, "pressure") + row(1, 1.0, 0.0, 1, 2, 3, 4))
    cols = d.table("LOAD_SEGMENT_ID")
    assert (cols["ID"].tolist(), cols["HEADING"], cols["LCID"].tolist(), cols["N4"].tolist()) == (
        [5], ["pressure"], [1], [4])
    assert d.keywords("LOAD_SEGMENT")[0].field("SF") == 1.0


@pytest.mark.parametrize("keyword,kind,member", [("SET_PART", "PartSet", "PID2"), ("SET_NODE", "NodeSet", "NID2"),
                                                 ("SET_SHELL", "ShellSet", "EID2")])
def test_set_written_without_its_option_reads_as_the_list_form(tmp_path, keyword, kind, member):
    d = deck_of(tmp_path, f"*{keyword}\n" + row(10) + row(1, 2, 3))
    assert dict(d.definition_counts())[kind] == 1
    assert d.table(keyword)[member].tolist() == [2]


def test_lower_case_keyword_lines_read_as_upper_case(tmp_path):
    d = deck_of(tmp_path, TWO_PARTS.replace("*PART", "*part") + MATERIALS.replace("*MAT_ELASTIC", "*mat_elastic"))
    assert [p.id for p in d.parts()] == [1, 2]
    assert errors(d, Rule.references_resolve()) == []


# ---- rules that name what the library does not hold -----------------------------------------------


@pytest.mark.parametrize("build,message", [
    (lambda: Rule.field_forbidden_values("SECTION_SHELL", "ELFROM", [1]),
     "field_forbidden_values(SECTION_SHELL.ELFROM): SECTION_SHELL has no field ELFROM in the built-in keyword "
     "library; closest: ELFORM"),
    (lambda: Rule.keyword_forbidden("CONTROL_IMPLICT_GENERAL"),
     "keyword_forbidden(CONTROL_IMPLICT_GENERAL): CONTROL_IMPLICT_GENERAL is not in the built-in keyword library; "
     "closest: CONTROL_IMPLICIT_GENERAL"),
    (lambda: Rule.field_required("SECTION_SHELL", Predicate.field("ELFORM", Cmp.Eq, 16),
                                 Predicate.not_(Predicate.field("ICOPM", Cmp.Eq, 1))),
     "field_required(SECTION_SHELL): SECTION_SHELL has no field ICOPM in the built-in keyword library; "
     "closest: ICOMP"),
    (lambda: Rule.field_required("MY_BRACKET", Predicate.field("A", Cmp.Eq, 1)),
     "field_required(MY_BRACKET): MY_BRACKET is not in the built-in keyword library"),
])
def test_misspelt_rules_warn_when_built(build, message):
    with pytest.warns(UserWarning) as caught:
        build()
    assert str(caught[0].message).startswith(message)
    with warnings.catch_warnings():
        warnings.simplefilter("error", UserWarning)
        with pytest.raises(UserWarning):
            build()


@pytest.mark.parametrize("build", [
    lambda: Rule.field_forbidden_values("SECTION_SHELL", "elform", [1]),
    lambda: Rule.field_forbidden_values("PART", "MID", [1]),
    lambda: Rule.keyword_forbidden("PART_TITLE"),
    lambda: Rule.keyword_forbidden("INCLUDE_TRANSFORM"),
    lambda: Rule.keyword_forbidden("SET_PART"),
    lambda: Rule.field_required("SECTION_SHELL_TITLE", Predicate.field("NIP", Cmp.Gt, 1)),
])
def test_rules_over_library_names_do_not_warn(build):
    with warnings.catch_warnings():
        warnings.simplefilter("error", UserWarning)
        build()


def test_a_misspelt_keyword_is_still_forbidden(tmp_path):
    d = deck_of(tmp_path, "*CONTROL_IMPLICT_GENERAL\n" + row(1))
    with pytest.warns(UserWarning):
        rule = Rule.keyword_forbidden("CONTROL_IMPLICT_GENERAL")
    assert errors(d, rule) == ["keyword *CONTROL_IMPLICT_GENERAL is not allowed here"]


def test_table_of_a_two_part_block_has_one_row_per_part(tmp_path):
    d = deck_of(tmp_path, TWO_PARTS)
    cols = d.table("PART")
    assert cols["heading"] == ["Projectile", "Plate"]
    assert np.array_equal(cols["mid"], [1, 2])
