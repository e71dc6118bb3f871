"""tarvex: fast, byte-exact access to LS-DYNA files from Python.

Type information of the package: every public name of the native extension
module, as the package re-exports it, and the names the package adds.
"""

import os
from collections.abc import Iterable, Mapping
from typing import Any

import pandas  # type: ignore[import-untyped, import-not-found, unused-ignore]

from tarvex import runs as runs
from tarvex._mme import ChannelCode as ChannelCode
from tarvex._mme import MmeChannel as MmeChannel
from tarvex._mme import MmeTest as MmeTest
from tarvex._mme import read_mme as read_mme
from tarvex._mme import write_mme as write_mme
from tarvex._rating import Rating as Rating
from tarvex._rating import iso18571 as iso18571
from tarvex._tarvex import *  # the stub of the native module, installed beside this file

#: Raised for broken internal invariants; a BaseException subclass.
PanicException: type[BaseException]

__version__: str

def table_to_frame(columns: Mapping[str, Any]) -> pandas.DataFrame:
    """A dict of keyword columns (Deck.table, Deck.table_with,
    KeywordFile.parse_builtin, KeywordFile.parse_schema) as a pandas DataFrame,
    one row per record; a field of k values per row becomes the columns
    name_1 .. name_k.  pandas is optional: ImportError names the extra."""

def load_rules(path: str | os.PathLike[str], *, strict: bool = False) -> list[Rule]:
    """The rules of a TOML rule file, in file order: one [[rule]] table per
    rule, named by its Rule constructor in `check`, with the constructor's
    argument names (keyword, field, values, require, when), and optional
    severity ("error", "warning", "info") and only_in or except_in.
    Predicates are tables: { field, cmp, value }, { all = [...] },
    { any = [...] }, { not = {...} }.  A malformed file raises ValueError
    "{path}:{line}: ..." naming what was expected; an unknown keyword or field
    name warns with the file and line, or raises with strict=True."""

def default_rules() -> list[Rule]:
    """The rules `tarvex check` runs without a rule file: every built-in check
    that takes no argument, with its own severities."""

def reports_to_json(reports: Iterable[Report], base_dir: str | os.PathLike[str] | None = None) -> str:
    """Several reports (one per deck) as one JSON document: tool, summary
    over all decks and reports, each as in Report.to_json."""

def reports_to_sarif(reports: Iterable[Report], base_dir: str | os.PathLike[str] | None = None) -> str:
    """Several reports as one SARIF 2.1.0 log with one run per deck."""

def reports_to_junit(reports: Iterable[Report], base_dir: str | os.PathLike[str] | None = None) -> str:
    """Several reports as one JUnit XML document with one testsuite per deck."""
