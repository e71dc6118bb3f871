"""The command line and its reports: write a deck and a TOML rule file, run
`tarvex check` as a pipeline would (text, SARIF, JUnit; exit status 1 on errors),
and get the same rules and reports in Python with load_rules and Report.to_*."""

import json
import pathlib
import subprocess
import sys
import tempfile

import tarvex


def row(*values: object) -> str:
    """One fixed-format card line of 10-column fields."""
    return "".join(f"{v:>10}" for v in values) + "\n"


RULES = """\
[[rule]]
check = "references_resolve"

[[rule]]
check = "unreferenced_entities"
severity = "info"

[[rule]]
check = "field_forbidden_values"
keyword = "SECTION_SHELL"
field = "ELFORM"
values = [1, 6]
"""

with tempfile.TemporaryDirectory() as tmp:
    root = pathlib.Path(tmp)
    (root / "main.k").write_text(
        "*KEYWORD\n*PART\nroof\n" + row(1, 1, 9)           # material 9 does not exist
        + "*SECTION_SHELL\n" + row(1, 6) + row(1.0)          # ELFORM 6 is forbidden
        + "*MAT_ELASTIC\n" + row(3, 7.85e-9, 210000.0, 0.3)  # never referenced
        + "*END\n")
    (root / "rules.toml").write_text(RULES)

    def tarvex_cli(*args: str) -> "subprocess.CompletedProcess[str]":
        """`tarvex ARGS`, run as `python -m tarvex` in the deck's folder."""
        return subprocess.run([sys.executable, "-m", "tarvex", *args], cwd=root, capture_output=True, text=True)

    done = tarvex_cli("check", "--rules", "rules.toml", "main.k")
    print("exit status", done.returncode)                  # 1: there are errors
    print(done.stdout, end="")                             # path:line: severity rule message
    done = tarvex_cli("check", "--rules", "rules.toml", "--format", "sarif", "--output", "main.sarif",
                      "--relative-to", ".", "main.k")
    sarif = json.loads((root / "main.sarif").read_text())
    print("SARIF results:", [(r["ruleId"], r["level"]) for r in sarif["runs"][0]["results"]])
    print(tarvex_cli("tree", "main.k").stdout, end="")
    print(tarvex_cli("check", "--rules", "missing.toml", "main.k").stderr, end="")  # exit status 2, one line

    # The same rules and reports in Python.
    rules = tarvex.load_rules(root / "rules.toml")
    report = tarvex.parse_deck(root / "main.k").validate(rules)
    doc = json.loads(report.to_json(base_dir=root))
    print(doc["summary"], [f["file"] for f in doc["findings"]])
    print(report.to_junit(base_dir=root).splitlines()[1])
