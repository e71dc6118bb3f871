"""Parametrized decks against the same deck without parameters, and against ansys-dyna-core.

Two figures:

1. The full-vehicle deck of deck.py written twice: as is, and with main.k defining
   5,000 parameters and 500 expressions that its sections (thickness), materials
   (density, modulus) and 1,000 part ids use.  parse_deck + table("SECTION_SHELL") +
   validation with every built-in rule (parameters_resolve included), timed on both.
   Goal: the parametrized deck costs at most 10 % more.
2. ansys-dyna-core (pip install ansys-dyna-core) loading the parametrized main.k and
   expanding its includes, against parse_deck + table("SECTION_SHELL") + parameters()
   on the same files; on a slice (main.k with its parameters and the parts, sections,
   materials and curves of --peer-includes includes, no mesh): the peer needs seconds
   for what the whole deck would take minutes for.

    python benchmarks/parameters.py [--scale 1.0] [--repeat 3] [--peer-includes 3] [--dir DIR]
"""

import argparse
import os
import pathlib
import shutil
import sys
import tempfile
import time
import warnings

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from deck import INCLUDES, TRANSFORM_EVERY, make_vehicle, parameter_blocks, scaled, write_component  # noqa: E402
from include_tree import best_of  # noqa: E402

import tarvex  # noqa: E402

ALL_RULES = ["references_resolve_with_connectivity", "duplicate_ids", "unreferenced_entities", "rigid_context",
             "include_missing", "parameters_resolve"]


def deck_pass(main_k: str):
    """parse_deck + table(SECTION_SHELL) + every built-in rule."""
    deck = tarvex.parse_deck(main_k)
    table = deck.table("SECTION_SHELL")
    report = deck.validate([getattr(tarvex.Rule, n)() for n in ALL_RULES])
    return deck, table, report


def peer_slice(root: pathlib.Path, scale: float, includes: int) -> pathlib.Path:
    """main.k with the parameters and `includes` includes holding parts, sections, materials, curves."""
    counts = {"nodes": scaled(2_000_000, scale), "shells": scaled(2_000_000, scale),
              "parts": scaled(20_000, scale), "curves": scaled(5_000, scale), "sets": scaled(1_000, scale)}
    (root / "inc").mkdir(parents=True, exist_ok=True)
    main = ["*KEYWORD\n", parameter_blocks()]
    for i in range(includes):
        name = f"inc/comp{i:02d}.k"
        write_component(root / name, i, counts, i % TRANSFORM_EVERY == TRANSFORM_EVERY - 1, params=True, mesh=False)
        main.append(f"*INCLUDE\n{name}\n")
    main.append("*END\n")
    (root / "main.k").write_text("".join(main))
    return root / "main.k"


def peer_load(main_k: pathlib.Path):
    from ansys.dyna.core import Deck

    deck = Deck()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        deck.loads(main_k.read_text())
        return deck.expand(cwd=str(main_k.parent))


def tarvex_slice(main_k: pathlib.Path):
    deck = tarvex.parse_deck(str(main_k))
    return deck.table("SECTION_SHELL"), deck.parameters()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--scale", type=float, default=1.0)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--peer-includes", type=int, default=3)
    ap.add_argument("--dir", default=None, help="generate into DIR and keep it")
    a = ap.parse_args()
    tmp = pathlib.Path(a.dir) if a.dir else pathlib.Path(tempfile.mkdtemp(prefix="tarvex_params_"))
    try:
        plain_k, _, counts = make_vehicle(tmp / "plain", a.scale)
        param_k, _, _ = make_vehicle(tmp / "params", a.scale, params=True)
        print(f"vehicle deck: {counts['nodes']} nodes, {counts['shells']} shells, {counts['parts']} parts in "
              f"{INCLUDES} includes; the parametrized copy defines 5,000 parameters and 500 expressions")
        _, table, report = deck_pass(str(param_k))
        d = tarvex.parse_deck(str(param_k))
        print(f"parameters read: {len(d.parameters())}; SECTION_SHELL rows {len(table['SECID'])}; "
              f"findings {len(report.findings)} (errors {report.count(tarvex.Severity.Error)})")
        del d, table, report
        t_plain = best_of(a.repeat, lambda: deck_pass(str(plain_k)))
        t_param = best_of(a.repeat, lambda: deck_pass(str(param_k)))
        print(f"parse + table + all rules, no parameters   {t_plain:8.3f} s")
        print(f"parse + table + all rules, parameters      {t_param:8.3f} s  "
              f"{t_param / t_plain:5.2f}x  (goal: <= 1.10x)")

        try:
            import ansys.dyna.core  # noqa: F401
        except ImportError as e:
            print(f"ansys-dyna-core    skipped: not installed ({e}); pip install ansys-dyna-core")
            return
        slice_k = peer_slice(tmp / "slice", a.scale, a.peer_includes)
        t_tv = best_of(a.repeat, lambda: tarvex_slice(slice_k))
        t_peer = best_of(1, lambda: peer_load(slice_k))
        print(f"peer input: main.k with the parameters and {a.peer_includes} includes of parts, sections and "
              f"materials (no mesh)")
        print(f"tarvex parse_deck + table + parameters  {t_tv:8.4f} s")
        print(f"ansys-dyna-core loads + expand          {t_peer:8.3f} s")
        print(f"speed-up over the peer                  {t_peer / t_tv:8.1f}x  (goal: >= 100x)")
    finally:
        if not a.dir:
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
