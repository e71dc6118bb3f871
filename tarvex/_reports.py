"""Validation reports as the files that pipelines read: JSON, SARIF 2.1.0 and
JUnit XML.

Each format exists for one report (the methods ``Report.to_json``,
``Report.to_sarif`` and ``Report.to_junit``, set on the native class when the
package is imported) and for a batch of reports, one per deck
(``reports_to_json``, ``reports_to_sarif``, ``reports_to_junit``).  The
command line writes the batch forms, whatever the number of decks, so that
its output has one shape.

Paths: with ``base_dir`` a file under that folder is written relative to it
(with ``/`` separators), any other file as it is.
"""

from __future__ import annotations

import json
import os
import re
from collections.abc import Iterable, Sequence
from typing import TYPE_CHECKING, Any

if TYPE_CHECKING:
    import _tarvex

TOOL_NAME = "tarvex"
INFORMATION_URI = "https://github.com/tarvex/tarvex"
SARIF_SCHEMA = "https://json.schemastore.org/sarif-2.1.0.json"

#: The lower-case severity names of the formats, by ``int(Severity)``.
SEVERITY_NAMES = ("error", "warning", "info")
_SARIF_LEVELS = ("error", "warning", "note")

#: What each built-in check looks for (the SARIF rule descriptions).
RULE_DESCRIPTIONS = {
    "references_resolve": "Every reference to a part, material, section, curve, set or other entity "
    "names an entity the deck defines.",
    "duplicate_ids": "No two definitions of one kind share an id.",
    "unreferenced_entities": "Every material, section, curve, set and other definition is referenced.",
    "rigid_context": "Rigid-body keywords target parts whose material is *MAT_RIGID.",
    "include_missing": "Every include resolves to an existing file.",
    "parameters_resolve": "Every &name reference has a parameter, and every parameter has a value.",
    "keyword_forbidden": "The keyword does not appear in the deck.",
    "field_required": "Where the condition holds, the field holds the required value.",
    "field_forbidden_values": "The field holds none of the forbidden values.",
}


def _version() -> str:
    from tarvex import __version__

    return __version__


def _severity_name(finding: _tarvex.Finding) -> str:
    return SEVERITY_NAMES[int(finding.severity)]


def _below(path: str, base_dir: str | os.PathLike[str] | None) -> str | None:
    """`path` relative to `base_dir`, with / separators, when it lies below it."""
    if base_dir is None or not path:
        return None
    base = os.path.abspath(os.fspath(base_dir))
    full = os.path.abspath(path)
    try:
        if os.path.commonpath([base, full]) != base:
            return None
    except ValueError:
        return None
    return os.path.relpath(full, base).replace(os.sep, "/")


def _relative(path: str, base_dir: str | os.PathLike[str] | None) -> str:
    """`path` relative to `base_dir` when it lies below it, else unchanged."""
    rel = _below(path, base_dir)
    return path if rel is None else rel


def _describe(rule: str) -> str:
    base = rule.split("(", 1)[0]
    return RULE_DESCRIPTIONS.get(base, rule)


def _rule_names(report: _tarvex.Report, findings: Sequence[_tarvex.Finding]) -> list[str]:
    """The rules of a report: those that ran, then any that only its findings name."""
    names = list(report.rule_names)
    seen = set(names)
    for f in findings:
        if f.rule not in seen:
            seen.add(f.rule)
            names.append(f.rule)
    return names


# --- JSON -------------------------------------------------------------------


def _report_dict(report: _tarvex.Report, base_dir: str | os.PathLike[str] | None) -> dict[str, Any]:
    findings = report.findings
    counts = [0, 0, 0]
    out = []
    files: dict[str, str] = {}  # one conversion per file
    for f in findings:
        counts[int(f.severity)] += 1
        file = files.get(f.file)
        if file is None:
            file = files[f.file] = _relative(f.file, base_dir)
        out.append({
            "rule": f.rule,
            "severity": _severity_name(f),
            "keyword": f.keyword,
            "file": file,
            "line": f.line,
            "message": f.message,
        })
    return {
        "deck": _relative(report.deck_path, base_dir),
        "rules": list(report.rule_names),
        "summary": _summary(counts),
        "findings": out,
    }


def _summary(counts: Sequence[int]) -> dict[str, Any]:
    return {"findings": sum(counts), "error": counts[0], "warning": counts[1], "info": counts[2],
            "clean": counts[0] == 0}


def _tool() -> dict[str, str]:
    return {"name": TOOL_NAME, "version": _version()}


def report_to_json(self: _tarvex.Report, base_dir: str | os.PathLike[str] | None = None) -> str:
    """The report as a JSON document with stable keys:

    ``{"tool": {"name", "version"}, "deck": root file, "rules": [rule names],
    "summary": {"findings", "error", "warning", "info", "clean"},
    "findings": [{"rule", "severity", "keyword", "file", "line", "message"}]}``

    severity is "error", "warning" or "info"; line is 0 where a check has no
    line.  Files under ``base_dir`` are written relative to it.
    """
    doc = {"tool": _tool(), **_report_dict(self, base_dir)}
    return _dumps(doc)


