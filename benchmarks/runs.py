"""Many runs: tarvex.runs on a Dask LocalCluster of 2 worker processes against the
same functions in one process, and the d3plot reduction with lasso-python in a
Python loop.

Generates `--runs` runs (default 200) of about 2 MB binout (nodout: 250 nodes, 1,000
states) and 20 MB d3plot (10,000 nodes, 10,000 shells in 20 parts, 50 states), and a
small deck per run that includes shared files.  Times, warm page cache, best of
`--repeat`:

- read_channels (one variable of every node), reduce_d3plot (largest effective
  plastic strain of each part over all states) and validate_decks (the default
  rules), in process and on 2 workers (goal: at least 1.7x);
- the peak resident memory of each worker after a quarter of the runs and after
  all of them (goal: flat in the number of runs);
- the reduction with lasso-python, one run after another (goal: tarvex at least 20x).

    python benchmarks/runs.py [--runs 200] [--repeat 3] [--dir DIR]
    python benchmarks/runs.py --runs 20        # a quick try
"""

import argparse
import os
import pathlib
import shutil
import sys
import tempfile
import time

import numpy as np

import tarvex
from tarvex import runs

NODES_BINOUT, STATES_BINOUT = 250, 1000
NODES, SHELLS, PARTS, STATES = 10_000, 10_000, 20, 50


def write_study(root: pathlib.Path, n: int) -> list:
    rng = np.random.default_rng(0)
    side = int(np.sqrt(NODES))
    xy = np.stack(np.meshgrid(np.arange(side), np.arange(side)), -1).reshape(-1, 2)
    coords = np.zeros((NODES, 3), dtype=np.float32)
    coords[:, :2] = xy[:NODES]
    cells = []
    for j in range(side - 1):
        for i in range(side - 1):
            k = j * side + i + 1
            cells.append([k, k + 1, k + 1 + side, k + side])
    shells = np.array(cells[:SHELLS] + cells[: SHELLS - len(cells)], dtype=np.int64)[:SHELLS]
    parts = (np.arange(SHELLS) * PARTS // SHELLS + 1).astype(np.int64)
    base_results = rng.random((STATES, SHELLS, 7), dtype=np.float32)
    base_channels = rng.standard_normal((STATES_BINOUT, NODES_BINOUT)).astype(np.float32)
    shared = root / "shared"
    shared.mkdir(exist_ok=True)
    (shared / "materials.k").write_text("*KEYWORD\n" + "".join(
        f"*MAT_ELASTIC\n{m:>10}    7.8e-9   210000.       0.3\n" for m in range(1, PARTS + 1)) + "*END\n")
    (shared / "sections.k").write_text("*KEYWORD\n*SECTION_SHELL\n         1         2\n       1.0\n*END\n")
    out = []
    for r in range(n):
        run = root / f"run{r:04d}"
        out.append(run)
        if (run / "main.k").exists():
            continue
        run.mkdir(exist_ok=True)
        scale = 1.0 + 0.001 * r
        e = tarvex.BinoutEditor()
        e.set(["nodout", "metadata", "ids"], np.arange(1, NODES_BINOUT + 1, dtype=np.int64))
        for s in range(STATES_BINOUT):
            d = f"d{s + 1:06d}"
            e.set(["nodout", d, "time"], np.array([0.1 * s], dtype=np.float32))
            e.set(["nodout", d, "x_acceleration"], base_channels[s] * scale)
            e.set(["nodout", d, "y_acceleration"], base_channels[s] * -scale)
        e.write(str(run / "binout"))
        w = tarvex.D3plotWriter(coords, title=f"run {r}")
        w.add_shells(shells, parts)
        w.set_shell_results(base_results * scale)
        for s in range(STATES):
            w.add_state(0.001 * s, coords.ravel())
        w.write(str(run / "d3plot"))
        (run / "main.k").write_text("*KEYWORD\n*INCLUDE\n../shared/materials.k\n*INCLUDE\n../shared/sections.k\n"
                                    + "".join(f"*PART\n\n{p:>10}{1:>10}{p:>10}\n" for p in range(1, PARTS + 1))
                                    + "*END\n")
    return out


def best(fn, repeat: int) -> float:
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times)


def lasso_reduce(paths: list) -> dict:
    from lasso.dyna import ArrayType, D3plot

    out = {}
    for p in paths:
        d = D3plot(str(p), state_array_filter=[ArrayType.element_shell_effective_plastic_strain])
        eps = d.arrays[ArrayType.element_shell_effective_plastic_strain]
        index = d.arrays[ArrayType.element_shell_part_indexes]
        ids = d.arrays[ArrayType.part_ids]
        per_element = eps.reshape(eps.shape[0], eps.shape[1], -1).max(axis=(0, 2))
        acc = np.full(len(ids), -np.inf)
        np.maximum.at(acc, index, per_element)
        out[str(p)] = acc
    return out


