"""The tarvex command: check, tree, info and export; exit statuses, formats, bad input."""

import json
import os
import pathlib
import subprocess
import sys
import xml.etree.ElementTree as ET

import numpy as np
import pytest

import tarvex
from tarvex._cli import main
from test_reports import RULES, row, sarif_validator, write_decks


def run(*args, env=None, **kw):
    """The installed console script, as users run it."""
    return subprocess.run(["tarvex", *map(str, args)], capture_output=True, text=True, env=env, timeout=120, **kw)


@pytest.fixture
def decks(tmp_path):
    return write_decks(tmp_path)


def write_rules(tmp_path, text="") -> pathlib.Path:
    path = tmp_path / "rules.toml"
    path.write_text(text or "".join(
        f'[[rule]]\ncheck = "{name}"\n\n'
        for name in ("references_resolve", "unreferenced_entities", "include_missing", "duplicate_ids")))
    return path


def write_binout(path: pathlib.Path, steps=200) -> None:
    e = tarvex.BinoutEditor()
    e.set(["nodout", "metadata", "ids"], np.array([11, 12, 13], dtype=np.int64))
    e.set(["nodout", "metadata", "legend"], "head".ljust(80) + "chest".ljust(80) + "pelvis".ljust(80))
    t = np.arange(steps) * 0.1  # ms
    for i in range(steps):
        state = f"d{i + 1:06d}"
        e.set(["nodout", state, "time"], np.array([t[i]], dtype=np.float32))
        e.set(["nodout", state, "x_acceleration"], np.array([np.sin(t[i]), np.cos(3 * t[i]), i % 7], dtype=np.float32))
        e.set(["nodout", state, "y_acceleration"], np.array([0.0, 1.0, 2.0], dtype=np.float32))
    e.write(str(path))


def write_d3plot(path: pathlib.Path) -> None:
    coords = np.array([[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]], dtype=np.float32)
    w = tarvex.D3plotWriter(coords, title="cli test")
    w.add_shells(np.array([[1, 2, 3, 4]], dtype=np.int64))
    for step in range(3):
        w.add_state(0.5 * step, (coords + 0.1 * step).ravel())
    w.write(str(path))


# --- the command and its help -------------------------------------------------------


@pytest.mark.parametrize("command", [["tarvex"], [sys.executable, "-m", "tarvex"]])
def test_version_and_help(command):
    out = subprocess.run(command + ["--version"], capture_output=True, text=True, timeout=60)
    assert (out.returncode, out.stdout) == (0, f"tarvex {tarvex.__version__}\n")
    for sub in ([], ["check"], ["tree"], ["info"], ["export"]):
        out = subprocess.run(command + sub + ["--help"], capture_output=True, text=True, timeout=60)
        assert out.returncode == 0 and out.stdout.startswith("usage: tarvex"), out.stderr
    out = subprocess.run(command, capture_output=True, text=True, timeout=60)
    assert out.returncode == 2 and "required: COMMAND" in out.stderr


# --- check -----------------------------------------------------------------------------


def test_check_text_is_one_line_per_finding(tmp_path, decks, capsys):
    clean, broken = decks
    status = main(["check", "--rules", str(write_rules(tmp_path)), str(clean), str(broken)])
    out = capsys.readouterr()
    assert status == 1 and out.err == ""
    main_k, sub_k = tmp_path / "broken" / "main.k", tmp_path / "broken" / "sub.k"
    assert out.out.splitlines() == [
        f"{main_k}:3: error references_resolve PART.mid references Material 99 — not defined in the deck",
        f"{sub_k}:2: error references_resolve PART.secid references Section 5 — not defined in the deck",
        f"{main_k}:7: warning unreferenced_entities Material 7 is defined but never referenced",
        f"{main_k}:0: error include_missing include 'missing.k' resolves to a missing file: "
        f"{tmp_path / 'broken' / 'missing.k'}",
    ]


def test_check_relative_paths(tmp_path, decks, capsys):
    main(["check", "--rules", str(write_rules(tmp_path)), "--relative-to", str(tmp_path), str(decks[1])])
    assert capsys.readouterr().out.splitlines()[0].startswith("broken/main.k:3: error references_resolve ")


