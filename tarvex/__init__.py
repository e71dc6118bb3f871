"""tarvex: fast, byte-exact access to LS-DYNA files from Python.

The native extension module ``_tarvex`` does the work; this package re-exports
its public names, carries the type stubs and adds ``PanicException``, the
exception raised for unrecoverable internal failures (a ``BaseException``
subclass, so ``except Exception`` does not catch it).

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

#: Raised for unrecoverable internal failures; created by ``_tarvex`` on import.
PanicException: type[BaseException] = _sys.modules["_tarvex_runtime"].PanicException

__version__ = "0.1.0"

# The native classes are final but accept new attributes: the bridges become
# ordinary methods of Binout and Report.
_binout_to_frame.__name__, _binout_to_frame.__qualname__ = "to_frame", "Binout.to_frame"
_report_to_frame.__name__, _report_to_frame.__qualname__ = "to_frame", "Report.to_frame"
_tarvex.Binout.to_frame = _binout_to_frame
_tarvex.Report.to_frame = _report_to_frame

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


__all__ = [name for name in vars(_tarvex) if not name.startswith("_")] + [
    "PanicException", "table_to_frame", "Parameter", "MissingInclude", "StateSeries", "TimeSeries"]
