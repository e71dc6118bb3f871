"""Rule files: validation rules written in TOML, so that a pipeline needs no
Python code.

One ``[[rule]]`` table per rule, named by its constructor (``check``) with the
constructor's own argument names; ``severity`` ("error", "warning", "info")
and one of ``only_in`` / ``except_in`` (lists of path patterns) apply to every
rule.  A predicate (``require``, ``when``) is a table: ``{ field, cmp, value }``,
``{ all = [...] }``, ``{ any = [...] }`` or ``{ not = {...} }``, ``cmp`` being a
``Cmp`` name (Eq, Ne, Lt, Le, Gt, Ge) or its operator ("==", "<=", ...).

A malformed file raises ValueError "{path}:{line}: {what was wrong}; expected
{what was expected}".
"""

from __future__ import annotations

import os
import re
import warnings
from collections.abc import Callable
from typing import TYPE_CHECKING, Any

if TYPE_CHECKING:
    import _tarvex

# The constructors a rule file can name, with their arguments: (name, kind,
# required).  kind is "str", "predicate" or "values".
_ARGS: dict[str, tuple[tuple[str, str, bool], ...]] = {
    "references_resolve": (),
    "references_resolve_with_connectivity": (),
    "duplicate_ids": (),
    "unreferenced_entities": (),
    "rigid_context": (),
    "include_missing": (),
    "parameters_resolve": (),
    "keyword_forbidden": (("keyword", "str", True),),
    "field_required": (("keyword", "str", True), ("require", "predicate", True), ("when", "predicate", False)),
    "field_forbidden_values": (("keyword", "str", True), ("field", "str", True), ("values", "values", True)),
}
_COMMON = ("check", "severity", "only_in", "except_in")
_SEVERITIES = ("error", "warning", "info")
_CMP_NAMES = {"eq": "Eq", "ne": "Ne", "lt": "Lt", "le": "Le", "gt": "Gt", "ge": "Ge",
              "==": "Eq", "!=": "Ne", "<": "Lt", "<=": "Le", ">": "Gt", ">=": "Ge"}

#: The checks every deck can take without arguments, in the order ``tarvex
#: check`` runs them when no rule file is given.
DEFAULT_CHECKS = ("references_resolve_with_connectivity", "duplicate_ids", "unreferenced_entities",
                  "rigid_context", "include_missing", "parameters_resolve")


class _Located:
    """Line numbers of the [[rule]] tables of a TOML text and of the keys in them."""

    _HEADER = re.compile(r"^\s*\[\[\s*(?:rule|\"rule\"|'rule')\s*\]\]")
    _TABLE = re.compile(r"^\s*\[")

    def __init__(self, text: str) -> None:
        self.lines = text.splitlines()
        self.headers = [i + 1 for i, line in enumerate(self.lines) if self._HEADER.match(line)]

    def rule(self, index: int) -> int:
        return self.headers[index] if index < len(self.headers) else 1

    def key(self, index: int, key: str) -> int:
        """The line of `key = ...` in rule `index`, else the rule's header line."""
        start = self.rule(index)
        end = self.headers[index + 1] - 1 if index + 1 < len(self.headers) else len(self.lines)
        return self._find(key, start, end, True) or start

    def top(self, key: str) -> int:
        """The line of a top-level `key = ...` or `[key]`, else 1."""
        return self._find(key, 0, len(self.lines), False) or 1

    def _find(self, key: str, start: int, end: int, in_rule: bool) -> int | None:
        k = re.escape(key)
        pattern = re.compile(r"^\s*(?:" + k + r"|\"" + k + r"\")\s*=" + ("" if in_rule else r"|^\s*\[\s*" + k + r"\s*\]"))
        for i in range(start, end):
            if in_rule and self._TABLE.match(self.lines[i]):
                break
            if pattern.match(self.lines[i]):
                return i + 1
        return None


class _RuleFileError(ValueError):
    pass


def _toml() -> Any:
    try:
        import tomllib
    except ImportError:  # Python 3.10
        import tomli as tomllib
    return tomllib


def _type_name(v: object) -> str:
    return {bool: "a boolean", int: "an integer", float: "a float", str: "a string", list: "an array",
            dict: "a table"}.get(type(v), type(v).__name__)