@pytest.mark.parametrize("deck, fail_on, status", [
    ("clean", "error", 0), ("clean", "info", 0),
    ("warning", "error", 0), ("warning", "warning", 1), ("warning", "info", 1), ("warning", "never", 0),
    ("broken", "error", 1), ("broken", "never", 0),
])
def test_check_exit_status_follows_fail_on(tmp_path, decks, deck, fail_on, status, capsys):
    paths = {"clean": decks[0], "broken": decks[1], "warning": tmp_path / "warning.k"}
    paths["warning"].write_text("*KEYWORD\n*MAT_ELASTIC\n" + row(4, 1.0, 1.0, 0.3) + "*END\n")
    assert main(["check", "--fail-on", fail_on, str(paths[deck])]) == status


def test_check_without_rules_runs_the_default_set(tmp_path, decks, capsys):
    main(["check", "--format", "json", str(decks[1])])
    doc = json.loads(capsys.readouterr().out)
    expected = tarvex.parse_deck(decks[1]).validate(tarvex.default_rules())
    assert doc["reports"][0]["rules"] == expected.rule_names
    assert [f["message"] for f in doc["reports"][0]["findings"]] == [f.message for f in expected.findings]


@pytest.mark.parametrize("fmt", ["json", "sarif", "junit", "github"])
def test_check_formats_equal_the_library(tmp_path, decks, fmt, capsys):
    out = tmp_path / "out" / f"report.{fmt}"
    out.parent.mkdir()
    status = main(["check", "--rules", str(write_rules(tmp_path)), "--format", fmt, "--output", str(out),
                   "--relative-to", str(tmp_path), *map(str, decks)])
    assert status == 1 and capsys.readouterr().out == ""
    ws = tarvex.Workspace()
    reports = ws.validate_decks([ws.parse_deck(d) for d in decks], RULES)
    text = out.read_text()
    if fmt == "json":
        assert text == tarvex.reports_to_json(reports, tmp_path)
    elif fmt == "sarif":
        assert text == tarvex.reports_to_sarif(reports, tmp_path)
        sarif_validator().validate(json.loads(text))
    elif fmt == "junit":
        assert text == tarvex.reports_to_junit(reports, tmp_path)
        assert [s.get("name") for s in ET.fromstring(text).findall("testsuite")] == ["clean.k", "broken/main.k"]
    else:
        assert text.splitlines() == [
            "::error file=broken/main.k,line=3,title=references_resolve::PART.mid references Material 99 — not "
            "defined in the deck",
            "::error file=broken/sub.k,line=2,title=references_resolve::PART.secid references Section 5 — not "
            "defined in the deck",
            "::warning file=broken/main.k,line=7,title=unreferenced_entities::Material 7 is defined but never "
            "referenced",
            f"::error file=broken/main.k,title=include_missing::include 'missing.k' resolves to a missing file%3A "
            f"{tmp_path / 'broken' / 'missing.k'}".replace("%3A", ":"),
        ]


def test_github_annotations_escape_their_data(tmp_path, capsys):
    deck = tmp_path / "a,b.k"
    deck.write_text("*KEYWORD\n*PART\n\n" + row(1, 1, 1) + "*END\n")
    rules = write_rules(tmp_path, '[[rule]]\ncheck = "field_required"\nkeyword = "PART"\n'
                                  'require = { field = "MID", cmp = "Eq", value = "50%\\nx" }\n')
    main(["check", "--rules", str(rules), "--format", "github", "--relative-to", str(tmp_path), str(deck)])
    assert capsys.readouterr().out == (
        "::error file=a%2Cb.k,line=2,title=field_required(PART)::requires MID == 50%25%0Ax, got 1\n")


def test_check_of_several_decks_shares_one_workspace(tmp_path, decks, capsys, monkeypatch):
    made = []
    real = tarvex.Workspace

    class Counting:
        def __new__(cls):
            made.append(1)
            return real()

    import _tarvex
    monkeypatch.setattr(_tarvex, "Workspace", Counting)
    main(["check", str(decks[0]), str(decks[1]), str(decks[0])])
    assert made == [1]


