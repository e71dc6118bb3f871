"""Validation reports as JSON, SARIF 2.1.0 and JUnit XML, for one deck and for a batch."""

import json
import pathlib
import xml.etree.ElementTree as ET

import pytest

import tarvex
from conftest import ROOT

SARIF_SCHEMA = ROOT.parent / "shared" / "schemas" / "sarif-schema-2.1.0.json"


def row(*values, width=10):
    return "".join(f"{v:>{width}}" for v in values) + "\n"


def write_decks(root: pathlib.Path) -> tuple[pathlib.Path, pathlib.Path]:
    """clean.k: a part with its section and material; broken/main.k: an undefined
    material (error, line 3), an unreferenced material (warning, line 7) and a
    missing include (error, line 0); its included sub.k holds a part with an
    undefined section (error, line 2)."""
    (root / "broken").mkdir()
    clean = root / "clean.k"
    clean.write_text("*KEYWORD\n*PART\n\n" + row(1, 1, 1) + "*SECTION_SHELL\n" + row(1, 2) +
                     "*MAT_ELASTIC\n" + row(1, 7.85e-9, 210000.0, 0.3) + "*END\n")
    broken = root / "broken" / "main.k"
    broken.write_text("*KEYWORD\n*PART\n\n" + row(1, 1, 99) + "*SECTION_SHELL\n" + row(1, 2) +
                      "*MAT_ELASTIC\n" + row(7, 7.85e-9, 210000.0, 0.3) +
                      "*INCLUDE\nsub.k\n*INCLUDE\nmissing.k\n*END\n")
    (root / "broken" / "sub.k").write_text("*PART\ndoor \"inner\"\n" + row(2, 5, "") + "*END\n")
    return clean, broken


RULES = [tarvex.Rule.references_resolve(), tarvex.Rule.unreferenced_entities(),
         tarvex.Rule.include_missing(), tarvex.Rule.duplicate_ids()]


@pytest.fixture
def reports(tmp_path):
    clean, broken = write_decks(tmp_path)
    return [tarvex.parse_deck(clean).validate(RULES), tarvex.parse_deck(broken).validate(RULES)]


def test_report_knows_its_deck_and_rules(tmp_path, reports):
    clean, broken = reports
    assert clean.deck_path == str(tmp_path / "clean.k")
    assert broken.deck_path == str(tmp_path / "broken" / "main.k")
    # every rule that ran, once each, in rule order, also those without findings
    assert clean.rule_names == ["references_resolve", "unreferenced_entities", "include_missing", "duplicate_ids"]
    twice = tarvex.parse_deck(tmp_path / "clean.k").validate([RULES[1], RULES[1]])
    assert twice.rule_names == ["unreferenced_entities"]
    assert tarvex.parse_deck(tmp_path / "clean.k").validate([]).rule_names == []


def test_json(tmp_path, reports):
    doc = json.loads(reports[1].to_json())
    assert list(doc) == ["tool", "deck", "rules", "summary", "findings"]
    assert doc["tool"] == {"name": "tarvex", "version": tarvex.__version__}
    assert doc["summary"] == {"findings": 4, "error": 3, "warning": 1, "info": 0, "clean": False}
    assert doc["findings"][0] == {
        "rule": "references_resolve", "severity": "error", "keyword": "PART",
        "file": str(tmp_path / "broken" / "main.k"), "line": 3,
        "message": "PART.mid references Material 99 — not defined in the deck"}
    assert [f["line"] for f in doc["findings"]] == [f.line for f in reports[1].findings]
    rel = json.loads(reports[1].to_json(base_dir=tmp_path))
    assert rel["deck"] == "broken/main.k" and rel["findings"][0]["file"] == "broken/main.k"

    batch = json.loads(tarvex.reports_to_json(reports, base_dir=tmp_path))
    assert list(batch) == ["tool", "summary", "reports"]
    assert batch["summary"] == {"decks": 2, "findings": 4, "error": 3, "warning": 1, "info": 0, "clean": False}
    assert [r["deck"] for r in batch["reports"]] == ["clean.k", "broken/main.k"]
    assert batch["reports"][1] == {k: v for k, v in rel.items() if k != "tool"}


def sarif_validator():
    jsonschema = pytest.importorskip("jsonschema")
    if not SARIF_SCHEMA.is_file():
        pytest.skip(f"schema not available: {SARIF_SCHEMA}")
    schema = json.loads(SARIF_SCHEMA.read_text())
    return jsonschema.validators.validator_for(schema)(schema)


@pytest.mark.parametrize("base", [None, "root"])
def test_sarif_is_valid_and_complete(tmp_path, reports, base):
    base_dir = tmp_path if base else None
    validator = sarif_validator()
    doc = json.loads(reports[1].to_sarif(base_dir))
    validator.validate(doc)
    assert doc["version"] == "2.1.0"
    (run,) = doc["runs"]
    driver = run["tool"]["driver"]
    assert (driver["name"], driver["version"]) == ("tarvex", tarvex.__version__)
    # one reporting rule per rule name, rules without findings included
    assert [r["id"] for r in driver["rules"]] == reports[1].rule_names
    results = run["results"]
    assert [(r["ruleId"], r["level"]) for r in results] == [
        ("references_resolve", "error"), ("references_resolve", "error"),
        ("unreferenced_entities", "warning"), ("include_missing", "error")]
    for r in results:
        assert driver["rules"][r["ruleIndex"]]["id"] == r["ruleId"]
    first = results[0]["locations"][0]["physicalLocation"]
    assert first["region"] == {"startLine": 3}
    # line 0 (a missing include) has no region
    assert "region" not in results[3]["locations"][0]["physicalLocation"]
    if base_dir is None:
        assert first["artifactLocation"] == {"uri": (tmp_path / "broken" / "main.k").as_uri()}
    else:
        assert first["artifactLocation"] == {"uri": "broken/main.k", "uriBaseId": "SRCROOT"}
        assert run["originalUriBaseIds"]["SRCROOT"]["uri"] == tmp_path.as_uri() + "/"
    assert results[1]["locations"][0]["physicalLocation"]["artifactLocation"]["uri"].endswith("sub.k")