def reset_peak() -> None:
    """Start this process's peak resident size afresh (a forked worker inherits its parent's)."""
    with open("/proc/self/clear_refs", "w") as fh:
        fh.write("5")


def peak_rss() -> int:
    """The peak resident size (KiB) since the last reset_peak, mapped file pages included."""
    with open("/proc/self/status") as fh:
        for line in fh:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--runs", type=int, default=200)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--dir", help="where the study is (or is generated); kept when given")
    args = ap.parse_args()
    tmp = None
    root = pathlib.Path(args.dir) if args.dir else pathlib.Path(tmp := tempfile.mkdtemp(prefix="tarvex-runs-"))
    root.mkdir(parents=True, exist_ok=True)
    try:
        t0 = time.perf_counter()
        paths = write_study(root, args.runs)
        size = sum(f.stat().st_size for p in paths for f in p.iterdir())
        print(f"{len(paths)} runs, {size / 1e9:.1f} GB ({time.perf_counter() - t0:.0f} s to write or find)")
        binouts = [p / "binout" for p in paths]
        d3plots = [p / "d3plot" for p in paths]
        decks = [p / "main.k" for p in paths]
        eps = "element_shell_effective_plastic_strain"
        work = {
            "read_channels": lambda **kw: runs.read_channels(binouts, "nodout", "x_acceleration", **kw),
            "  with cfc=180": lambda **kw: runs.read_channels(binouts, "nodout", "x_acceleration", cfc=180,
                                                             time_unit="ms", **kw),
            "reduce_d3plot": lambda **kw: runs.reduce_d3plot(d3plots, eps, "max", **kw),
            "validate_decks": lambda **kw: runs.validate_decks(decks, **kw),
        }
        for fn in work.values():  # warm the page cache
            fn()

        from dask.distributed import Client, LocalCluster

        # One pool thread per worker (one worker per core): the native pool of
        # each worker process is sized from this when it starts.
        os.environ["TARVEX_NUM_THREADS"] = "1"

        cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                               silence_logs=40)
        client = Client(cluster)
        print(f"\n{'':<16}{'in process':>12}{'2 workers':>12}{'speed-up':>10}   (goal >= 1.7x)")
        results = {}
        remote_time = {}
        for name, fn in work.items():
            local = best(fn, args.repeat)
            fn(client=client)  # workers import tarvex and warm up
            remote = best(lambda: fn(client=client), args.repeat)
            results[name] = fn(client=client)
            remote_time[name] = remote
            print(f"{name:<16}{local:>11.2f}s{remote:>11.2f}s{local / remote:>9.2f}x")

        print("\npeak resident memory per worker (MiB, mapped file pages included), after a quarter of the "
              "runs and after all of them:")
        subsets = {"read_channels": binouts, "reduce_d3plot": d3plots, "validate_decks": decks}
        calls = {
            "read_channels": lambda ps: runs.read_channels(ps, "nodout", "x_acceleration", client=client),
            "reduce_d3plot": lambda ps: runs.reduce_d3plot(ps, eps, "max", client=client),
            "validate_decks": lambda ps: runs.validate_decks(ps, client=client),
        }
        for name, call in calls.items():
            peaks = []
            for ps in (subsets[name][: len(paths) // 4], subsets[name]):
                client.run(reset_peak)
                call(ps)
                peaks.append(sorted(v / 1024 for v in client.run(peak_rss).values()))
            print(f"  {name:<16} quarter {' '.join(f'{v:7.0f}' for v in peaks[0])}   "
                  f"all {' '.join(f'{v:7.0f}' for v in peaks[1])}")
        client.close()
        cluster.close()

        try:
            import lasso.dyna  # noqa: F401
        except ImportError:
            print("\nlasso-python not installed: pip install lasso-python")
            return
        subset = d3plots[: max(1, min(len(d3plots), 40))]
        t_lasso = best(lambda: lasso_reduce(subset), 1) * len(d3plots) / len(subset)
        t_local = best(lambda: runs.reduce_d3plot(d3plots, eps, "max"), args.repeat)
        reference = lasso_reduce(subset[:3])
        frame = results["reduce_d3plot"]
        for p in subset[:3]:
            np.testing.assert_allclose(frame.loc[str(p)].to_numpy(), reference[str(p)], rtol=1e-6)
        print(f"\nreduce_d3plot vs lasso-python in a loop ({len(subset)} runs timed, scaled to {len(d3plots)}): "
              f"lasso {t_lasso:.1f}s; tarvex in process {t_local:.2f}s ({t_lasso / t_local:.0f}x), on 2 workers "
              f"{remote_time['reduce_d3plot']:.2f}s ({t_lasso / remote_time['reduce_d3plot']:.0f}x)   (goal >= 20x)")
        print("(values checked equal on 3 runs)")
    finally:
        if tmp:
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
