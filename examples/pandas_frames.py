"""pandas DataFrames: a binout variable over time, the columns of a keyword,
and the findings of a validation report, each as a DataFrame.  pandas is an
optional extra (pip install "tarvex[pandas]"); without it this script says so
and exits."""

import importlib.util
import pathlib
import sys
import tempfile

import numpy as np

import tarvex

if importlib.util.find_spec("pandas") is None:
    print('pandas is not installed: pip install "tarvex[pandas]" to run this example')
    sys.exit(0)


def row(*values: object) -> str:
    """One fixed-format card line of 10-column fields."""
    return "".join(f"{v:>10}" for v in values) + "\n"


with tempfile.TemporaryDirectory() as tmp:
    root = pathlib.Path(tmp)

    # A binout variable: index "time", one column per node, by id or by legend name.
    e = tarvex.BinoutEditor()
    e.set(["nodout", "metadata", "ids"], np.array([1001, 2002], dtype=np.int64))
    e.set(["nodout", "metadata", "legend"], "head".ljust(80) + "chest".ljust(80))
    for step in range(1, 6):
        e.set(["nodout", f"d{step:06d}", "time"], np.array([0.5 * step]))
        e.set(["nodout", f"d{step:06d}", "x_acceleration"], np.array([1.0, -2.0]) * step)
    e.write(root / "binout")
    b = tarvex.Binout(root / "binout")
    print(b.to_frame("nodout", "x_acceleration"))
    by_name = b.to_frame("nodout", "x_acceleration", labels="name")
    print("columns:", list(by_name.columns), "chest peak:", by_name["chest"].abs().max())

    # Keyword columns: one row per record; a field of k values becomes name_1 .. name_k.
    (root / "main.k").write_text(
        "*KEYWORD\n*NODE\n"
        + "".join(f"{n:8d}{x:16.1f}{0.0:16.1f}{0.0:16.1f}\n" for n, x in [(1, 0.0), (2, 5.0), (3, 10.0)])
        + "*PART\nbeam\n" + row(1, 1, 7) + "*PART\nplate\n" + row(2, 9, 7)
        + "*SECTION_SHELL\n" + row(1, "", "", 3) + row(2.0) + "*MAT_ELASTIC\n" + row(7, "7.85e-9", "210000.", 0.3)
        + "*MAT_ELASTIC\n" + row(8, "2.7e-9", "70000.", 0.33) + "*END\n")
    deck = tarvex.parse_deck(root / "main.k")
    nodes = tarvex.table_to_frame(deck.table("NODE"))
    print(nodes.set_index("nid")[["x", "y", "z"]])
    parts = tarvex.table_to_frame(deck.table("PART"))
    print(parts[["heading", "pid", "secid", "mid"]].to_string(index=False))
    kf = tarvex.parse_keyword_file(root / "main.k")
    xyz = tarvex.table_to_frame(kf.parse_schema("NODE", [[("nid", "int", 8, 1), ("xyz", "float", 16, 3)]],
                                                repeat=True))
    print("2-D column as:", list(xyz.columns))

    # Findings: one row each, ready to group and filter.
    rules = [tarvex.Rule.references_resolve(), tarvex.Rule.duplicate_ids(), tarvex.Rule.unreferenced_entities()]
    findings = deck.validate(rules).to_frame()
    print(findings[["rule", "severity", "line", "keyword", "message"]].to_string(index=False))
    print(findings.groupby("severity", observed=True).size().to_dict())
