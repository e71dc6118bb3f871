"""Many runs of one model: time histories, d3plot reductions and deck checks
over a design study, a robustness study or a training set.

Each function takes a list of run paths and runs

- on a Dask cluster with ``client=`` (a ``dask.distributed.Client``; a
  ``LocalCluster`` or a scheduler address on many machines: the paths must
  name the same files on every worker, i.e. a shared file system);
- on any ``concurrent.futures.Executor`` with ``executor=`` (a
  ``ProcessPoolExecutor``, for example);
- in this process when given neither.

Every task opens only its own files, on its worker: paths travel there,
arrays come back.  Results are in input order.  A run that fails (a missing or
corrupt file) gives an entry naming the run and its error and does not fail
the batch; ``errors="raise"`` raises the run's error instead, with the run
named in a note.

dask, distributed and xarray form the extra ``tarvex[runs]``; pandas is
needed for ``reduce_d3plot`` (extra ``pandas``).  They are imported when a
function needs them.
"""

from __future__ import annotations

import dataclasses
import os
import uuid
from collections.abc import Callable, Sequence
from typing import TYPE_CHECKING, Any, Literal

from tarvex._sampling import seconds_per, uniform_interval

if TYPE_CHECKING:
    import numpy as np
    import pandas  # type: ignore[import-untyped, import-not-found, unused-ignore]
    import xarray  # type: ignore[import-untyped, import-not-found, unused-ignore]

    import tarvex

__all__ = ["RunError", "read_channels", "reduce_d3plot", "validate_decks"]

Errors = Literal["report", "raise"]
_REDUCERS = ("max", "min", "mean", "final")
_MAX_CHUNK = 8  # runs per task at most: a task's result stays small


@dataclasses.dataclass(frozen=True)
class RunError:
    """A run that failed: its path, the exception's type name and message."""

    run: str
    error: str
    type: str

    def __str__(self) -> str:
        return f"{self.run}: {self.type}: {self.error}"


# --- where the tasks run ------------------------------------------------------------


def _require(module: str, extra: str, what: str) -> Any:
    import importlib

    try:
        return importlib.import_module(module)
    except ImportError as e:
        raise ImportError(f"{what} needs {module.split('.')[0]}, an optional dependency of tarvex: "
                          f"pip install 'tarvex[{extra}]'") from e


def _failure(run: str, e: BaseException) -> RunError:
    return RunError(run, str(e), type(e).__name__)


