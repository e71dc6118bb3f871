"""ISO/TS 18571 ratings of many channel pairs: tarvex.iso18571 on a batch against
objective-rating-metrics, one pair at a time.

Generates `--pairs` pairs (default 1,000) of `--samples` samples (default 10,000, 1 s at
10 kHz): damped pulses, the candidates shifted, scaled and noisy.  Times tarvex on the
whole batch and the peer on `--peer-pairs` pairs (its time scaled to the batch), and
checks that the scores agree.  Goal: tarvex at least 50x faster.

    python benchmarks/rating.py [--pairs 1000] [--samples 10000] [--peer-pairs 3]
"""

import argparse
import time

import numpy as np

import tarvex


def make_pairs(pairs: int, samples: int, dt: float) -> tuple:
    rng = np.random.default_rng(0)
    t = np.arange(samples) * dt
    refs = np.empty((pairs, samples))
    cands = np.empty((pairs, samples))
    for p in range(pairs):
        f, decay = rng.uniform(3, 12), rng.uniform(2, 8)
        shift, scale = rng.uniform(-0.01, 0.01), rng.uniform(0.8, 1.2)
        refs[p] = np.sin(2 * np.pi * f * t) * np.exp(-decay * t)
        cands[p] = scale * np.sin(2 * np.pi * f * (t - shift)) * np.exp(-decay * t) + rng.normal(0, 0.02, samples)
    return refs, cands


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--pairs", type=int, default=1000)
    ap.add_argument("--samples", type=int, default=10_000)
    ap.add_argument("--peer-pairs", type=int, default=3)
    args = ap.parse_args()
    dt = 1e-4
    refs, cands = make_pairs(args.pairs, args.samples, dt)
    t0 = time.perf_counter()
    ours = tarvex.iso18571(refs, cands, dt)
    t_ours = time.perf_counter() - t0
    print(f"{args.pairs} pairs of {args.samples} samples: tarvex {t_ours:.1f} s ({t_ours / args.pairs * 1e3:.0f} ms a pair)")
    try:
        from objective_rating_metrics.rating import ISO18571
    except ImportError:
        print("objective-rating-metrics not installed: pip install objective-rating-metrics")
        return
    t = np.arange(args.samples) * dt
    k = min(args.peer_pairs, args.pairs)
    t0 = time.perf_counter()
    worst = 0.0
    for p in range(k):
        o = ISO18571(np.c_[t, refs[p]], np.c_[t, cands[p]], dt=dt)
        theirs = o.overall_rating(-1)
        worst = max(worst, abs(theirs - ours["overall"][p]))
    t_peer = (time.perf_counter() - t0) / k
    print(f"objective-rating-metrics: {t_peer:.1f} s a pair ({k} timed) -> {t_peer * args.pairs:.0f} s for the batch; "
          f"tarvex {t_peer * args.pairs / t_ours:.0f}x faster (goal >= 50x); largest overall difference {worst:.1e}")


if __name__ == "__main__":
    main()