def test_progress_bar_only_on_a_terminal(tmp_path, decks):
    pytest.importorskip("tqdm")
    import fcntl
    import pty
    import struct
    import termios

    args = ["check", "--fail-on", "never", *map(str, decks)]
    plain = run(*args)
    assert plain.returncode == 0 and plain.stderr == ""
    primary, secondary = pty.openpty()
    fcntl.ioctl(secondary, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 100, 0, 0))  # a terminal has a size
    try:
        proc = subprocess.run(["tarvex", *args], stdout=subprocess.PIPE, stderr=secondary, timeout=120)
        os.close(secondary)
        err = b""
        while True:
            try:
                chunk = os.read(primary, 4096)
            except OSError:
                break
            if not chunk:
                break
            err += chunk
    finally:
        os.close(primary)
    assert proc.returncode == 0
    assert b"checking:" in err and b"/2 [" in err
    assert proc.stdout == plain.stdout.encode()


# --- bad input: one line, exit 2, no traceback, no output file --------------------------


def bad_inputs(tmp_path, decks):
    binout = tmp_path / "binout"
    write_binout(binout)
    single = tmp_path / "single.binout"
    write_binout(single, steps=1)
    unknown_rule = write_rules(tmp_path, '[[rule]]\ncheck = "no_such_check"\n')
    (tmp_path / "warns.toml").write_text('[[rule]]\ncheck = "keyword_forbidden"\nkeyword = "PRAT"\n')
    out = str(tmp_path / "out.txt")
    csv = str(tmp_path / "out.csv")
    return {
        "unreadable deck": (["check", "--output", out, str(decks[0]), str(tmp_path / "nope.k")],
                            "nope.k"),
        "a folder as deck": (["check", "--output", out, str(tmp_path)], str(tmp_path)),
        "a binout as deck": (["check", "--output", out, str(binout)],
                             f"{binout}: not a keyword deck (its content is a binout)"),
        "unknown rule": (["check", "--rules", str(unknown_rule), "--output", out, str(decks[0])],
                         f'{unknown_rule}:2: unknown check "no_such_check"'),
        "a name that warns": (["check", "--rules", str(tmp_path / "warns.toml"), "--output", out, str(decks[0])],
                              f"{tmp_path / 'warns.toml'}:3: keyword_forbidden(PRAT): "),
        "missing rule file": (["check", "--rules", str(tmp_path / "none.toml"), str(decks[0])],
                              f"cannot read rule file {tmp_path / 'none.toml'}"),
        "output folder missing": (["check", "--output", str(tmp_path / "no" / "r.json"), str(decks[0])],
                                  f"cannot write {tmp_path / 'no' / 'r.json'}: the folder {tmp_path / 'no'} does "
                                  "not exist"),
        "binout variable missing": (["export", str(binout), "nodout", "x_acceleratoin", "--to", csv],
                                    "x_acceleratoin"),
        "binout branch missing": (["export", str(binout), "nodut", "x_acceleration", "--to", csv], "nodut"),
        "a filter on one state": (["export", str(single), "nodout", "x_acceleration", "--cfc", "60", "--to", csv],
                                  "nodout/x_acceleration: fewer than 2 states; a filter needs a sampled channel"),
        "export folder missing": (["export", str(binout), "nodout", "x_acceleration", "--to",
                                   str(tmp_path / "no" / "c.csv")], "the folder"),
        "unknown keyword": (["export", str(decks[0]), "NOT_A_KEYWORD", "--to", csv], "NOT_A_KEYWORD"),
        "unknown extension": (["export", str(decks[0]), "NODE", "--to", str(tmp_path / "n.xlsx")],
                              "unknown output format .xlsx; expected .csv or .parquet"),
        "deck export with --cfc": (["export", str(decks[0]), "NODE", "--cfc", "180", "--to", csv],
                                   "--ids and --cfc apply to a binout"),
        "info of a missing file": (["info", str(tmp_path / "nope.d3plot")], "nope.d3plot"),
        "info of garbage": (["info", str(write_garbage(tmp_path))], "not a keyword deck, a binout or a d3plot"),
        "tree of a missing deck": (["tree", str(tmp_path / "nope.k")], "nope.k"),
    }


def write_garbage(tmp_path):
    path = tmp_path / "garbage.bin"
    path.write_bytes(bytes(range(256)) * 4)
    return path


CASES = ["unreadable deck", "a folder as deck", "a binout as deck", "unknown rule", "a name that warns", "missing rule file",
         "output folder missing", "binout variable missing", "binout branch missing", "a filter on one state",
         "export folder missing",
         "unknown keyword", "unknown extension", "deck export with --cfc", "info of a missing file",
         "info of garbage", "tree of a missing deck"]


