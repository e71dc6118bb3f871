"""Readers pickle as what opens them; rules, predicates, findings and reports by value."""

import concurrent.futures
import multiprocessing
import os
import pickle

import numpy as np
import pytest

import tarvex
from conftest import SANITIZED
from tarvex import Cmp, Predicate, Rule, Severity
from test_cli import write_binout, write_d3plot
from test_reports import row, write_decks


def roundtrip(obj):
    return pickle.loads(pickle.dumps(obj))


# --- by value --------------------------------------------------------------------------------

RULES = {
    "references": lambda: Rule.references_resolve(),
    "connectivity": lambda: Rule.references_resolve_with_connectivity().only_in(["a", "B"]),
    "duplicates": lambda: Rule.duplicate_ids().with_severity(Severity.Info),
    "unreferenced": lambda: Rule.unreferenced_entities().except_in([]).with_severity(Severity.Error),
    "rigid": lambda: Rule.rigid_context(),
    "includes": lambda: Rule.include_missing(),
    "parameters": lambda: Rule.parameters_resolve(),
    "forbidden": lambda: Rule.keyword_forbidden(" PART "),
    "required": lambda: Rule.field_required(
        "SECTION_SHELL", Predicate.field("ELFORM", Cmp.Eq, 16),
        Predicate.any_([Predicate.field("NIP", Cmp.Gt, 3.5), Predicate.not_(Predicate.field("ICOMP", Cmp.Ne, "x")),
                        Predicate.all_([])])),
    "values": lambda: Rule.field_forbidden_values("SECTION_SHELL", "ELFORM", [1, 6.5, "x", 2**63 - 1]),
}


@pytest.mark.parametrize("name", RULES)
def test_rules_pickle_by_value(tmp_path, name):
    rule = RULES[name]()
    copy = roundtrip(rule)
    assert copy.__getstate__() == rule.__getstate__()
    _, broken = write_decks(tmp_path)
    deck = tarvex.parse_deck(broken)

    def seen(r):
        return [(f.rule, f.severity, f.file, f.line, f.message) for f in r.findings]

    assert seen(deck.validate([copy])) == seen(deck.validate([rule]))


def test_predicates_findings_and_reports_pickle_by_value(tmp_path):
    pred = Predicate.not_(Predicate.any_([Predicate.field("A", Cmp.Le, -1), Predicate.field("B", Cmp.Eq, "q")]))
    assert roundtrip(pred).__getstate__() == ("not", ("any", [("field", "A", 3, -1), ("field", "B", 0, "q")]))
    _, broken = write_decks(tmp_path)
    report = tarvex.parse_deck(broken).validate([Rule.references_resolve(), Rule.unreferenced_entities()])
    copy = roundtrip(report)
    assert repr(copy) == repr(report) and copy.deck_path == report.deck_path
    assert copy.rule_names == report.rule_names
    assert [repr(f) for f in copy.findings] == [repr(f) for f in report.findings]
    assert copy.findings[2].severity is Severity.Warning
    assert repr(roundtrip(report.findings[0])) == repr(report.findings[0])
    assert copy.to_sarif() == report.to_sarif()


@pytest.mark.parametrize("cls, state", [
    (Rule, ("no_such_check", "", "", [], None, None, 0, [], None)),
    (Rule, ("keyword_forbidden", "", "", [], None, None, 0, [], None)),
    (Rule, ("duplicate_ids", "", "", [], None, None, 7, [], None)),
    (Rule, ("duplicate_ids", "", "", [], None, None, 0, [], 9)),
    (Rule, ("field_required", "PART", "", [], None, None, 0, [], None)),
    (Rule, ()),
    (Predicate, ("field", "A", 9, 1)),
    (Predicate, ("and", [])),
    (Predicate, ("not",)),
    (tarvex.Finding, ("r", "k", "f", "m", -1, 0)),
    (tarvex.Report, ([("r", "k", "f", "m", 1, 5)], "", [])),
    (tarvex.Binout, ("path",)),
    (tarvex.Deck, (1, [])),
])
def test_malformed_states_are_refused(cls, state):
    obj = cls.__new__(cls)
    with pytest.raises(ValueError):
        obj.__setstate__(state)


# --- readers travel as what opens them --------------------------------------------------------


def test_a_deck_pickles_as_its_path_and_layouts(tmp_path):
    _, broken = write_decks(tmp_path)
    deck = tarvex.parse_deck(broken)
    deck.register_schema("MAT_ELASTIC", [[("mid", "int", 10, 1), ("density", "str", 10, 1)]])
    data = pickle.dumps(deck)
    assert len(data) < 1000  # the path, not the bytes
    copy = pickle.loads(data)
    assert copy.definition_counts() == deck.definition_counts()
    # the registered layout came along: the density reads as text
    assert copy.keywords("MAT_ELASTIC")[0].field("density") == deck.keywords("MAT_ELASTIC")[0].field("density")
    assert copy.keywords("MAT_ELASTIC")[0].field("density") == "7.85e-09"