def reports_to_json(reports: Iterable[_tarvex.Report], base_dir: str | os.PathLike[str] | None = None) -> str:
    """Several reports (one per deck) as one JSON document:
    ``{"tool", "summary" (over all decks), "reports": [...]}``, each report
    as in ``Report.to_json`` without its "tool"."""
    items = [_report_dict(r, base_dir) for r in _reports(reports)]
    totals = [sum(item["summary"][k] for item in items) for k in SEVERITY_NAMES]
    doc = {"tool": _tool(), "summary": {"decks": len(items), **_summary(totals)}, "reports": items}
    return _dumps(doc)


def _dumps(doc: Any) -> str:
    """One line of JSON (the fast encoder; `python -m json.tool` indents it) and a line feed."""
    return json.dumps(doc, ensure_ascii=False, separators=(",", ":")) + "\n"


def _reports(reports: Iterable[_tarvex.Report]) -> list[_tarvex.Report]:
    import _tarvex

    out = list(reports)
    for r in out:
        if not isinstance(r, _tarvex.Report):
            raise TypeError(f"argument 'reports' must be a sequence of Report, not {type(r).__name__}")
    return out


# --- SARIF ------------------------------------------------------------------


def _file_uri(path: str, base_dir: str | os.PathLike[str] | None) -> dict[str, str]:
    from pathlib import PurePath
    from urllib.parse import quote

    rel = _below(path, base_dir)
    if rel is not None:
        return {"uri": quote(rel), "uriBaseId": "SRCROOT"}
    if os.path.isabs(path):
        return {"uri": PurePath(path).as_uri()}
    return {"uri": quote(path.replace(os.sep, "/"))}


def _sarif_run(report: _tarvex.Report, base_dir: str | os.PathLike[str] | None) -> str:
    """One SARIF run as JSON text.  The results, one per finding, are written
    from a template (every string through the JSON string encoder): a report can
    hold many thousands of findings."""
    from json.encoder import encode_basestring as enc
    from pathlib import PurePath

    findings = report.findings
    names = _rule_names(report, findings)
    rule_ids = {name: (enc(name), i) for i, name in enumerate(names)}
    rules = [{
        "id": name,
        "name": name.split("(", 1)[0],
        "shortDescription": {"text": _describe(name)},
        "helpUri": INFORMATION_URI + "#validation",
    } for name in names]
    files: dict[str, str] = {}  # the artifactLocation of each file, once
    results = []
    for f in findings:
        location = files.get(f.file)
        if location is None:
            location = files[f.file] = _dumps(_file_uri(f.file, base_dir))[:-1]
        rule_id, index = rule_ids[f.rule]
        line = f.line
        region = f',"region":{{"startLine":{line}}}' if line > 0 else ""
        results.append(
            f'{{"ruleId":{rule_id},"ruleIndex":{index},"level":"{_SARIF_LEVELS[int(f.severity)]}",'
            f'"message":{{"text":{enc(f.message)}}},"locations":[{{"physicalLocation":{{"artifactLocation":'
            f'{location}{region}}}}}],"properties":{{"keyword":{enc(f.keyword)}}}}}')
    run: dict[str, Any] = {
        "tool": {"driver": {"name": TOOL_NAME, "version": _version(), "semanticVersion": _version(),
                            "informationUri": INFORMATION_URI, "rules": rules}},
        "automationDetails": {"id": "tarvex/" + _relative(report.deck_path, base_dir) + "/"},
        "columnKind": "unicodeCodePoints",
    }
    if base_dir is not None:
        base = PurePath(os.path.abspath(os.fspath(base_dir))).as_uri().rstrip("/") + "/"
        run["originalUriBaseIds"] = {"SRCROOT": {"uri": base}}
    head = _dumps(run)[:-2]  # without the closing brace and the line feed
    return head + ',"results":[' + ",".join(results) + "]}"


def _sarif(runs: list[str]) -> str:
    head = _dumps({"$schema": SARIF_SCHEMA, "version": "2.1.0"})[:-2]
    return head + ',"runs":[' + ",".join(runs) + "]}\n"


def report_to_sarif(self: _tarvex.Report, base_dir: str | os.PathLike[str] | None = None) -> str:
    """The report as a SARIF 2.1.0 log with one run: the tool's name and
    version, one reporting rule per rule name (rules without findings
    included), results with level error, warning or note (for Info), and
    physical locations whose file is a URI relative to ``base_dir`` (uriBaseId
    SRCROOT) or, without it, an absolute file URI, and whose region's
    startLine is the finding's line (no region for line 0)."""
    return _sarif([_sarif_run(self, base_dir)])


def reports_to_sarif(reports: Iterable[_tarvex.Report], base_dir: str | os.PathLike[str] | None = None) -> str:
    """Several reports as one SARIF 2.1.0 log with one run per deck (each
    run as in ``Report.to_sarif``)."""
    return _sarif([_sarif_run(r, base_dir) for r in _reports(reports)])


