"""Many runs: write a small design study (five runs, one of them corrupt), then read a
channel of every run, reduce each run's plastic strain per part and check every deck,
in this process and, when dask is installed, on a LocalCluster of two worker processes."""

import importlib.util
import pathlib
import tempfile

import numpy as np

import tarvex
from tarvex import runs


def write_run(folder: pathlib.Path, scale: float) -> None:
    """A binout with a head acceleration and a d3plot with two parts."""
    folder.mkdir()
    e = tarvex.BinoutEditor()
    e.set(["nodout", "metadata", "ids"], np.array([7], dtype=np.int64))
    for i in range(40):
        e.set(["nodout", f"d{i + 1:06d}", "time"], np.array([0.1 * i]))
        e.set(["nodout", f"d{i + 1:06d}", "x_acceleration"], np.array([scale * np.sin(0.1 * i)]))
    e.write(str(folder / "binout"))
    coords = np.array([[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0], [2, 0, 0], [2, 1, 0]], dtype=np.float32)
    w = tarvex.D3plotWriter(coords, title="door")
    w.add_shells(np.array([[1, 2, 3, 4], [2, 5, 6, 3]]), [1, 2])
    w.set_ids(part_ids=[100, 200])
    results = np.zeros((3, 2, 7), dtype=np.float32)
    results[:, :, 6] = scale * np.array([[0.0, 0.0], [0.01, 0.02], [0.03, 0.05]])  # plastic strain
    w.set_shell_results(results)
    for k in range(3):
        w.add_state(0.01 * k, coords.ravel())
    w.write(str(folder / "d3plot"))
    (folder / "main.k").write_text("*KEYWORD\n*INCLUDE\n../door.k\n*END\n")


def study(paths: list[pathlib.Path], client: object = None) -> None:
    if importlib.util.find_spec("xarray"):
        acc = runs.read_channels([p / "binout" for p in paths], "nodout", "x_acceleration", client=client)
        print("peak head acceleration per run:", abs(acc).max(dim=["time", "entity"]).values.round(2))
        print("failed:", list(acc.attrs["errors"].values()))
    if importlib.util.find_spec("pandas"):
        eps = runs.reduce_d3plot([p / "d3plot" for p in paths], "element_shell_effective_plastic_strain", "max",
                                 client=client)
        print(eps.round(3).to_string())
    for report in runs.validate_decks([p / "main.k" for p in paths], client=client):
        print("  ", report)


if __name__ == "__main__":
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        (root / "door.k").write_text("*KEYWORD\n*MAT_ELASTIC\n         1    7.8e-9   210000.       0.3\n*END\n")
        paths = [root / f"run{i:03d}" for i in range(5)]
        for i, path in enumerate(paths):
            write_run(path, 1.0 + 0.1 * i)
        (paths[2] / "binout").write_bytes(b"\x08\x04")  # a corrupt run: reported, not fatal
        print("in this process:")
        study(paths)
        if importlib.util.find_spec("distributed"):
            from dask.distributed import Client, LocalCluster

            cluster = LocalCluster(  # type: ignore[no-untyped-call, unused-ignore]
                n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None, silence_logs=40)
            with cluster, Client(cluster) as client:  # type: ignore[no-untyped-call, unused-ignore]
                print("on two Dask worker processes:")
                study(paths, client)
