"""The ``tarvex`` command: check decks, show include trees, describe files and
export tables and time histories.

Exit status: 0 on success (for ``check``: no finding at or above
``--fail-on``), 1 when ``check`` finds such a finding, 2 for a usage error or
input that cannot be read.  Errors are one line on stderr; ``--debug`` shows
the traceback instead.  Output files are written whole or not at all.

Only argparse and the package are imported up front; numpy, pandas, tqdm and
pyarrow are imported by the subcommands that use them.
"""

from __future__ import annotations

import argparse
import os
import sys
from collections.abc import Sequence
from typing import TYPE_CHECKING, Any, NoReturn

from tarvex._sampling import SECONDS, uniform_interval

if TYPE_CHECKING:
    import _tarvex

_FORMATS = ("text", "json", "sarif", "junit", "github")
_FAIL_ON = {"error": 0, "warning": 1, "info": 2, "never": -1}
_TREE_DEPTH = 40  # tree levels drawn as indentation


class UsageError(Exception):
    """Bad input the command names on one line (exit status 2)."""


def _plural(n: int, word: str) -> str:
    return f"{n:,} {word}{'' if n == 1 else 's'}"


def _version() -> str:
    from tarvex import __version__

    return __version__


# --- output ------------------------------------------------------------------


def _check_output(path: str | None) -> None:
    """Refuse an output path before any work is done."""
    if path is None:
        return
    folder = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(folder):
        raise UsageError(f"cannot write {path}: the folder {folder} does not exist")
    if os.path.isdir(path):
        raise UsageError(f"cannot write {path}: it is a folder")


def _atomic_write(path: str, write: Any) -> None:
    """Call write(temporary path) for a file beside `path`, then move it into
    place; on any failure the temporary file is removed and `path` is left as
    it was."""
    import tempfile

    folder = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".", suffix=".part", dir=folder)
    os.close(fd)
    try:
        write(tmp)
        os.chmod(tmp, 0o666 & ~_umask())
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


def _umask() -> int:
    mask = os.umask(0)
    os.umask(mask)
    return mask


def _emit(text: str, output: str | None) -> None:
    if output is None:
        sys.stdout.write(text)
        sys.stdout.flush()
        return

    def write(tmp: str) -> None:
        with open(tmp, "w", encoding="utf-8", newline="\n") as fh:
            fh.write(text)

    _atomic_write(output, write)


def _progress(total: int, desc: str, unit: str) -> Any:
    """A tqdm bar on stderr when stderr is a terminal and there is more than
    one item (and tqdm is installed), else None."""
    if total < 2 or not sys.stderr.isatty():
        return None
    try:
        from tqdm import tqdm
    except ImportError:
        return None
    return tqdm(total=total, desc=desc, unit=unit, file=sys.stderr, leave=False)


# --- check ---------------------------------------------------------------------


def _rules(path: str | None) -> list[_tarvex.Rule]:
    from tarvex._rulefile import default_rules, load_rules

    if path is None:
        return default_rules()
    try:
        return load_rules(path, strict=True)
    except OSError as e:
        raise UsageError(f"cannot read rule file {path}: {e.strerror or e}") from None
    except ValueError as e:
        raise UsageError(str(e)) from None


def _open_deck(open_: Any, path: str) -> _tarvex.Deck:
    if os.path.isfile(path):
        kind = file_kind(path)
        if kind != "deck":
            content = "a binout" if kind == "binout" else "binary"
            raise UsageError(f"{path}: not a keyword deck (its content is {content})")
    try:
        deck: _tarvex.Deck = open_(path)
        return deck
    except Exception as e:
        message = _one_line(e)
        raise UsageError(message if path in message else f"cannot read deck {path}: {message}") from None