def _closest(name: str, names: Any) -> str:
    import difflib

    close = difflib.get_close_matches(name, list(names), n=3)
    return f" (closest: {', '.join(close)})" if close else ""


def load_rules(path: str | os.PathLike[str], *, strict: bool = False) -> list[_tarvex.Rule]:
    """The rules of a TOML rule file, in file order.

    Each ``[[rule]]`` table names a ``Rule`` constructor in ``check`` and
    gives its arguments by name (``keyword``, ``field``, ``values``,
    ``require``, ``when``); ``severity`` ("error", "warning" or "info") and
    ``only_in`` or ``except_in`` (lists of path patterns) are optional::

        [[rule]]
        check = "field_forbidden_values"
        keyword = "SECTION_SHELL"
        field = "ELFORM"
        values = [1, 6]
        severity = "warning"
        except_in = ["legacy/"]

    Predicates are tables: ``{ field = "NIP", cmp = "Gt", value = 3 }``,
    ``{ all = [...] }``, ``{ any = [...] }`` or ``{ not = {...} }``.

    A keyword or field name the built-in library does not know gives the
    constructor's UserWarning, prefixed with the file and line; with
    ``strict=True`` it raises ValueError instead.  A malformed file raises
    ValueError "{path}:{line}: ..." naming what was expected; a file that
    cannot be read raises OSError.
    """
    import _tarvex

    shown = os.fspath(path)
    with open(path, "rb") as fh:
        data = fh.read()
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as e:
        line = data[: e.start].count(b"\n") + 1
        raise ValueError(f"{shown}:{line}: invalid UTF-8; expected a TOML text") from None
    try:
        doc = _toml().loads(text)
    except Exception as e:  # tomllib.TOMLDecodeError
        message = str(e)
        m = re.search(r"\(at line (\d+), column \d+\)|\(at end of document\)", message)
        line = int(m.group(1)) if m and m.group(1) else text.count("\n") + 1
        what = message[: m.start()].strip() if m else message
        raise ValueError(f"{shown}:{line}: {what}; expected a TOML document of [[rule]] tables") from None
    where = _Located(text)

    def fail(line: int, what: str) -> _RuleFileError:
        return _RuleFileError(f"{shown}:{line}: {what}")

    for key in doc:
        if key != "rule":
            raise fail(where.top(key),
                       f'unknown top-level key "{key}"; expected [[rule]] tables')
    tables = doc.get("rule", [])
    if not isinstance(tables, list) or not all(isinstance(t, dict) for t in tables):
        raise fail(1, '"rule" is not an array of tables; expected [[rule]] tables')
    if not tables:
        raise fail(1, "no rule; expected at least one [[rule]] table")
    rules = []
    for i, table in enumerate(tables):
        rules.append(_build(_tarvex, table, i, where, fail, shown, strict))
    return rules


