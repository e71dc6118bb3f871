"""Every script in examples/ runs on its own and passes mypy --strict: the
examples can never show code that does not run or does not type-check."""

import pathlib
import subprocess
import sys

import pytest

from conftest import SANITIZED
from test_module import run_mypy

EXAMPLES = sorted((pathlib.Path(__file__).resolve().parents[1] / "examples").glob("*.py"))


def test_examples_are_found():
    assert "quickstart.py" in [script.name for script in EXAMPLES]


@pytest.mark.parametrize("script", EXAMPLES, ids=lambda p: p.name)
def test_example_runs(tmp_path, script):
    if SANITIZED and script.name == "many_runs.py":
        pytest.skip("worker processes of the sanitizer build are not started")
    out = subprocess.run([sys.executable, str(script)], cwd=tmp_path, timeout=120, capture_output=True, text=True)
    assert out.returncode == 0, out.stdout + out.stderr
    assert out.stdout.strip(), out.stderr
    # Each script cleans up after itself: nothing is left in the working directory.
    assert list(tmp_path.iterdir()) == []


def test_pandas_example_without_pandas_says_so_and_exits_0(tmp_path):
    # pandas hidden from the interpreter, as on a machine without the extra.
    hide = "import runpy, sys; sys.modules['pandas'] = None; runpy.run_path(sys.argv[1], run_name='__main__')"
    script = next(p for p in EXAMPLES if p.name == "pandas_frames.py")
    out = subprocess.run([sys.executable, "-c", hide, str(script)], cwd=tmp_path, timeout=120,
                         capture_output=True, text=True)
    assert out.returncode == 0, out.stdout + out.stderr
    assert len(out.stdout.splitlines()) == 1 and "pandas" in out.stdout


@pytest.mark.skipif(SANITIZED, reason="the sanitizer build carries no stubs")
@pytest.mark.parametrize("script", EXAMPLES, ids=lambda p: p.name)
def test_example_type_checks_strictly(tmp_path, script):
    pytest.importorskip("mypy")
    status, report = run_mypy(tmp_path, script.read_text(), strict=True)
    assert status == 0, f"{script.name}:\n{report}"