def cmd_check(args: argparse.Namespace) -> int:
    import _tarvex

    from tarvex import _reports

    _check_output(args.output)
    if args.relative_to is not None and not os.path.isdir(args.relative_to):
        raise UsageError(f"--relative-to {args.relative_to}: not a folder")
    rules = _rules(args.rules)
    reports: list[_tarvex.Report]
    if len(args.decks) == 1:
        reports = [_open_deck(_tarvex.parse_deck, args.decks[0]).validate(rules)]
    else:
        ws = _tarvex.Workspace()
        bar = _progress(len(args.decks), "checking", "deck")
        if bar is None:
            decks = [_open_deck(ws.parse_deck, p) for p in args.decks]
            reports = ws.validate_decks(decks, rules)
        else:
            reports = []
            with bar:
                for p in args.decks:
                    reports += ws.validate_decks([_open_deck(ws.parse_deck, p)], rules)
                    bar.update()
    base = args.relative_to
    fmt = args.format
    if fmt == "json":
        text = _reports.reports_to_json(reports, base)
    elif fmt == "sarif":
        text = _reports.reports_to_sarif(reports, base)
    elif fmt == "junit":
        text = _reports.reports_to_junit(reports, base)
    else:
        line = _reports.finding_github if fmt == "github" else _reports.finding_text
        text = "".join(line(f, base) + "\n" for r in reports for f in r.findings)
    _emit(text, args.output)
    counts = [sum(r.count(s) for r in reports) for s in (_tarvex.Severity.Error, _tarvex.Severity.Warning,
                                                         _tarvex.Severity.Info)]
    if sys.stderr.isatty():
        print(f"{_plural(sum(counts), 'finding')} ({_plural(counts[0], 'error')}, {_plural(counts[1], 'warning')}, "
              f"{counts[2]:,} info) in {_plural(len(reports), 'deck')}", file=sys.stderr)
    threshold = _FAIL_ON[args.fail_on]
    return 1 if threshold >= 0 and any(counts[: threshold + 1]) else 0


# --- tree ----------------------------------------------------------------------


def _shown_path(path: str, base: str) -> str:
    from tarvex._reports import _below

    rel = _below(path, base)
    return path if rel is None else rel


def cmd_tree(args: argparse.Namespace) -> int:
    import _tarvex

    deck = _open_deck(_tarvex.parse_deck, args.deck)
    root = deck.files()[0]
    base = os.path.dirname(root.path)
    missing: dict[str, list[dict[str, Any]]] = {}
    for m in _tarvex.parse_include_tree(root.path).missing():
        own = missing.setdefault(m["file"], [])
        if all((x["name"], x["line"]) != (m["name"], m["line"]) for x in own):
            own.append(dict(m))
    out: list[str] = []
    total = 0

    def label(f: _tarvex.File, shown: str) -> str:
        nonlocal total
        try:
            size = os.stat(f.path).st_size
            total += size
            text = f"{shown}  {size:,} bytes"
        except OSError as e:
            text = f"{shown}  ({e.strerror})"
        offsets = f.offsets
        if offsets:
            text += "  [" + " ".join(f"{k}={v}" for k, v in offsets.items() if v) + "]"
        return text

    out.append(label(root, root.path))
    # Depth first without recursion: include chains can be thousands of files deep.
    # Past _TREE_DEPTH levels the depth is written as a number instead of indentation.
    stack: list[tuple[Any, str, bool, int]] = [
        (item, "", i == 0, 1) for i, item in enumerate(reversed(_items(root, missing)))]
    while stack:
        item, prefix, last, depth = stack.pop()
        lead = prefix + ("└── " if last else "├── ") if depth <= _TREE_DEPTH else f"{' ' * 4 * _TREE_DEPTH}[{depth}] "
        if isinstance(item, dict):
            out.append(f"{lead}{item['name']}  MISSING (line {item['line']}: looked for {item['resolved']})")
            continue
        out.append(lead + label(item, _shown_path(item.path, base)))
        inner = prefix + ("    " if last else "│   ") if depth < _TREE_DEPTH else prefix
        items = _items(item, missing)
        stack += [(x, inner, i == 0, depth + 1) for i, x in enumerate(reversed(items))]
    n_missing = sum(len(v) for v in missing.values())
    out.append(f"{_plural(len(deck.files()), 'file')}, {total:,} bytes"
               + (f", {_plural(n_missing, 'missing include')}" if n_missing else ""))
    _emit("\n".join(out) + "\n", None)
    return 0


def _items(f: _tarvex.File, missing: dict[str, list[dict[str, Any]]]) -> list[Any]:
    """What a file includes: its file instances, then its missing includes."""
    return list(f.children()) + missing.get(f.path, [])


# --- info ----------------------------------------------------------------------