def test_handles_pickle_with_their_deck(tmp_path):
    _, broken = write_decks(tmp_path)
    deck = tarvex.parse_deck(broken)
    part, kw, file = deck.part(1), deck.keywords("MAT_ELASTIC")[0], deck.files()[1]
    deck2, part2, kw2, file2 = roundtrip([deck, part, kw, file])
    assert (repr(part2), repr(kw2), repr(file2)) == (repr(part), repr(kw), repr(file))
    assert part2.field("mid") == 99 and kw2.field("MID") == 7
    # one deck for all the handles: an edit through one shows in the others
    kw2.set_field("E", 1.0)
    assert deck2.files()[0].dirty and not deck.files()[0].dirty


def test_pending_edits_refuse_to_pickle(tmp_path):
    _, broken = write_decks(tmp_path)
    deck = tarvex.parse_deck(broken)
    deck.keywords("PART")[0].set_field("mid", 5)
    message = f"cannot pickle a Deck with pending edits ({broken})"
    for obj in (deck, deck.part(1), deck.files()[1]):
        with pytest.raises(TypeError, match=message.replace("(", r"\(").replace(")", r"\)")):
            pickle.dumps(obj)
    kf = tarvex.parse_keyword_file(broken)
    kf.set_keyword(1, "PART", [["", ""], ["1", "1", "3"]])
    with pytest.raises(TypeError, match="cannot pickle a KeywordFile with pending edits"):
        pickle.dumps(kf)
    with pytest.raises(TypeError):
        pickle.dumps(tarvex.Workspace())


def test_results_pickle_as_their_paths(tmp_path, monkeypatch):
    write_binout(tmp_path / "binout")
    write_d3plot(tmp_path / "d3plot")
    monkeypatch.chdir(tmp_path)
    b, d = tarvex.Binout("bin*"), tarvex.D3plot("d3plot")  # relative: made absolute
    kf = tarvex.parse_keyword_file(write_decks(tmp_path)[0].relative_to(tmp_path))
    assert b.pattern == str(tmp_path / "bin*") and d.path == str(tmp_path / "d3plot")
    data = pickle.dumps([b, d, kf])
    assert len(data) < 1000
    monkeypatch.chdir("/")
    b2, d2, kf2 = pickle.loads(data)
    np.testing.assert_array_equal(b2.read("nodout", "x_acceleration"), b.read("nodout", "x_acceleration"))
    np.testing.assert_array_equal(d2["node_displacement"], d["node_displacement"])
    assert kf2.block_names() == kf.block_names()


def test_files_that_changed_or_vanished_give_the_open_errors(tmp_path):
    write_binout(tmp_path / "binout")
    write_d3plot(tmp_path / "d3plot")
    clean, broken = write_decks(tmp_path)
    objs = [tarvex.Binout(tmp_path / "binout"), tarvex.D3plot(tmp_path / "d3plot"), tarvex.parse_deck(clean),
            tarvex.parse_keyword_file(clean)]
    data = [pickle.dumps(o) for o in objs]
    for name in ("binout", "d3plot", "clean.k"):
        os.remove(tmp_path / name)
    expected = [FileNotFoundError, RuntimeError, RuntimeError, OSError]
    for blob, exc in zip(data, expected):
        with pytest.raises(exc):
            pickle.loads(blob)
    # the deck is there, the entity is not any more
    entity = pickle.dumps(tarvex.parse_deck(broken).part(2))
    broken.with_name("sub.k").write_text("*KEYWORD\n*END\n")
    with pytest.raises(ValueError, match="Part 2 is no longer defined in the deck"):
        pickle.loads(entity)


def _read_in_worker(objs):
    binout, d3plot, deck, rules = objs
    return (binout.read("nodout", "x_acceleration"), d3plot["node_displacement"], deck.definition_counts(),
            deck.validate(rules))


@pytest.mark.skipif(SANITIZED, reason="worker processes of the sanitizer build are not started")
def test_readers_travel_to_another_process(tmp_path):
    write_binout(tmp_path / "binout")
    write_d3plot(tmp_path / "d3plot")
    _, broken = write_decks(tmp_path)
    objs = [tarvex.Binout(tmp_path / "binout"), tarvex.D3plot(tmp_path / "d3plot"), tarvex.parse_deck(broken),
            [Rule.references_resolve(), Rule.unreferenced_entities().with_severity(Severity.Info)]]
    with concurrent.futures.ProcessPoolExecutor(1, mp_context=multiprocessing.get_context("spawn")) as pool:
        x, disp, counts, report = pool.submit(_read_in_worker, objs).result(timeout=120)
    here = _read_in_worker(objs)
    np.testing.assert_array_equal(x, here[0])
    np.testing.assert_array_equal(disp, here[1])
    assert counts == here[2]
    assert [repr(f) for f in report.findings] == [repr(f) for f in here[3].findings]


def test_entities_of_a_deck_written_row_by_row(tmp_path):
    deck_path = tmp_path / "m.k"
    deck_path.write_text("*KEYWORD\n*PART\n\n" + row(1, 1, 1) + "\n" + row(2, 1, 1) + "*END\n")
    deck = tarvex.parse_deck(deck_path)
    assert [repr(e) for e in roundtrip(deck.parts())] == [repr(e) for e in deck.parts()]