def _map(fn: Callable[..., Any], runs: Sequence[str], kwargs: dict[str, Any], client: Any, executor: Any,
         progress: bool, errors: Errors) -> list[Any]:
    """fn(run, **kwargs) for every run, where asked; the results in input order.
    With errors="report" a task returns a RunError for a run that fails.

    On a client or an executor the runs go in chunks (about four per worker,
    at most eight runs each), so that the cost of a task (scheduling,
    messages) is paid per chunk, not per run."""
    if client is not None and executor is not None:
        raise ValueError("pass client= or executor=, not both")
    if errors not in ("report", "raise"):
        raise ValueError(f"errors must be 'report' or 'raise', not {errors!r}")
    kwargs = dict(kwargs, catch=errors == "report")
    if client is None and executor is None:
        bar = _bar(len(runs), progress)
        out = []
        for run in runs:
            out.append(fn(run, **kwargs))
            if bar is not None:
                bar.update()
        if bar is not None:
            bar.close()
        return out
    workers = _workers(client, executor)
    size = min(_MAX_CHUNK, max(1, -(-len(runs) // (4 * workers))))
    chunks = [list(runs[i:i + size]) for i in range(0, len(runs), size)]
    if client is not None:
        distributed = _require("distributed", "runs", "client=")
        futures = client.map(_chunk, chunks, fn=fn, kwargs=kwargs, pure=False)
        if progress:
            distributed.progress(futures)
        # Fetched as they finish and released, so that a worker holds no more
        # than the results in flight, however many runs there are.
        position = {f.key: i for i, f in enumerate(futures)}
        done: list[Any] = [None] * len(futures)
        for f, result in distributed.as_completed(futures, with_results=True):
            done[position[f.key]] = result
            f.release()
    else:
        futures = [executor.submit(_chunk, chunk, fn=fn, kwargs=kwargs) for chunk in chunks]
        bar = _bar(len(runs), progress)
        if bar is not None:
            import concurrent.futures

            sizes = {f: len(c) for f, c in zip(futures, chunks)}
            for f in concurrent.futures.as_completed(futures):
                bar.update(sizes[f])
            bar.close()
        done = [f.result() for f in futures]
    return [r for chunk in done for r in chunk]


def _chunk(runs: list[str], *, fn: Callable[..., Any], kwargs: dict[str, Any]) -> list[Any]:
    """One task: fn over a few runs, one after another."""
    return [fn(run, **kwargs) for run in runs]


def _workers(client: Any, executor: Any) -> int:
    if client is not None:
        try:
            n = int(sum(w.get("nthreads", 1) for w in client.scheduler_info()["workers"].values()))
        except Exception:
            n = 0
        return max(1, n)
    return max(1, int(getattr(executor, "_max_workers", 0) or os.cpu_count() or 1))


def _bar(total: int, progress: bool) -> Any:
    if not progress:
        return None
    try:
        from tqdm.auto import tqdm  # type: ignore[import-untyped, import-not-found, unused-ignore]
    except ImportError:
        raise ImportError("progress=True needs tqdm (or a Dask client): pip install 'tarvex[cli]'") from None
    return tqdm(total=total, unit="run")


def _guard(run: str, catch: bool, work: Callable[[], Any]) -> Any:
    """work(), or a RunError for `run` when it fails and failures are caught;
    uncaught, the error gets a note naming the run."""
    try:
        return work()
    except Exception as e:
        if catch:
            return _failure(run, e)
        if hasattr(e, "add_note"):
            e.add_note(f"run: {run}")
        raise


def _runs(paths: Sequence[str | os.PathLike[str]], what: str) -> list[str]:
    if isinstance(paths, (str, bytes, os.PathLike)):
        raise TypeError(f"{what} must be a sequence of paths, not a single path")
    return [os.fspath(p) for p in paths]


# --- time histories ---------------------------------------------------------------------


def _channels_task(run: str, *, branch: str, variable: str, ids: Sequence[int] | None,
                   names: Sequence[str] | None, cfc: float | None, time_unit: float,
                   time: np.ndarray | None, catch: bool) -> Any:
    def work() -> tuple[np.ndarray, np.ndarray, list[Any]]:
        import numpy as np

        import tarvex

        b = tarvex.Binout(run)
        if names is not None:
            d = b.read_states(branch, variable, names=list(names))
            labels: list[Any] = list(names)
        elif ids is not None:
            d = b.read_states(branch, variable, ids=list(ids))
            labels = [int(i) for i in ids]
        else:
            d = b.read_states(branch, variable)
            labels = [int(i) for i in np.asarray(d["ids"])]
        t = np.asarray(d["time"], dtype=np.float64)
        values = np.asarray(d["values"], dtype=np.float64).reshape(len(t), -1)
        if cfc is not None:
            dt = uniform_interval(t, f"{branch}/{variable}", "a filter")
            values = tarvex.cfc(np.ascontiguousarray(values.T), float(cfc), dt * time_unit).T
        if time is not None:
            if len(t) == 0:
                raise ValueError(f"{branch}/{variable}: no state to resample")
            values = np.stack([np.interp(time, t, values[:, k]) for k in range(values.shape[1])], axis=1) \
                if values.shape[1] else np.empty((len(time), 0))
            t = np.asarray(time, dtype=np.float64)
        return t, values, labels

    return _guard(run, catch, work)


def read_channels(binouts: Sequence[str | os.PathLike[str]], branch: str, variable: str, *,
                  ids: Sequence[int] | None = None, names: Sequence[str] | None = None, cfc: float | None = None,
                  time: Sequence[float] | np.ndarray | None = None, time_unit: Literal["s", "ms", "us"] = "s",
                  client: Any = None, executor: Any = None, errors: Errors = "report",
                  progress: bool = False) -> xarray.DataArray:
    """One variable of a binout branch for every run, as an ``xarray.DataArray``
    with the dimensions (run, time, entity).

    ``ids`` or ``names`` select the entities (default: all the branch has);
    ``cfc`` filters every channel with that SAE J211 class, the sample interval
    taken from each run's time axis in ``time_unit``.  ``time`` is a common time
    base every run is resampled to (linear interpolation, after filtering);
    without it, the runs must share one time base, else ValueError.

    A run that fails is a row of NaN, and ``result.attrs["errors"]`` maps its
    path to the error; ``errors="raise"`` raises instead.  Needs xarray
    (``pip install 'tarvex[runs]'``).
    """
    import numpy as np

    xr = _require("xarray", "runs", "read_channels")
    runs = _runs(binouts, "binouts")
    if ids is not None and names is not None:
        raise ValueError("pass ids= or names=, not both")
    seconds = seconds_per(time_unit)
    base = None if time is None else np.asarray(time, dtype=np.float64)
    if base is not None and (base.ndim != 1 or len(base) == 0):
        raise ValueError("time must be a non-empty 1-D sequence of times")
    results = _map(_channels_task, runs, dict(branch=branch, variable=variable, ids=ids, names=names, cfc=cfc,
                                               time_unit=seconds, time=base),
                   client, executor, progress, errors)
    ok = [(run, r) for run, r in zip(runs, results) if not isinstance(r, RunError)]
    failed = {r.run: str(r) for r in results if isinstance(r, RunError)}
    if not ok:
        t_axis = base if base is not None else np.empty(0)
        labels: list[Any] = list(names if names is not None else ids if ids is not None else [])
    else:
        first_run, (t_axis, _, labels) = ok[0]
        for run, (t, _, lab) in ok[1:]:
            if base is None and not (len(t) == len(t_axis) and np.array_equal(t, t_axis)):
                raise ValueError(
                    f"the runs do not share one time base: {run} has {len(t)} states from {_num(t)} to {_num(t, -1)}, "
                    f"{first_run} has {len(t_axis)} from {_num(t_axis)} to {_num(t_axis, -1)}; pass time= to "
                    "resample every run to a common one")
            if lab != labels:
                raise ValueError(f"the runs do not hold the same entities: {run} has {_show(lab)}, {first_run} has "
                                 f"{_show(labels)}; select them with ids= or names=")
    data = np.full((len(runs), len(t_axis), len(labels)), np.nan)
    for i, r in enumerate(results):
        if not isinstance(r, RunError):
            data[i] = r[1]
    result: xarray.DataArray = xr.DataArray(
        data, dims=("run", "time", "entity"),
        coords={"run": runs, "time": np.asarray(t_axis, dtype=np.float64), "entity": labels},
        name=variable, attrs={"branch": branch, "variable": variable, "cfc": cfc, "errors": failed})
    return result


def _num(t: np.ndarray, i: int = 0) -> str:
    return f"{t[i]:.6g}" if len(t) else "-"


def _show(labels: list[Any]) -> str:
    return str(labels) if len(labels) <= 6 else f"{len(labels)} entities"


# --- d3plot reductions --------------------------------------------------------------


_ELEMENT_KINDS = ("solid", "shell", "beam", "tshell")


def _reduce_task(run: str, *, array: str, reducer: str | Callable[[np.ndarray], float], by: str | None,
                 states: Sequence[int] | None, catch: bool) -> Any:
    def work() -> tuple[np.ndarray, np.ndarray]:
        import numpy as np

        import tarvex

        d = tarvex.D3plot(run)
        if array not in d.arrays():
            raise KeyError(f"{array}: not a per-state array of this d3plot")
        selected = list(range(d.num_states)) if states is None else [int(s) for s in states]
        if reducer == "final":
            selected = selected[-1:]
        if not selected:
            raise ValueError("no state selected")
        values = d.array(array, selected)  # a zero-copy view where the file allows
        if by is None:
            return np.array([0]), np.array([_reduce(values, reducer)])
        if array.startswith("part_"):
            part_ids = np.asarray(d["part_ids"])
            if values.shape[1] != len(part_ids):
                raise ValueError(f"{array} has {values.shape[1]} parts, the d3plot {len(part_ids)}")
            return part_ids, np.array([_reduce(values[:, p], reducer) for p in range(values.shape[1])])
        kind = next((k for k in _ELEMENT_KINDS if array.startswith(f"element_{k}_")), None)
        if kind is None:
            raise ValueError(f"by='part' takes an element or part array, not {array}")
        part_ids = np.asarray(d["part_ids"])
        index = np.asarray(d[f"element_{kind}_part_indexes"])
        return part_ids, _by_part(values, index, len(part_ids), reducer)

    return _guard(run, catch, work)


def _reduce(values: np.ndarray, reducer: str | Callable[[np.ndarray], float]) -> float:
    import numpy as np

    if callable(reducer):
        return float(reducer(values))
    if values.size == 0:
        return float("nan")
    if reducer == "mean":
        return float(np.mean(values, dtype=np.float64))
    return float(np.min(values) if reducer == "min" else np.max(values))


def _by_part(values: np.ndarray, index: np.ndarray, n_parts: int,
             reducer: str | Callable[[np.ndarray], float]) -> np.ndarray:
    """values [states, elements, ...] reduced per part, index giving each element's part (0-based)."""
    import numpy as np

    if values.shape[1] != len(index):
        raise ValueError(f"the array has {values.shape[1]} elements, the part index {len(index)}")
    if len(index) and (index.min() < 0 or index.max() >= n_parts):
        raise ValueError("an element's part index is out of range")
    if callable(reducer):
        return np.array([float(reducer(values[:, index == p])) if np.any(index == p) else np.nan
                         for p in range(n_parts)])
    out = np.full(n_parts, np.nan)
    counts = np.bincount(index, minlength=n_parts)
    present = counts > 0
    if len(index) == 0:
        return out
    # Each element over the states and its points, straight from the (strided) views:
    # no copy of the array is made.
    axes = (0,) + tuple(range(2, values.ndim))
    if reducer == "mean":
        per_element = np.sum(values, axis=axes, dtype=np.float64)
        points = values.size // len(index)
        out[present] = np.bincount(index, weights=per_element, minlength=n_parts)[present] / (counts[present] * points)
        return out
    take_max = reducer != "min"
    per_element = (np.max(values, axis=axes) if take_max else np.min(values, axis=axes)).astype(np.float64)
    # Per part: the elements sorted by part, then one reduceat.
    order = np.argsort(index, kind="stable")
    starts = np.flatnonzero(np.r_[True, np.diff(index[order]) != 0])
    ufunc = np.maximum if take_max else np.minimum
    out[index[order][starts]] = ufunc.reduceat(per_element[order], starts)
    return out


def reduce_d3plot(d3plots: Sequence[str | os.PathLike[str]], array: str,
                  reducer: Literal["max", "min", "mean", "final"] | Callable[[np.ndarray], float] = "max", *,
                  by: Literal["part"] | None = "part", states: Sequence[int] | None = None, client: Any = None,
                  executor: Any = None, errors: Errors = "report", progress: bool = False) -> pandas.DataFrame:
    """One per-state d3plot array reduced to a number per part, for every run:
    a pandas DataFrame with one row per run (index "run") and one column per
    part id (columns "part").

    ``array`` is a name of ``D3plot.array`` (element_shell_effective_plastic_strain,
    part_internal_energy, ...).  ``reducer``: "max", "min" or "mean" over the
    selected states and every value of the part's elements (all integration
    points and layers); "final" the largest value of the part at the last
    selected state; or a callable that takes one part's values [states,
    elements, ...] (a part array: [states]) and returns a number.  ``states``
    selects states (default all; negative indices count from the end);
    ``by=None`` reduces the whole array to one column.

    Each worker reduces its run's array straight from zero-copy views of the
    mapped files, without copying it.  A run that fails is a row of NaN and
    ``result.attrs["errors"]`` maps its path to the error.  Needs pandas.
    """
    import numpy as np

    pd = _require("pandas", "pandas", "reduce_d3plot")
    runs = _runs(d3plots, "d3plots")
    if not callable(reducer) and reducer not in _REDUCERS:
        raise ValueError(f"reducer must be one of {', '.join(_REDUCERS)} or a callable, not {reducer!r}")
    if by not in ("part", None):
        raise ValueError(f"by must be 'part' or None, not {by!r}")
    results = _map(_reduce_task, runs, dict(array=array, reducer=reducer, by=by, states=states), client, executor,
                   progress, errors)
    parts: list[int] = sorted({int(p) for r in results if not isinstance(r, RunError) for p in r[0]})
    column = {p: j for j, p in enumerate(parts)}
    data = np.full((len(runs), len(parts)), np.nan)
    for i, r in enumerate(results):
        if not isinstance(r, RunError):
            for p, v in zip(r[0], r[1]):
                data[i, column[int(p)]] = v
    columns = pd.Index(parts, name="part") if by == "part" else pd.Index(["value"])
    frame = pd.DataFrame(data, index=pd.Index(runs, name="run"), columns=columns)
    frame.attrs["errors"] = {r.run: str(r) for r in results if isinstance(r, RunError)}
    frame.attrs["array"] = array
    return frame


# --- decks ----------------------------------------------------------------------------

# The workspace of this process's current batch: decks of one batch that share
# includes share the cache; a new batch starts a new one, so that files changed
# between batches are read again.
_WORKSPACE: tuple[str, Any] | None = None


def _workspace(batch: str) -> tarvex.Workspace:
    global _WORKSPACE
    import tarvex

    if _WORKSPACE is None or _WORKSPACE[0] != batch:
        _WORKSPACE = (batch, tarvex.Workspace())
    ws: tarvex.Workspace = _WORKSPACE[1]
    return ws


def _validate_task(run: str, *, rules: list[tarvex.Rule], batch: str, catch: bool) -> Any:
    def work() -> tarvex.Report:
        ws = _workspace(batch)
        return ws.validate_decks([ws.parse_deck(run)], rules)[0]

    return _guard(run, catch, work)


def validate_decks(decks: Sequence[str | os.PathLike[str]], rules: Sequence[tarvex.Rule] | None = None, *,
                   client: Any = None, executor: Any = None, errors: Errors = "report",
                   progress: bool = False) -> list[tarvex.Report | RunError]:
    """Validate every deck against ``rules`` (default: ``tarvex.default_rules()``):
    one ``Report`` per deck, in input order, or a ``RunError`` for a deck that
    cannot be read.  Each worker parses through its own ``Workspace``, so decks
    that share includes on one worker read them once.  Rules travel by value."""
    global _WORKSPACE
    from tarvex._rulefile import default_rules

    runs = _runs(decks, "decks")
    rule_list = default_rules() if rules is None else list(rules)
    try:
        return _map(_validate_task, runs, dict(rules=rule_list, batch=uuid.uuid4().hex), client, executor,
                    progress, errors)
    finally:
        if client is None and executor is None:
            _WORKSPACE = None  # this process's cache goes with the batch