def file_kind(path: str) -> str:
    """"deck", "binout" or "d3plot", told by the file's first bytes; UsageError
    when it is none of them or cannot be read."""
    try:
        with open(path, "rb") as fh:
            head = fh.read(4096)
    except OSError as e:
        raise UsageError(f"cannot read {path}: {e.strerror or e}") from None
    if (len(head) >= 8 and head[0] == 8 and head[1] in (4, 8) and head[2] in (4, 8) and head[3] in (1, 4, 8)
            and head[4] in (1, 4, 8) and head[5] in (0, 1)):
        return "binout"
    if b"\0" not in head:
        # Text in any ASCII-compatible encoding (UTF-8, Latin-1, Shift-JIS comments):
        # no NUL byte and hardly any control character.
        controls = sum(c < 32 and c not in (9, 10, 12, 13) or c == 127 for c in head)
        if controls <= len(head) // 100:
            return "deck"
    if len(head) >= 64 * 4:
        return "d3plot"
    raise UsageError(f"{path}: not a keyword deck, a binout or a d3plot")


def _states(b: _tarvex.Binout, path: list[str]) -> list[str]:
    import re

    return [c for c in b.channels(path) if re.fullmatch(r"d\d+", c)]


def _binout_branches(b: _tarvex.Binout, path: list[str]) -> list[tuple[list[str], list[str]]]:
    """(branch path, its state directories) of every branch at any depth."""
    states = _states(b, path)
    if states:
        return [(path, states)]
    out = []
    for child in b.channels(path):
        if child != "metadata" and b.channels(path + [child]):
            out += _binout_branches(b, path + [child])
    return out


def _info_binout(path: str) -> list[str]:
    import _tarvex

    b = _tarvex.Binout(path)
    out = [f"binout {path}: {_plural(len(b.files), 'file')}"]
    for branch, states in _binout_branches(b, []):
        variables = [v for v in b.channels(branch + [states[0]]) if v != "time"]
        t0 = b.read_f64(branch + [states[0], "time"])
        t1 = b.read_f64(branch + [states[-1], "time"])
        span = f", time {_num(t0[0])} to {_num(t1[0])}" if t0.size and t1.size else ""
        out.append(f"  {'/'.join(branch)}: {_plural(len(states), 'state')}{span}")
        out.append("    " + " ".join(variables))
    return out


def _num(x: float) -> str:
    return f"{x:.6g}"


def _info_d3plot(path: str) -> list[str]:
    import _tarvex

    d = _tarvex.D3plot(path)
    control = d.control
    times = d.times()
    out = [f"d3plot {path}: {_plural(d.num_states, 'state')}"
           + (f", time {_num(times[0])} to {_num(times[-1])}" if len(times) else "")]
    title = str(control.get("TITLE", "")).strip()
    if title:
        out.append(f"  title: {title}")
    words = ("FILETYPE", "NDIM", "NUMNP", "NEL8", "NELT", "NEL2", "NEL4", "NMMAT", "NGLBV", "NV3D", "NV2D",
             "NV1D", "MAXINT", "IT", "IU", "IV", "IA")
    out.append("  " + " ".join(f"{w}={control[w]}" for w in words if w in control))
    out.append("  arrays:")
    names = d.keys()
    width = max((len(n) for n in names), default=0)
    per_state = set(d.arrays())
    for name in names:
        if name in per_state:
            shape = (d.num_states,) + tuple(d.array(name, [0]).shape[1:]) if d.num_states else (0,)
        else:
            shape = tuple(d[name].shape)
        out.append(f"    {name:<{width}}  {shape}")
    return out


def _info_deck(path: str) -> list[str]:
    from collections import Counter

    import _tarvex

    deck = _open_deck(_tarvex.parse_deck, path)
    files = deck.files()
    counts: Counter[str] = Counter()
    for f in files:
        counts.update(k.name.upper() for k in f.keywords())
    out = [f"deck {path}: {_plural(len(files), 'file')}, {_plural(sum(counts.values()), 'keyword block')}"]
    out.append("  definitions:")
    for kind, n in deck.definition_counts():
        out.append(f"    {kind:<14} {n:>10,}")
    out.append("  keywords:")
    for name, n in sorted(counts.items(), key=lambda kv: (-kv[1], kv[0])):
        out.append(f"    {name:<40} {n:>8,}")
    return out


