"""Start-up and the cost of the command line over the library.

Times, each in a fresh process as a user or a pipeline runs it:

- `python -c "import tarvex"` against `python -c "pass"` (goal: import under 0.15 s);
- `tarvex --version` (goal: under 0.3 s);
- `tarvex check` of the generated full-vehicle deck of benchmarks/deck.py against a
  Python script that parses the same deck and runs Deck.validate with the same rules
  (tarvex.default_rules()), in text, SARIF and JUnit (goal: check at most 1.2x the
  script).

    python benchmarks/cli.py [--scale 1.0] [--repeat 5] [--dir DIR]
    python benchmarks/cli.py --scale 0.01      # a quick try, every count scaled down
"""

import argparse
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from deck import make_vehicle  # noqa: E402

SCRIPT = """
import sys
import tarvex
deck = tarvex.parse_deck(sys.argv[1])
report = deck.validate(tarvex.default_rules())
print(len(report))
"""


def wall(argv: list, repeat: int) -> tuple:
    """(best, median) wall time of `argv` in fresh processes."""
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        out = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        times.append(time.perf_counter() - t0)
        if out.returncode not in (0, 1):
            raise SystemExit(f"{' '.join(argv)} failed: {out.stderr.decode()}")
    return min(times), statistics.median(times)


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--scale", type=float, default=1.0)
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--dir", help="where the vehicle deck is (or is generated); kept when given")
    args = ap.parse_args()

    tarvex_cmd = shutil.which("tarvex") or os.path.join(os.path.dirname(sys.executable), "tarvex")
    py = sys.executable
    print(f"{'start-up':<44}{'best':>9}{'median':>9}")
    base = wall([py, "-c", "pass"], args.repeat * 2)
    imp = wall([py, "-c", "import tarvex"], args.repeat * 2)
    ver = wall([tarvex_cmd, "--version"], args.repeat * 2)
    for label, (best, median), goal in (("python -c pass", base, ""),
                                        ('python -c "import tarvex"', imp, "   goal < 0.15 s"),
                                        ("tarvex --version", ver, "   goal < 0.3 s")):
        print(f"{label:<44}{best:>8.3f}s{median:>8.3f}s{goal}")

    tmp = None
    if args.dir:
        root = pathlib.Path(args.dir)
    else:
        tmp = tempfile.mkdtemp(prefix="tarvex-cli-")
        root = pathlib.Path(tmp)
    try:
        main_k = root / "main.k"
        if not main_k.exists():
            print(f"\ngenerating the vehicle deck (scale {args.scale}) in {root} ...", flush=True)
            make_vehicle(root, args.scale)
        size = sum(p.stat().st_size for p in root.rglob("*.k"))
        script = root / "validate_script.py"
        script.write_text(SCRIPT)
        out = root / "report.out"
        print(f"\nvehicle deck: {size / 1e6:.0f} MB; default rules; fresh process each run")
        # Interleaved, so that a slow spell of the machine hits every variant alike.
        variants = {"script: parse_deck + Deck.validate": [py, str(script), str(main_k)]}
        for fmt in ("text", "sarif", "junit"):
            variants["tarvex check --format " + fmt] = [tarvex_cmd, "check", "--format", fmt, "--output", str(out),
                                                        str(main_k)]
        times = {label: [] for label in variants}
        for _ in range(args.repeat):
            for label, argv in variants.items():
                times[label].append(wall(argv, 1)[0])
        ref = min(times["script: parse_deck + Deck.validate"])
        for label, ts in times.items():
            ratio = "" if label.startswith("script") else f"   {min(ts) / ref:.2f}x the script (goal <= 1.2x)"
            print(f"{label:<44}{min(ts):>8.3f}s{statistics.median(ts):>8.3f}s{ratio}")
        findings = subprocess.run([tarvex_cmd, "check", "--format", "text", str(main_k)], capture_output=True,
                                  text=True).stdout.count("\n")
        print(f"({findings} findings)")
    finally:
        if tmp:
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