# --- JUnit XML --------------------------------------------------------------

# Characters XML 1.0 cannot hold, even escaped.
_XML_INVALID = re.compile("[\x00-\x08\x0b\x0c\x0e-\x1f\ud800-\udfff\ufffe\uffff]")


def _xml_text(s: str) -> str:
    """Element text: markup characters escaped, characters XML cannot hold replaced by U+FFFD."""
    return _XML_INVALID.sub("\ufffd", s).replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def _xml_attr(s: str) -> str:
    """An attribute value (without its quotes), line breaks and tabs kept as references."""
    return (_xml_text(s).replace('"', "&quot;").replace("\n", "&#10;").replace("\r", "&#13;")
            .replace("\t", "&#9;"))


def _finding_line(f: _tarvex.Finding, base_dir: str | os.PathLike[str] | None) -> str:
    return f"{_relative(f.file, base_dir)}:{f.line}: {_severity_name(f)} {f.rule} {f.message}"


def _junit_suite(report: _tarvex.Report, base_dir: str | os.PathLike[str] | None) -> tuple[str, int, int]:
    """(the <testsuite> element as text, its test cases, its failing cases)."""
    findings = report.findings
    names = _rule_names(report, findings)
    by_rule: dict[str, list[_tarvex.Finding]] = {name: [] for name in names}
    for f in findings:
        by_rule[f.rule].append(f)
    deck = _xml_attr(_relative(report.deck_path, base_dir))
    cases = []
    failed = 0
    for name in names:
        head = f'    <testcase classname="{deck}" name="{_xml_attr(name)}"'
        failures = []
        notes = []
        for f in by_rule[name]:
            if int(f.severity) <= 1:  # Error or Warning
                failures.append(f'      <failure message="{_xml_attr(f.message)}" type="{_severity_name(f)}">'
                                f"{_xml_text(_finding_line(f, base_dir))}</failure>")
            else:
                notes.append(_xml_text(_finding_line(f, base_dir)))
        failed += bool(failures)
        children = failures + (["      <system-out>" + "\n".join(notes) + "</system-out>"] if notes else [])
        cases.append(head + (">\n" + "\n".join(children) + "\n    </testcase>" if children else " />"))
    suite = (f'  <testsuite name="{deck}" tests="{len(names)}" failures="{failed}" errors="0" skipped="0"'
             + (">\n" + "\n".join(cases) + "\n  </testsuite>" if cases else " />"))
    return suite, len(names), failed


def _junit(reports: Sequence[_tarvex.Report], base_dir: str | os.PathLike[str] | None) -> str:
    suites = []
    tests = failures = 0
    for r in reports:
        suite, t, f = _junit_suite(r, base_dir)
        suites.append(suite)
        tests += t
        failures += f
    head = f'<testsuites name="{TOOL_NAME}" tests="{tests}" failures="{failures}" errors="0"'
    body = ">\n" + "\n".join(suites) + "\n</testsuites>\n" if suites else " />\n"
    return '<?xml version="1.0" encoding="UTF-8"?>\n' + head + body


def report_to_junit(self: _tarvex.Report, base_dir: str | os.PathLike[str] | None = None) -> str:
    """The report as JUnit XML: a <testsuites> holding one <testsuite> named
    after the deck, one <testcase> per rule (rules without findings pass), and
    in it one <failure> per finding of severity Error or Warning (type
    "error" or "warning", the message as its message, "path:line: severity
    rule message" as its text); Info findings go to the case's <system-out>.
    A suite's failures count its failing cases."""
    return _junit([self], base_dir)


def reports_to_junit(reports: Iterable[_tarvex.Report], base_dir: str | os.PathLike[str] | None = None) -> str:
    """Several reports as one JUnit XML document, one <testsuite> per deck
    (each as in ``Report.to_junit``)."""
    return _junit(_reports(reports), base_dir)


# --- the command line's line formats -----------------------------------------


def finding_text(f: _tarvex.Finding, base_dir: str | os.PathLike[str] | None = None) -> str:
    """``path:line: severity rule message``, the way compilers write it."""
    return _finding_line(f, base_dir)


def _escape_data(s: str) -> str:
    return s.replace("%", "%25").replace("\r", "%0D").replace("\n", "%0A")


def _escape_property(s: str) -> str:
    return _escape_data(s).replace(":", "%3A").replace(",", "%2C")


_GITHUB_COMMANDS = ("error", "warning", "notice")


def finding_github(f: _tarvex.Finding, base_dir: str | os.PathLike[str] | None = None) -> str:
    """A GitHub Actions workflow command that annotates the finding's line:
    ``::error file=path,line=12,title=rule::message`` (warning, notice for
    Warning and Info; no line for line 0)."""
    props = "file=" + _escape_property(_relative(f.file, base_dir))
    if f.line > 0:
        props += f",line={f.line}"
    props += ",title=" + _escape_property(f.rule)
    return f"::{_GITHUB_COMMANDS[int(f.severity)]} {props}::{_escape_data(f.message)}"