def cmd_info(args: argparse.Namespace) -> int:
    path = args.file
    if os.path.isdir(path):
        raise UsageError(f"{path}: is a folder; expected a keyword deck, a binout or a d3plot file")
    kind = file_kind(path)
    try:
        lines = {"deck": _info_deck, "binout": _info_binout, "d3plot": _info_d3plot}[kind](path)
    except UsageError:
        raise
    except Exception as e:
        if kind == "d3plot":
            raise UsageError(f"{path}: not a keyword deck, a binout or a d3plot ({_one_line(e)})") from None
        raise UsageError(f"cannot read {kind} {path}: {_one_line(e)}") from None
    _emit("\n".join(lines) + "\n", None)
    return 0


# --- export ----------------------------------------------------------------------


def _writer(to: str) -> str:
    ext = os.path.splitext(to)[1].lower()
    if ext == ".csv":
        return "csv"
    if ext in (".parquet", ".pq"):
        return "parquet"
    raise UsageError(f"--to {to}: unknown output format {ext or '(no extension)'}; expected .csv or .parquet")


def _write_frame(frame: Any, to: str, kind: str) -> None:
    if kind == "parquet":
        try:
            import pyarrow  # noqa: F401
        except ImportError:
            raise UsageError("writing Parquet needs pyarrow: pip install pyarrow") from None
        frame.columns = [str(c) for c in frame.columns]
        _atomic_write(to, lambda tmp: frame.to_parquet(tmp, index=False))
    else:
        _atomic_write(to, lambda tmp: frame.to_csv(tmp, index=False))


def _pandas() -> Any:
    try:
        import pandas
    except ImportError:
        raise UsageError("export needs pandas: pip install 'tarvex[pandas]'") from None
    return pandas


def cmd_export(args: argparse.Namespace) -> int:
    import _tarvex

    from tarvex import table_to_frame

    out_kind = _writer(args.to)
    _check_output(args.to)
    kind = file_kind(args.file)
    _pandas()
    if kind == "deck":
        if len(args.what) != 1:
            raise UsageError("export of a deck takes one KEYWORD: tarvex export DECK KEYWORD --to FILE")
        if args.ids is not None or args.cfc is not None:
            raise UsageError("--ids and --cfc apply to a binout, not to a deck")
        deck = _open_deck(_tarvex.parse_deck, args.file)
        frame = table_to_frame(deck.table(args.what[0], defaults=args.defaults))
    elif kind == "binout":
        if len(args.what) != 2:
            raise UsageError("export of a binout takes BRANCH VARIABLE: tarvex export BINOUT BRANCH VARIABLE --to FILE")
        frame = _channels(args)
    else:
        raise UsageError(f"{args.file}: export reads a keyword deck or a binout, not a {kind}")
    _write_frame(frame, args.to, out_kind)
    return 0


def _channels(args: argparse.Namespace) -> Any:
    import _tarvex
    import numpy as np

    branch, variable = args.what
    try:
        b = _tarvex.Binout(args.file)
        frame = b.to_frame(branch, variable, ids=args.ids).reset_index()
    except (KeyError, ValueError, OSError, RuntimeError) as e:
        raise UsageError(f"{args.file}: {_one_line(e)}") from None
    if args.cfc is not None:
        try:
            dt = uniform_interval(frame["time"].to_numpy(), f"{branch}/{variable}", "a filter")
        except ValueError as e:
            raise UsageError(str(e)) from None
        values = frame.iloc[:, 1:].to_numpy(dtype=np.float64)
        filtered = _tarvex.cfc(values.T, float(args.cfc), dt * SECONDS[args.time_unit]).T
        frame.iloc[:, 1:] = filtered
    return frame


# --- the parser -------------------------------------------------------------------


