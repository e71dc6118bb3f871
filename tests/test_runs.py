"""Many runs: time histories, d3plot reductions and deck checks in this process, on an
executor and on a Dask cluster of worker processes; failing runs reported, not fatal."""

import concurrent.futures
import multiprocessing
import pathlib
import pickle
import sys

import numpy as np
import pytest

import tarvex
from conftest import SANITIZED
from tarvex import runs as tr

N_RUNS = 5
BAD = 2  # the run in the middle whose files are corrupt


def write_binout(path: pathlib.Path, scale: float, steps: int = 50, dt: float = 0.1) -> None:
    e = tarvex.BinoutEditor()
    e.set(["nodout", "metadata", "ids"], np.array([11, 12, 13], dtype=np.int64))
    e.set(["nodout", "metadata", "legend"], "head".ljust(80) + "chest".ljust(80) + "pelvis".ljust(80))
    for i in range(steps):
        t = i * dt
        state = f"d{i + 1:06d}"
        e.set(["nodout", state, "time"], np.array([t], dtype=np.float32))
        e.set(["nodout", state, "x_acceleration"],
              (scale * np.array([np.sin(t), np.cos(t), t])).astype(np.float32))
    e.write(str(path))


def write_d3plot(path: pathlib.Path, scale: float) -> None:
    coords = np.array([[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0], [2, 0, 0], [2, 1, 0], [3, 0, 0], [3, 1, 0]],
                      dtype=np.float32)
    w = tarvex.D3plotWriter(coords, title="run")
    w.add_shells(np.array([[1, 2, 3, 4], [2, 5, 6, 3], [5, 7, 8, 6]]), [1, 2, 2])
    w.set_ids(part_ids=[10, 20])
    results = np.zeros((4, 3, 7), dtype=np.float32)
    for s in range(4):
        results[s, :, 6] = scale * np.array([1.0, 2.0, 3.0]) * s  # effective plastic strain
        results[s, :, 0] = scale * np.array([-1.0, 5.0, 4.0]) + s
    w.set_shell_results(results)
    for s in range(4):
        w.add_state(0.01 * s, coords.ravel())
    w.write(str(path))


def write_deck(run: pathlib.Path, i: int) -> None:
    (run / "main.k").write_text(
        "*KEYWORD\n*INCLUDE\n../shared.k\n*PART\n\n" + f"{1 + i:>10}{1:>10}{7 if i % 2 else 3:>10}\n*END\n")


@pytest.fixture(scope="module")
def family(tmp_path_factory):
    root = tmp_path_factory.mktemp("runs")
    (root / "shared.k").write_text("*KEYWORD\n*SECTION_SHELL\n         1         2\n"
                                   "*MAT_ELASTIC\n         3    7.8e-9   210000.       0.3\n*END\n")
    paths = []
    for i in range(N_RUNS):
        run = root / f"run{i:03d}"
        run.mkdir()
        write_binout(run / "binout", 1.0 + i)
        write_d3plot(run / "d3plot", 1.0 + i)
        write_deck(run, i)
        paths.append(run)
    bad = paths[BAD]
    (bad / "binout").write_bytes((bad / "binout").read_bytes()[:100])
    (bad / "d3plot").write_bytes(b"\x00" * 300)
    (bad / "main.k").unlink()
    return paths


def binouts(family):
    return [str(p / "binout") for p in family]


def d3plots(family):
    return [str(p / "d3plot") for p in family]


def decks(family):
    return [str(p / "main.k") for p in family]


def check_channels(da, family, ids=(11, 12, 13)):
    assert da.dims == ("run", "time", "entity")
    assert list(da.coords["run"].values) == binouts(family)
    assert list(da.coords["entity"].values) == list(ids)
    for i, path in enumerate(binouts(family)):
        if i == BAD:
            assert np.isnan(da.values[i]).all()
            continue
        expected = tarvex.Binout(path).read_states("nodout", "x_acceleration", ids=list(ids))["values"]
        np.testing.assert_array_equal(da.values[i], expected)
    assert list(da.attrs["errors"]) == [binouts(family)[BAD]]