def test_sarif_batch_has_one_run_per_deck(tmp_path, reports):
    validator = sarif_validator()
    doc = json.loads(tarvex.reports_to_sarif(reports, base_dir=tmp_path))
    validator.validate(doc)
    assert [len(run["results"]) for run in doc["runs"]] == [0, 4]
    ids = [run["automationDetails"]["id"] for run in doc["runs"]]
    assert ids == ["tarvex/clean.k/", "tarvex/broken/main.k/"]


def test_sarif_levels_follow_severity_overrides(tmp_path):
    _, broken = write_decks(tmp_path)
    report = tarvex.parse_deck(broken).validate([tarvex.Rule.unreferenced_entities().with_severity(
        tarvex.Severity.Info)])
    doc = json.loads(report.to_sarif())
    assert [r["level"] for r in doc["runs"][0]["results"]] == ["note"]


def test_junit(tmp_path, reports):
    root = ET.fromstring(tarvex.reports_to_junit(reports, base_dir=tmp_path))
    assert root.tag == "testsuites"
    assert (root.get("tests"), root.get("failures"), root.get("errors")) == ("8", "3", "0")
    clean, broken = root.findall("testsuite")
    assert (clean.get("name"), clean.get("tests"), clean.get("failures")) == ("clean.k", "4", "0")
    assert [c.get("name") for c in clean.findall("testcase")] == reports[0].rule_names
    assert all(not list(c) for c in clean.findall("testcase"))
    cases = {c.get("name"): c for c in broken.findall("testcase")}
    assert broken.get("failures") == "3"
    failures = cases["references_resolve"].findall("failure")
    assert [f.get("type") for f in failures] == ["error", "error"]
    assert failures[0].get("message") == "PART.mid references Material 99 — not defined in the deck"
    assert failures[0].text == ("broken/main.k:3: error references_resolve "
                                "PART.mid references Material 99 — not defined in the deck")
    assert cases["duplicate_ids"].find("failure") is None


def test_junit_info_findings_do_not_fail(tmp_path):
    _, broken = write_decks(tmp_path)
    report = tarvex.parse_deck(broken).validate(
        [tarvex.Rule.unreferenced_entities().with_severity(tarvex.Severity.Info)])
    suite = ET.fromstring(report.to_junit()).find("testsuite")
    case = suite.find("testcase")
    assert suite.get("failures") == "0" and case.find("failure") is None
    assert "Material 7 is defined but never referenced" in case.find("system-out").text


def test_junit_holds_text_xml_cannot(tmp_path):
    deck = tmp_path / "m.k"
    deck.write_text("*KEYWORD\n*PART\n\n" + row(1, 1, 1) + "*END\n")
    report = tarvex.parse_deck(deck).validate([tarvex.Rule.field_required(
        "PART", tarvex.Predicate.field("MID", tarvex.Cmp.Eq, "a\x01<&>\"b"))])
    text = report.to_junit()
    failure = ET.fromstring(text).find("testsuite/testcase/failure")
    assert failure.get("message") == "requires MID == a\ufffd<&>\"b, got 1"


@pytest.mark.parametrize("fn", [tarvex.reports_to_json, tarvex.reports_to_sarif, tarvex.reports_to_junit])
def test_batch_functions_take_reports_only(fn):
    with pytest.raises(TypeError, match="argument 'reports' must be a sequence of Report, not int"):
        fn([1])
    assert fn([]) != ""


def test_deck_files_know_their_includes_and_offsets(tmp_path):
    (tmp_path / "a.k").write_text("*KEYWORD\n*INCLUDE_TRANSFORM\nb.k\n" + row(0, 0, 1000, 100, 0, 0, 0) + row(0)
                                  + row("", "", "") + row(0) + "*INCLUDE\nb.k\n*END\n")
    (tmp_path / "b.k").write_text("*KEYWORD\n*INCLUDE_TRANSFORM\nc.k\n" + row(5, 0, 1, 0, 0, 0, 0) + row(0)
                                  + row("", "", "") + row(0) + "*END\n")
    (tmp_path / "c.k").write_text("*KEYWORD\n*END\n")
    deck = tarvex.parse_deck(tmp_path / "a.k")
    root = deck.files()[0]
    moved, plain = root.children()
    assert [f.path for f in (moved, plain)] == [str(tmp_path / "b.k")] * 2
    assert root.offsets is None and plain.offsets is None
    assert moved.offsets == {"idnoff": 0, "ideoff": 0, "idpoff": 1000, "idmoff": 100, "idsoff": 0,
                             "idfoff": 0, "iddoff": 0, "idroff": 0}
    (c,) = moved.children()
    assert c.offsets is not None and (c.offsets["idnoff"], c.offsets["idpoff"], c.offsets["idmoff"]) == (5, 1001, 100)
    assert c.children() == [] and [f.index for f in plain.children()] == [deck.files()[-1].index]