@pytest.mark.parametrize("case", CASES)
def test_bad_input_is_one_line_and_status_2(tmp_path, decks, case, capsys):
    argv, needle = bad_inputs(tmp_path, decks)[case]
    assert main(argv) == 2
    out = capsys.readouterr()
    assert out.out == ""
    assert out.err.startswith(f"tarvex {argv[0]}: error: ") and out.err.count("\n") == 1, out.err
    assert needle in out.err
    assert not (tmp_path / "out.txt").exists() and not (tmp_path / "out.csv").exists()
    assert [p.name for p in tmp_path.iterdir() if p.name.endswith(".part")] == []


def test_bad_input_shows_no_traceback_unless_debug(tmp_path, decks):
    out = run("check", tmp_path / "nope.k")
    assert out.returncode == 2 and "Traceback" not in out.stderr and out.stderr.count("\n") == 1
    out = run("check", "--debug", tmp_path / "nope.k")
    assert out.returncode != 0 and "Traceback" in out.stderr


def test_a_failed_check_leaves_an_existing_output_as_it_was(tmp_path, decks, capsys):
    out = tmp_path / "report.json"
    out.write_text("previous\n")
    assert main(["check", "--output", str(out), str(decks[0]), str(tmp_path / "nope.k")]) == 2
    assert out.read_text() == "previous\n"
    assert main(["check", "--output", str(out), "--format", "json", str(decks[0])]) == 0
    assert json.loads(out.read_text())["summary"]["decks"] == 1


# --- tree ----------------------------------------------------------------------------------


def test_tree_shows_sizes_offsets_and_missing_includes(tmp_path, capsys):
    (tmp_path / "sub").mkdir()
    (tmp_path / "main.k").write_text("*KEYWORD\n*INCLUDE_TRANSFORM\nsub/door.k\n" + row(0, 0, 1000, 100, 0, 0, 0)
                                     + row(0) + row("", "", "") + row(0) + "*INCLUDE\nsub/door.k\n"
                                     + "*INCLUDE\nseat.k\n*END\n")
    (tmp_path / "sub" / "door.k").write_text("*KEYWORD\n*INCLUDE\nhinge.k\n*END\n")
    (tmp_path / "sub" / "hinge.k").write_text("*KEYWORD\n*END\n")
    assert main(["tree", str(tmp_path / "main.k")]) == 0
    sizes = {p: (tmp_path / p).stat().st_size for p in ("main.k", "sub/door.k", "sub/hinge.k")}
    assert capsys.readouterr().out.splitlines() == [
        f"{tmp_path / 'main.k'}  {sizes['main.k']} bytes",
        f"├── sub/door.k  {sizes['sub/door.k']} bytes  [idpoff=1000 idmoff=100]",
        f"│   └── sub/hinge.k  {sizes['sub/hinge.k']} bytes  [idpoff=1000 idmoff=100]",
        f"├── sub/door.k  {sizes['sub/door.k']} bytes",
        f"│   └── sub/hinge.k  {sizes['sub/hinge.k']} bytes",
        f"└── seat.k  MISSING (line 10: looked for {tmp_path / 'seat.k'})",
        f"5 files, {sizes['main.k'] + 2 * sizes['sub/door.k'] + 2 * sizes['sub/hinge.k']} bytes, 1 missing include",
    ]


def test_tree_of_a_long_chain(tmp_path, capsys):
    n = 3000
    for i in range(n):
        (tmp_path / f"f{i}.k").write_text(f"*INCLUDE\nf{i + 1}.k\n" if i + 1 < n else "*KEYWORD\n")
    assert main(["tree", str(tmp_path / "f0.k")]) == 0
    lines = capsys.readouterr().out.splitlines()
    assert len(lines) == n + 1 and lines[-1].startswith(f"{n:,} files")
    # past 40 levels the depth is a number, so the output stays linear in the files
    assert lines[40].startswith(" " * 39 * 4 + "└── f40.k") and lines[-2] == " " * 160 + f"[{n - 1}] f{n - 1}.k  9 bytes"
    assert max(map(len, lines)) < 200


# --- info ---------------------------------------------------------------------------------


def test_info_of_a_deck(tmp_path, decks, capsys):
    assert main(["info", str(decks[1])]) == 0
    out = capsys.readouterr().out.splitlines()
    assert out[0] == f"deck {decks[1]}: 2 files, 9 keyword blocks"
    assert out[1] == "  definitions:"
    assert "  keywords:" in out
    blocks = {line.split()[0]: int(line.split()[1]) for line in out[out.index("  keywords:") + 1:]}
    assert blocks == {"PART": 2, "INCLUDE": 2, "END": 2, "KEYWORD": 1, "SECTION_SHELL": 1, "MAT_ELASTIC": 1}