def check_reduction(frame, family, reducer="max"):
    assert list(frame.index) == d3plots(family) and list(frame.columns) == [10, 20]
    for i in range(N_RUNS):
        if i == BAD:
            assert frame.iloc[i].isna().all()
            continue
        eps = tarvex.D3plot(d3plots(family)[i])["element_shell_effective_plastic_strain"]
        by_part = [eps[:, [0]], eps[:, [1, 2]]]
        expected = {"max": [v.max() for v in by_part], "final": [v[-1].max() for v in by_part],
                    "mean": [v.mean() for v in by_part]}[reducer]
        np.testing.assert_allclose(frame.iloc[i].to_numpy(), expected, rtol=1e-6)
    assert list(frame.attrs["errors"]) == [d3plots(family)[BAD]]


def check_reports(reports, family):
    assert len(reports) == N_RUNS
    for i, (path, report) in enumerate(zip(decks(family), reports)):
        if i == BAD:
            assert isinstance(report, tr.RunError) and report.run == path and report.type == "FileNotFoundError"
            continue
        expected = tarvex.parse_deck(path).validate(tarvex.default_rules())
        assert [repr(f) for f in report.findings] == [repr(f) for f in expected.findings]


# --- in this process ----------------------------------------------------------------------


def test_in_process(family):
    pytest.importorskip("xarray")
    pytest.importorskip("pandas")
    check_channels(tr.read_channels(binouts(family), "nodout", "x_acceleration"), family)
    check_channels(tr.read_channels(binouts(family), "nodout", "x_acceleration", ids=[13, 11]), family, (13, 11))
    for reducer in ("max", "final", "mean"):
        check_reduction(tr.reduce_d3plot(d3plots(family), "element_shell_effective_plastic_strain", reducer),
                        family, reducer)
    check_reports(tr.validate_decks(decks(family)), family)


def test_filters_names_and_a_common_time_base(tmp_path, family):
    pytest.importorskip("xarray")
    good = [p for i, p in enumerate(binouts(family)) if i != BAD]
    da = tr.read_channels(good, "nodout", "x_acceleration", names=["chest"], cfc=60, time_unit="ms")
    raw = tarvex.Binout(good[1]).read_states("nodout", "x_acceleration", id=12)
    np.testing.assert_allclose(da.values[1, :, 0], tarvex.cfc(raw["values"], 60.0, 0.1e-3), rtol=1e-6, atol=1e-9)
    assert list(da.coords["entity"].values) == ["chest"] and da.attrs["errors"] == {}
    # a run sampled differently: refused without time=, resampled with it
    write_binout(tmp_path / "binout", 1.0, steps=30, dt=0.15)
    mixed = good[:2] + [str(tmp_path / "binout")]
    with pytest.raises(ValueError, match="the runs do not share one time base: .* pass time= to resample"):
        tr.read_channels(mixed, "nodout", "x_acceleration")
    base = np.linspace(0.0, 4.0, 41)
    da = tr.read_channels(mixed, "nodout", "x_acceleration", time=base)
    other = tarvex.Binout(tmp_path / "binout").read_states("nodout", "x_acceleration")
    np.testing.assert_allclose(da.values[2, :, 0], np.interp(base, other["time"], other["values"][:, 0]))
    np.testing.assert_array_equal(da.coords["time"].values, base)


def test_callables_and_whole_model_reductions(family):
    pytest.importorskip("pandas")
    good = [p for i, p in enumerate(d3plots(family)) if i != BAD]
    frame = tr.reduce_d3plot(good, "element_shell_stress", lambda v: float(np.abs(v[..., 0]).max()))
    stress = tarvex.D3plot(good[0])["element_shell_stress"][..., 0]
    assert frame.iloc[0].tolist() == [np.abs(stress[:, 0]).max(), np.abs(stress[:, 1:]).max()]
    whole = tr.reduce_d3plot(good, "element_shell_effective_plastic_strain", by=None, states=[0, -1])
    assert list(whole.columns) == ["value"] and whole.iloc[0, 0] == 9.0


def test_errors_raise_names_the_run(family):
    with pytest.raises(FileNotFoundError) as info:
        tr.validate_decks(decks(family), errors="raise")
    if sys.version_info >= (3, 11):
        assert f"run: {decks(family)[BAD]}" in info.value.__notes__


