"""tarvex: fast, byte-exact access to LS-DYNA files from Python.

The native extension module ``_tarvex`` does the work; this package re-exports
its public names, carries the type stubs and adds ``PanicException``, the
exception raised for unrecoverable internal failures (a ``BaseException``
subclass, so ``except Exception`` does not catch it).

It also adds the report formats (``Report.to_json``, ``Report.to_sarif``,
``Report.to_junit`` and ``reports_to_json``, ``reports_to_sarif``,
``reports_to_junit`` for one report per deck), rule files (``load_rules``) and
the rules ``tarvex check`` runs by default (``default_rules``); the command
line is ``tarvex`` (or ``python -m tarvex``).  ``tarvex.runs`` works over many
runs at once, in this process, on an executor or on a Dask cluster.

It also adds the pandas bridges (pandas is optional and imported on first
use): the methods ``Binout.to_frame`` and ``Report.to_frame``, set on the
native classes when the package is imported, and the function
``table_to_frame`` for the column dicts of ``Deck.table`` and
``KeywordFile.parse_builtin``.
"""

import sys as _sys
import typing as _typing

import _tarvex
from _tarvex import *  # noqa: F401,F403

from tarvex import _d3plot
from tarvex._frames import binout_to_frame as _binout_to_frame
from tarvex._frames import report_to_frame as _report_to_frame
from tarvex._frames import table_to_frame
from tarvex._reports import report_to_json as _report_to_json
from tarvex._reports import report_to_junit as _report_to_junit
from tarvex._reports import report_to_sarif as _report_to_sarif
from tarvex._reports import reports_to_json, reports_to_junit, reports_to_sarif
from tarvex._rulefile import default_rules, load_rules

#: Raised for unrecoverable internal failures; created by ``_tarvex`` on import.
PanicException: type[BaseException] = _sys.modules["_tarvex_runtime"].PanicException

__version__ = "0.1.0"

# The native classes are final but accept new attributes: the bridges become
# ordinary methods of Binout and Report.
_binout_to_frame.__name__, _binout_to_frame.__qualname__ = "to_frame", "Binout.to_frame"
_report_to_frame.__name__, _report_to_frame.__qualname__ = "to_frame", "Report.to_frame"
_tarvex.Binout.to_frame = _binout_to_frame
_tarvex.Report.to_frame = _report_to_frame
for _name, _method in (("to_json", _report_to_json), ("to_sarif", _report_to_sarif), ("to_junit", _report_to_junit)):
    _method.__name__, _method.__qualname__ = _name, "Report." + _name
    setattr(_tarvex.Report, _name, _method)

# D3plot as a read-only mapping of its named arrays (lasso-python's names).
_tarvex.D3plot.__getitem__ = _d3plot.getitem
_tarvex.D3plot.__contains__ = _d3plot.contains
_tarvex.D3plot.__iter__ = _d3plot.iterate
_tarvex.D3plot.__len__ = _d3plot.length
_tarvex.D3plot.keys = _d3plot.keys

class Parameter(_typing.TypedDict):
    """One deck parameter, as ``Deck.parameters()`` and ``Deck.parameter(name)`` give it."""

    name: str
    type: str  # "R", "I" or "C"
    value: "float | int | str | None"
    text: str
    expression: bool
    local: bool
    file: str
    line: int
    keyword: str
    error: "str | None"


class StateSeries(_typing.TypedDict, total=False):
    """What ``Binout.read_states`` gives: time, values and ids; n_steps and n_channels without a selector."""

    time: _typing.Any
    values: _typing.Any
    ids: _typing.Any
    n_steps: int
    n_channels: int


class TimeSeries(_typing.TypedDict):
    """What ``Binout.read_time_series`` gives."""

    time: _typing.Any
    values: _typing.Any
    channel: str


class MissingInclude(_typing.TypedDict):
    """An include directive whose file does not exist, as ``IncludeNode.missing()`` lists it."""

    name: str
    resolved: str
    file: str
    line: int
    kind: str


_MME_NAMES = ("read_mme", "write_mme", "MmeTest", "MmeChannel", "ChannelCode")


def __getattr__(name: str) -> _typing.Any:
    # tarvex.runs (many runs on an executor or a Dask cluster) and the ISO-MME
    # names are imported on first use: `import tarvex` stays light.
    import importlib

    if name == "runs":
        return importlib.import_module("tarvex.runs")
    if name in _MME_NAMES:
        return getattr(importlib.import_module("tarvex._mme"), name)
    if name in ("iso18571", "Rating"):
        return getattr(importlib.import_module("tarvex._rating"), name)
    raise AttributeError(f"module 'tarvex' has no attribute {name!r}")


__all__ = [name for name in vars(_tarvex) if not name.startswith("_")] + [
    "PanicException", "table_to_frame", "Parameter", "MissingInclude", "StateSeries", "TimeSeries",
    "load_rules", "default_rules", "reports_to_json", "reports_to_sarif", "reports_to_junit",
    "read_mme", "write_mme", "MmeTest", "MmeChannel", "ChannelCode", "iso18571", "Rating"]