def _parser() -> argparse.ArgumentParser:
    debug = argparse.ArgumentParser(add_help=False)
    debug.add_argument("--debug", action="store_true", default=argparse.SUPPRESS,
                       help="show the traceback of an error instead of one line")
    p = argparse.ArgumentParser(
        prog="tarvex", parents=[debug],
        description="Check LS-DYNA keyword decks, show their include trees, describe decks, binout and "
                    "d3plot files, and export keyword tables and time histories.",
        epilog="Exit status: 0 success, 1 findings at or above --fail-on (check), 2 usage error or "
               "unreadable input.")
    p.add_argument("--version", action="version", version=f"tarvex {_version()}")
    sub = p.add_subparsers(dest="command", metavar="COMMAND", required=True)

    c = sub.add_parser(
        "check", parents=[debug], help="validate decks and report the findings",
        description="Validate each deck (several decks through one shared file cache) and write the findings. "
                    "Without --rules: every built-in check that takes no argument (references with element "
                    "connectivity, duplicate ids, unreferenced entities, rigid-body context, missing includes, "
                    "parameters).")
    c.add_argument("decks", nargs="+", metavar="DECK", help="root keyword file of a deck")
    c.add_argument("--rules", metavar="FILE", help="a TOML rule file ([[rule]] tables)")
    c.add_argument("--format", choices=_FORMATS, default="text",
                   help="text: path:line: severity rule message (default); json; sarif (SARIF 2.1.0); "
                        "junit (JUnit XML); github (workflow annotations)")
    c.add_argument("--output", metavar="FILE", help="write the report to FILE (default: standard output)")
    c.add_argument("--fail-on", choices=tuple(_FAIL_ON), default="error",
                   help="exit with status 1 when a finding is at or above this severity (default: error)")
    c.add_argument("--relative-to", metavar="DIR",
                   help="write the paths of files below DIR relative to it (SARIF: relative URIs)")
    c.set_defaults(run=cmd_check)

    t = sub.add_parser("tree", parents=[debug], help="show a deck's include tree",
                       description="The include tree of a deck with file sizes, transform offsets and the "
                                   "includes whose file does not exist.")
    t.add_argument("deck", metavar="DECK")
    t.set_defaults(run=cmd_tree)

    i = sub.add_parser("info", parents=[debug], help="describe a deck, binout or d3plot",
                       description="Tell the kind of a file by its content and describe it: a deck's "
                                   "definition counts and keywords; a binout's branches, variables, states "
                                   "and time range; a d3plot's control words, states, time range and arrays.")
    i.add_argument("file", metavar="FILE")
    i.set_defaults(run=cmd_info)

    e = sub.add_parser(
        "export", parents=[debug], help="write a keyword table or binout time histories to CSV or Parquet",
        description="tarvex export DECK KEYWORD --to nodes.csv writes a keyword's table (one row per record); "
                    "tarvex export BINOUT BRANCH VARIABLE [--ids ...] [--cfc 180] --to channels.csv writes "
                    "time histories, one column per entity.  The format follows the extension: .csv, or "
                    ".parquet (needs pyarrow).")
    e.add_argument("file", metavar="FILE", help="a keyword deck or a binout")
    e.add_argument("what", nargs="+", metavar="NAME", help="KEYWORD for a deck; BRANCH VARIABLE for a binout")
    e.add_argument("--to", required=True, metavar="FILE", help="the output file (.csv or .parquet)")
    e.add_argument("--ids", type=int, nargs="+", metavar="ID", help="binout: the entity ids to export")
    e.add_argument("--cfc", type=float, metavar="CLASS", help="binout: filter with this SAE J211 class (60, 180, ...)")
    e.add_argument("--time-unit", choices=tuple(SECONDS), default="s",
                   help="binout: the model's time unit, for --cfc (default: s)")
    e.add_argument("--defaults", action="store_true",
                   help="deck: blank fields take the manual's defaults")
    e.set_defaults(run=cmd_export)
    return p


def _one_line(e: BaseException) -> str:
    if isinstance(e, KeyError) and len(e.args) == 1 and isinstance(e.args[0], str):
        text = e.args[0]
    elif isinstance(e, OSError) and e.strerror and e.filename:
        text = f"{e.filename}: {e.strerror}"
    else:
        text = str(e) or type(e).__name__
    notes = getattr(e, "__notes__", None) or []
    return " ".join([text, *(f"({n})" for n in notes)]).replace("\n", " ")


def main(argv: Sequence[str] | None = None) -> int:
    """Run the command line with `argv` (default: sys.argv[1:]); the exit status."""
    parser = _parser()
    args = parser.parse_args(argv)
    debug = getattr(args, "debug", False)
    try:
        status: int = args.run(args)
        return status
    except UsageError as e:
        if debug:
            raise
        return _error(args.command, str(e))
    except KeyboardInterrupt:
        return 130
    except BrokenPipeError:
        # the reader of standard output went away (tarvex check ... | head)
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return 1
    except Exception as e:
        if debug:
            raise
        return _error(args.command, _one_line(e))


def _error(command: str, message: str) -> int:
    print(f"tarvex {command}: error: {message}", file=sys.stderr)
    return 2


def run() -> NoReturn:
    """The console script's entry point."""
    raise SystemExit(main())