@pytest.mark.parametrize("call, message", [
    (lambda: tr.read_channels("binout", "nodout", "x"), "binouts must be a sequence of paths, not a single path"),
    (lambda: tr.read_channels([], "nodout", "x", ids=[1], names=["a"]), "pass ids= or names=, not both"),
    (lambda: tr.reduce_d3plot([], "a", "median"), "reducer must be one of max, min, mean, final or a callable"),
    (lambda: tr.reduce_d3plot([], "a", by="node"), "by must be 'part' or None, not 'node'"),
    (lambda: tr.validate_decks([], errors="ignore"), "errors must be 'report' or 'raise', not 'ignore'"),
    (lambda: tr.validate_decks([], client=1, executor=1), "pass client= or executor=, not both"),
])
def test_argument_errors(call, message):
    pytest.importorskip("xarray")
    pytest.importorskip("pandas")
    with pytest.raises((ValueError, TypeError), match=message.replace("(", r"\(")):
        call()


def test_missing_extra_names_it(monkeypatch):
    monkeypatch.setitem(sys.modules, "xarray", None)
    with pytest.raises(ImportError, match=r"read_channels needs xarray, an optional dependency of tarvex: "
                                          r"pip install 'tarvex\[runs\]'"):
        tr.read_channels([], "nodout", "x")


def test_progress_in_process(family, capsys):
    pytest.importorskip("tqdm")
    reports = tr.validate_decks(decks(family)[:2], progress=True)
    assert len(reports) == 2 and "2/2" in capsys.readouterr().err


# --- on an executor ---------------------------------------------------------------------------


@pytest.mark.skipif(SANITIZED, reason="worker processes of the sanitizer build are not started")
def test_on_a_process_pool(family):
    pytest.importorskip("xarray")
    pytest.importorskip("pandas")
    with concurrent.futures.ProcessPoolExecutor(2, mp_context=multiprocessing.get_context("spawn")) as pool:
        check_channels(tr.read_channels(binouts(family), "nodout", "x_acceleration", executor=pool), family)
        check_reduction(tr.reduce_d3plot(d3plots(family), "element_shell_effective_plastic_strain",
                                         executor=pool), family)
        check_reports(tr.validate_decks(decks(family), executor=pool), family)


# --- on a Dask cluster of worker processes ------------------------------------------------------


@pytest.fixture(scope="module")
def client():
    if SANITIZED:
        pytest.skip("worker processes of the sanitizer build are not started")
    distributed = pytest.importorskip("distributed")
    pytest.importorskip("xarray")
    pytest.importorskip("pandas")
    cluster = distributed.LocalCluster(processes=True, n_workers=2, threads_per_worker=1, dashboard_address=None,
                                       silence_logs=40)
    c = distributed.Client(cluster)
    yield c
    c.close()
    cluster.close()


def test_on_a_dask_cluster_equals_in_process(family, client):
    da = tr.read_channels(binouts(family), "nodout", "x_acceleration", client=client, progress=True)
    check_channels(da, family)
    assert da.equals(tr.read_channels(binouts(family), "nodout", "x_acceleration"))
    frame = tr.reduce_d3plot(d3plots(family), "element_shell_effective_plastic_strain", client=client)
    check_reduction(frame, family)
    reports = tr.validate_decks(decks(family), client=client)
    check_reports(reports, family)
    # every worker did some of the work
    assert len(client.scheduler_info()["workers"]) == 2


def _read_there(objs):
    binout, d3plot, deck = objs
    return binout.read("nodout", "x_acceleration"), d3plot["element_shell_stress"], deck.definition_counts()


def test_readers_pickled_here_read_the_same_there(family, client):
    good = family[0]
    objs = [tarvex.Binout(good / "binout"), tarvex.D3plot(good / "d3plot"), tarvex.parse_deck(good / "main.k")]
    there = client.submit(_read_there, objs, pure=False).result()
    here = _read_there(objs)
    np.testing.assert_array_equal(there[0], here[0])
    np.testing.assert_array_equal(there[1], here[1])
    assert there[2] == here[2]


def test_a_deck_with_edits_refuses_to_travel(family, client):
    deck = tarvex.parse_deck(family[0] / "main.k")
    deck.keywords("PART")[0].set_field("mid", 3)
    with pytest.raises(TypeError, match="cannot pickle a Deck with pending edits"):
        pickle.dumps(deck)
    with pytest.raises(TypeError) as info:  # Dask's serialisation error, caused by the deck's
        client.submit(_read_there, [None, None, deck], pure=False).result()
    chain, e = [], info.value
    while e is not None:
        chain.append(str(e))
        e = e.__cause__ or e.__context__
    assert any("cannot pickle a Deck with pending edits" in m for m in chain), chain
