"""The README's Python blocks run, in order, as one script, on files written here: the
README can never show code that does not run."""
import re
import sys
import types
import warnings
from pathlib import Path

import numpy as np
import pytest

import tarvex

README = Path(__file__).resolve().parents[1] / "README.md"


def row(*values, width=10):
    return "".join(f"{v:>{width}}" for v in values) + "\n"


def write(path: Path, text: str) -> None:
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)


def write_decks(root: Path) -> None:
    # main.k: parameters and a parametrized section, then the includes.
    write(root / "main.k", "*KEYWORD\n"
          "*PARAMETER\n" + f"{'R thick':<10}{'1.5':>10}{'I ssid':<10}{'7':>10}\n" + f"{'R T_end':<10}{'0.12':>10}\n"
          "*SECTION_SHELL\n" + row("&ssid", 2, 1.0, 3) + row("&thick", "&thick", "&thick", "&thick") +
          "*CONTROL_TERMINATION\n" + row("&T_end") +
          "*INCLUDE\nmesh/nodes.k\n*INCLUDE\nsections.k\n"
          "*INCLUDE_TRANSFORM\nsub/part.k\n" + row(0, 0, 1000, 100, 0, 0, 0) + row(0) + row("", "", "") + row(0) +
          "*END\n")
    write(root / "mesh" / "nodes.k", "*KEYWORD\n*NODE\n" + "".join(
        f"{i:8d}{float(i):16.3f}{0.0:16.3f}{0.0:16.3f}\n" for i in range(1, 5)) + "*END\n")
    write(root / "sections.k", "*KEYWORD\n*SECTION_SHELL\n$#   secid    elform      shrf       nip\n" +
          row(1, "", "", "") + row(1.0) + "*END\n")
    write(root / "sub" / "part.k", "*KEYWORD\n*PART\n$# title\nbracket\n" + row(5, 1, 3) +
          "*MAT_ELASTIC\n" + row(3, 7.85e-9, 210000.0, 0.3) + "*END\n")
    for i in range(3):
        (root / f"variant{i}").mkdir()
    write(root / "shared.k", "*KEYWORD\n*NODE\n" + f"{1:8d}{0.0:16.3f}{0.0:16.3f}{0.0:16.3f}\n" + "*END\n")
    for i in range(50):
        write(root / f"case{i:02d}" / "main.k", f"*KEYWORD\n*INCLUDE\n../shared.k\n*END\n")


def write_binout(root: Path) -> None:
    e = tarvex.BinoutEditor()
    e.set(["nodout", "metadata", "ids"], np.array([1000123, 1000124], dtype=np.int64))
    e.set(["nodout", "metadata", "legend"], "head".ljust(80) + "chest".ljust(80))
    e.set(["nodout", "metadata", "title"], "nodal output")
    e.set(["elout", "beam", "metadata", "ids"], np.array([31, 34, 35], dtype=np.int64))
    for step in range(1, 4):
        state = f"d{step:06d}"
        e.set(["nodout", state, "time"], np.array([0.1 * step]))
        e.set(["nodout", state, "x_acceleration"], np.array([1.0 * step, -1.0 * step]))
        e.set(["elout", "shell", state, "time"], np.array([0.1 * step]))
        e.set(["elout", "shell", state, "ids"], np.array([1, 2], dtype=np.int64))
        e.set(["elout", "shell", state, "sig_xx"], np.array([10.0 * step, 20.0 * step]))
        e.set(["elout", "beam", state, "time"], np.array([0.1 * step]))
        e.set(["elout", "beam", state, "axial"], np.array([1.0, 2.0, 3.0]) * step)
    (root / "run").mkdir(exist_ok=True)
    e.write(str(root / "run" / "binout"))


def write_d3plot(root: Path) -> None:
    coords = np.array([[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0], [2, 0, 0], [2, 1, 0]], dtype=np.float32)
    w = tarvex.D3plotWriter(coords, title="bracket")
    w.add_shells(np.array([[1, 2, 3, 4], [2, 5, 6, 3]]), [1, 2])
    w.set_ids(part_ids=[10, 20])
    rng = np.random.default_rng(0)
    w.set_shell_results(rng.standard_normal((3, 2, 7)).astype(np.float32))
    for k in range(3):
        w.add_state(0.001 * k, coords.ravel() * (1 + 0.01 * k))
    (root / "run").mkdir(exist_ok=True)
    w.write(str(root / "run" / "d3plot"))


@pytest.fixture
def readme_files(tmp_path, monkeypatch):
    write_decks(tmp_path)
    write_binout(tmp_path)
    write_d3plot(tmp_path)
    # The rule file the README shows.
    (tmp_path / "rules.toml").write_text(re.search(r"```toml\n(.*?)```", README.read_text(), re.S).group(1))
    monkeypatch.chdir(tmp_path)
    # matplotlib is no dependency: the plotting lines run against a stand-in.
    plt = types.ModuleType("matplotlib.pyplot")
    for name in ("plot", "xlabel", "ylabel", "legend", "show"):
        setattr(plt, name, lambda *a, **k: None)
    mpl = types.ModuleType("matplotlib")
    mpl.pyplot = plt
    monkeypatch.setitem(sys.modules, "matplotlib", mpl)
    monkeypatch.setitem(sys.modules, "matplotlib.pyplot", plt)
    pd = pytest.importorskip("pandas")
    monkeypatch.setattr(pd.DataFrame, "plot", lambda self, *a, **k: None, raising=False)
    return tmp_path


def test_readme_code_runs(readme_files, capsys):
    code = "\n".join(re.findall(r"```python\n(.*?)```", README.read_text(), re.S))
    namespace: dict = {"__name__": "readme"}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)  # the misspelt rule the README shows warns
        exec(compile(code, str(README), "exec"), namespace)
    out = capsys.readouterr().out
    # A few of the values the README's comments promise.
    assert namespace["part"].id == 1005 and namespace["mat"].id == 103
    # thick was 1.5; the design-study loop set it last to 1.2, and reads see that
    assert namespace["shell"].field("T1") == 1.2 and namespace["sec"].field("SHRF", defaults=True) == 1.0
    assert namespace["head"]["values"].shape == (3,)
    assert namespace["stress"].shape[-1] == 6
    assert "closest names: nodout" in out
    variants = [tarvex.parse_deck(readme_files / f"variant{i}" / "main.k") for i in range(3)]
    assert [v.parameter("thick")["value"] for v in variants] == [0.8, 1.0, 1.2]


def test_readme_commands_run(readme_files):
    """The command lines of the README's command-line section, on the same files."""
    import subprocess

    section = README.read_text().split("## Command line", 1)[1].split("\n## ", 1)[0]
    block = re.search(r"```sh\n(.*?)```", section, re.S).group(1)
    commands = [line.split("  #", 1)[0].strip() for line in block.splitlines() if line.startswith("tarvex ")]
    assert len(commands) >= 7
    for command in commands:
        out = subprocess.run(command, shell=True, capture_output=True, text=True, cwd=readme_files, timeout=120)
        assert out.returncode in (0, 1), (command, out.stderr)
        assert out.stderr == "", (command, out.stderr)
    assert (readme_files / "tarvex.sarif").is_file() and (readme_files / "head.csv").is_file()