@pytest.mark.parametrize("comment", [b"$ caf\xe9 latin-1", b"$ \x83\x65\x83\x58\x83\x67 shift-jis",
                                     "$ caf\u00e9 utf-8".encode(), b""])
def test_decks_in_any_ascii_compatible_encoding_are_decks(tmp_path, comment, capsys):
    deck = tmp_path / "m.k"
    deck.write_bytes(b"*KEYWORD\n" + comment + b"\n*PART\n\n" + row(1, 1, 1).encode() + b"*END\n")
    assert main(["info", str(deck)]) == 0
    assert capsys.readouterr().out.startswith(f"deck {deck}: 1 file, 3 keyword blocks")


def test_info_of_a_binout(tmp_path, capsys):
    write_binout(tmp_path / "binout")
    assert main(["info", str(tmp_path / "binout")]) == 0
    assert capsys.readouterr().out.splitlines() == [
        f"binout {tmp_path / 'binout'}: 1 file",
        "  nodout: 200 states, time 0 to 19.9",
        "    x_acceleration y_acceleration",
    ]


def test_info_of_a_d3plot(tmp_path, capsys):
    write_d3plot(tmp_path / "d3plot")
    assert main(["info", str(tmp_path / "d3plot")]) == 0
    out = capsys.readouterr().out.splitlines()
    assert out[0] == f"d3plot {tmp_path / 'd3plot'}: 3 states, time 0 to 1"
    assert out[1] == "  title: cli test"
    assert "NUMNP=4" in out[2] and "NEL4=1" in out[2]
    shapes = dict(line.split(None, 1) for line in out[4:])
    assert shapes["node_coordinates"] == "(4, 3)"
    assert shapes["node_displacement"] == "(3, 4, 3)"


# --- export ---------------------------------------------------------------------------------


@pytest.mark.parametrize("suffix", [".csv", ".parquet"])
def test_export_a_keyword_table(tmp_path, decks, suffix, capsys):
    pd = pytest.importorskip("pandas")
    if suffix == ".parquet":
        pytest.importorskip("pyarrow")
    out = tmp_path / f"parts{suffix}"
    assert main(["export", str(decks[1]), "PART", "--to", str(out)]) == 0
    frame = pd.read_csv(out) if suffix == ".csv" else pd.read_parquet(out)
    expected = tarvex.table_to_frame(tarvex.parse_deck(decks[1]).table("PART"))
    assert list(frame.columns) == list(expected.columns)
    assert frame["pid"].tolist() == [1, 2] and frame["mid"].tolist() == [99, 0]


def test_export_parquet_without_pyarrow(tmp_path, decks, capsys, monkeypatch):
    pytest.importorskip("pandas")
    monkeypatch.setitem(sys.modules, "pyarrow", None)
    assert main(["export", str(decks[1]), "PART", "--to", str(tmp_path / "p.parquet")]) == 2
    assert "writing Parquet needs pyarrow" in capsys.readouterr().err


@pytest.mark.parametrize("cfc", [None, 180.0])
def test_export_binout_channels(tmp_path, cfc, capsys):
    pd = pytest.importorskip("pandas")
    write_binout(tmp_path / "binout")
    out = tmp_path / "channels.csv"
    argv = ["export", str(tmp_path / "binout"), "nodout", "x_acceleration", "--ids", "13", "11", "--to", str(out)]
    if cfc:
        argv += ["--cfc", str(cfc), "--time-unit", "ms"]
    assert main(argv) == 0
    frame = pd.read_csv(out)
    assert list(frame.columns) == ["time", "13", "11"]
    hist = tarvex.Binout(tmp_path / "binout").read_states("nodout", "x_acceleration", ids=[13, 11])
    expected = np.asarray(hist["values"])
    if cfc:
        dt = (hist["time"][-1] - hist["time"][0]) / (len(hist["time"]) - 1) * 1e-3
        expected = tarvex.cfc(expected.T, cfc, dt).T
    np.testing.assert_allclose(frame[["13", "11"]].to_numpy(), expected, rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(frame["time"].to_numpy(), hist["time"])