def _build(tv: Any, table: dict[str, Any], i: int, where: _Located, fail: Callable[[int, str], Exception],
           shown: str, strict: bool) -> _tarvex.Rule:
    check = table.get("check")
    if check is None:
        raise fail(where.rule(i), 'rule without "check"; expected check = "<Rule constructor>"')
    if not isinstance(check, str) or check not in _ARGS:
        what = f'"{check}"' if isinstance(check, str) else _type_name(check)
        raise fail(where.key(i, "check"), f"unknown check {what}{_closest(str(check), _ARGS)}; expected one of: "
                   + ", ".join(_ARGS))
    arguments = _ARGS[check]
    allowed = _COMMON + tuple(name for name, _, _ in arguments)
    for key in table:
        if key not in allowed:
            raise fail(where.key(i, key), f'unknown key "{key}" for check "{check}"{_closest(key, allowed)}; '
                       f"expected one of: {', '.join(allowed)}")
    args = []
    for name, kind, required in arguments:
        if name not in table:
            if required:
                raise fail(where.rule(i), f'check "{check}" without "{name}"; expected {name} = '
                           + {"str": "a string", "predicate": "a predicate table",
                              "values": "an array of numbers or strings"}[kind])
            args.append(None)
            continue
        value = table[name]
        line = where.key(i, name)
        if kind == "str":
            if not isinstance(value, str):
                raise fail(line, f'"{name}" is {_type_name(value)}; expected a string')
            args.append(value)
        elif kind == "values":
            if not isinstance(value, list) or not all(
                    isinstance(v, (int, float, str)) and not isinstance(v, bool) for v in value):
                raise fail(line, f'"{name}" is not an array of numbers or strings; expected e.g. {name} = [1, 6]')
            args.append(value)
        else:
            args.append(_predicate(tv, value, lambda what, line=line: fail(line, what), name))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            rule = getattr(tv.Rule, check)(*args) if args else getattr(tv.Rule, check)()
        except ValueError as e:
            raise fail(where.rule(i), f"{e}; expected a valid rule") from None
    for w in caught:
        line = where.key(i, "field") if "has no field" in str(w.message) else where.key(i, "keyword")
        message = f"{shown}:{line}: {w.message}"
        if strict:
            raise fail(line, f"{w.message}; expected a name the keyword library knows") from None
        warnings.warn_explicit(message, w.category, shown, line)
    if "severity" in table:
        severity = table["severity"]
        if not isinstance(severity, str) or severity.lower() not in _SEVERITIES:
            raise fail(where.key(i, "severity"), f"severity {_show(severity)}; expected one of: "
                       + ", ".join(f'"{s}"' for s in _SEVERITIES))
        rule = rule.with_severity(getattr(tv.Severity, severity.capitalize()))
    scopes = [key for key in ("only_in", "except_in") if key in table]
    if len(scopes) == 2:
        raise fail(where.key(i, "except_in"), "both only_in and except_in; expected at most one of them")
    for key in scopes:
        patterns = table[key]
        if not isinstance(patterns, list) or not all(isinstance(p, str) for p in patterns):
            raise fail(where.key(i, key), f'"{key}" is not an array of strings; expected e.g. {key} = ["legacy/"]')
        rule = getattr(rule, key)(patterns)
    return rule


def _show(v: object) -> str:
    return f'"{v}"' if isinstance(v, str) else _type_name(v)


def _predicate(tv: Any, value: Any, fail: Callable[[str], Exception], name: str) -> _tarvex.Predicate:
    """A Predicate from its table form."""
    expected = ("expected a predicate table: { field, cmp, value }, { all = [...] }, { any = [...] } "
                "or { not = {...} }")
    if not isinstance(value, dict):
        raise fail(f'"{name}" is {_type_name(value)}; {expected}')
    keys = set(value)
    if keys == {"field", "cmp", "value"}:
        field, cmp, v = value["field"], value["cmp"], value["value"]
        if not isinstance(field, str):
            raise fail(f'predicate field is {_type_name(field)}; expected a string')
        if not isinstance(cmp, str) or cmp.lower() not in _CMP_NAMES:
            raise fail(f"predicate cmp {_show(cmp)}; expected one of: Eq, Ne, Lt, Le, Gt, Ge "
                       '(or "==", "!=", "<", "<=", ">", ">=")')
        if not isinstance(v, (int, float, str)) or isinstance(v, bool):
            raise fail(f"predicate value is {_type_name(v)}; expected a number or a string")
        return tv.Predicate.field(field, getattr(tv.Cmp, _CMP_NAMES[cmp.lower()]), v)
    if keys in ({"all"}, {"any"}):
        (key,) = keys
        items = value[key]
        if not isinstance(items, list):
            raise fail(f'"{key}" is {_type_name(items)}; expected an array of predicate tables')
        preds = [_predicate(tv, item, fail, key) for item in items]
        return tv.Predicate.all_(preds) if key == "all" else tv.Predicate.any_(preds)
    if keys == {"not"}:
        return tv.Predicate.not_(_predicate(tv, value["not"], fail, "not"))
    shown = ", ".join(sorted(keys)) or "no key"
    raise fail(f'predicate with {shown}; {expected}')


def default_rules() -> list[_tarvex.Rule]:
    """The rules ``tarvex check`` runs without a rule file: every built-in
    check that takes no argument (references with element connectivity,
    duplicate ids, unreferenced entities, rigid-body context, missing
    includes and parameters), each with its own severities."""
    import _tarvex

    return [getattr(_tarvex.Rule, name)() for name in DEFAULT_CHECKS]
