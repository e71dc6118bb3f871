"""ISO/TS 18571 objective rating of a candidate signal (a simulation) against a
reference (a test): the corridor, phase, magnitude and slope scores and their
weighted sum.

The steps, as the standard describes them:

1. the interval of evaluation: the time both channels cover; the candidate is
   resampled (linearly) onto the reference's samples there;
2. corridor score: inner and outer corridors of half-width 0.05 and 0.5 times
   the reference's largest absolute value; a sample inside the inner corridor
   scores 1, outside the outer 0, between ((outer - d) / (outer - inner))**2;
   the score is the mean;
3. phase score: the candidate is shifted left and right by up to 20 % of the
   samples and the shift of the largest correlation coefficient kept (the
   smallest shift on ties, a left shift first); the score falls linearly from 1
   (no shift) to 0 (20 % of the samples);
4. magnitude score: the shifted signals are aligned by dynamic time warping
   (squared differences, steps right, up and diagonal, a Sakoe-Chiba band of
   10 % of the samples); the relative L1 error e along the warping path scores
   (0.5 - e) / 0.5, 0 beyond 0.5;
5. slope score: central-difference derivatives of the shifted signals,
   smoothed by a 9-point moving average (1, 3, 5 and 7 points at the ends); the
   relative L1 error e scores (2 - e) / 2, 0 beyond 2;
6. overall rating: 0.4 corridor + 0.2 phase + 0.2 magnitude + 0.2 slope.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Any, TypedDict

if TYPE_CHECKING:
    import numpy as np


class Rating(TypedDict):
    """The ISO/TS 18571 scores of one channel pair (floats), or of a batch (float64 arrays)."""

    corridor: Any
    phase: Any
    magnitude: Any
    slope: Any
    overall: Any


_A0, _B0, _KZ = 0.05, 0.5, 2          # corridor half-widths and exponent
_MAX_SHIFT = 0.2                      # phase: the largest shift, as a share of the samples
_EPS_M, _EPS_S = 0.5, 2.0             # magnitude and slope: the errors that score 0
_WINDOW = 0.1                         # DTW band, as a share of the samples
_WEIGHTS = (0.4, 0.2, 0.2, 0.2)


def iso18571(reference: Any, candidate: Any, dt: float, *, reference_t0: float = 0.0,
             candidate_t0: float = 0.0) -> Rating:
    """The ISO/TS 18571 rating of ``candidate`` against ``reference``, both
    sampled every ``dt`` seconds from their first-sample times.

    1-D inputs give one rating (floats); 2-D inputs (channels along the first
    axis, one candidate per reference row, or one reference for every candidate)
    give float64 arrays, one score per channel.  Returns a dict with corridor,
    phase, magnitude, slope and overall.  Channels that share no time raise
    ValueError, as do fewer than 3 common samples or a reference that is zero
    everywhere.
    """
    import numpy as np

    ref = np.asarray(reference, dtype=np.float64)
    cand = np.asarray(candidate, dtype=np.float64)
    if not dt > 0:
        raise ValueError(f"dt must be positive, not {dt!r}")
    if ref.ndim == 1 and cand.ndim == 1:
        return _rate(ref, cand, float(dt), float(reference_t0), float(candidate_t0))
    if ref.ndim not in (1, 2) or cand.ndim not in (1, 2):
        raise ValueError("reference and candidate must be 1-D or 2-D (channels, samples)")
    refs = ref if ref.ndim == 2 else np.broadcast_to(ref, (cand.shape[0], ref.shape[0]))
    cands = cand if cand.ndim == 2 else np.broadcast_to(cand, (ref.shape[0], cand.shape[0]))
    if refs.shape[0] != cands.shape[0]:
        raise ValueError(f"{refs.shape[0]} reference channels for {cands.shape[0]} candidates")
    scores = _rate_many(list(refs), list(cands), float(dt), float(reference_t0), float(candidate_t0))
    return Rating(corridor=scores[:, 0], phase=scores[:, 1], magnitude=scores[:, 2], slope=scores[:, 3],
                  overall=scores[:, 4])


# Pairs warped together: the band arrays of a chunk stay a few tens of MB.
_DTW_CHUNK = 64


def _rate(ref: np.ndarray, cand: np.ndarray, dt: float, t0_ref: float, t0_cand: float) -> Rating:
    row = _rate_many([ref], [cand], dt, t0_ref, t0_cand)[0]
    return Rating(corridor=float(row[0]), phase=float(row[1]), magnitude=float(row[2]), slope=float(row[3]),
                  overall=float(row[4]))


def _rate_many(refs: list[np.ndarray], cands: list[np.ndarray], dt: float, t0_ref: float,
               t0_cand: float) -> np.ndarray:
    """[pairs, 5]: corridor, phase, magnitude, slope and overall of each pair."""
    import numpy as np

    out = np.zeros((len(refs), 5))
    shifted: list[tuple[np.ndarray, np.ndarray]] = []
    for p, (r0, c0) in enumerate(zip(refs, cands)):
        r, c = _evaluation_interval(np.asarray(r0), np.asarray(c0), dt, t0_ref, t0_cand)
        if not np.all(np.isfinite(r)) or not np.all(np.isfinite(c)):
            raise ValueError("the channels hold NaN or infinite values in the interval of evaluation")
        n = len(r)
        out[p, 0] = _corridor(r, c)
        shift, t_ts, c_ts = _shift(r, c)
        threshold = n * _MAX_SHIFT
        out[p, 1] = 1.0 if shift == 0 else 0.0 if shift >= threshold else (threshold - shift) / threshold
        e_slope = _slope_error(c_ts, t_ts, dt)
        out[p, 3] = 1.0 if e_slope <= 0 else 0.0 if e_slope >= _EPS_S else (_EPS_S - e_slope) / _EPS_S
        shifted.append((c_ts, t_ts))
    e_mag = np.concatenate([_dtw_errors([c for c, _ in shifted[i:i + _DTW_CHUNK]],
                                        [t for _, t in shifted[i:i + _DTW_CHUNK]])
                            for i in range(0, len(shifted), _DTW_CHUNK)]) if shifted else np.zeros(0)
    out[:, 2] = np.where(e_mag == 0, 1.0, np.where(e_mag > _EPS_M, 0.0, (_EPS_M - e_mag) / _EPS_M))
    wz, wp, wm, ws = _WEIGHTS
    out[:, 4] = wz * out[:, 0] + wp * out[:, 1] + wm * out[:, 2] + ws * out[:, 3]
    return out


def _evaluation_interval(ref: np.ndarray, cand: np.ndarray, dt: float, t0_ref: float,
                         t0_cand: float) -> tuple[np.ndarray, np.ndarray]:
    """The reference over the time both channels cover, and the candidate on its samples."""
    import numpy as np

    end_ref = t0_ref + (len(ref) - 1) * dt
    end_cand = t0_cand + (len(cand) - 1) * dt
    lo, hi = max(t0_ref, t0_cand), min(end_ref, end_cand)
    if len(ref) == 0 or len(cand) == 0 or hi < lo:
        raise ValueError(f"the channels share no time: the reference covers {t0_ref:g} to {end_ref:g} s, the "
                         f"candidate {t0_cand:g} to {end_cand:g} s")
    tol = 1e-9 * dt
    first = int(np.ceil((lo - t0_ref) / dt - 1e-9))
    last = int(np.floor((hi - t0_ref) / dt + 1e-9))
    if last - first + 1 < 3:
        raise ValueError(f"the channels share fewer than 3 samples ({lo:g} to {hi:g} s)")
    r = ref[first:last + 1]
    if abs(t0_ref - t0_cand) <= tol and len(ref) == len(cand):
        return r, cand
    t = t0_ref + dt * np.arange(first, last + 1)
    c = np.interp(t, t0_cand + dt * np.arange(len(cand)), cand)
    return r, c


def _corridor(ref: np.ndarray, cand: np.ndarray) -> float:
    import numpy as np

    norm = float(np.max(np.abs(ref)))
    if norm == 0:
        raise ValueError("the reference is zero everywhere: its corridors have no width")
    inner, outer = _A0 * norm, _B0 * norm
    d = np.abs(ref - cand)
    c = ((outer - d) / (outer - inner)) ** _KZ
    c[d < inner] = 1.0
    c[d > outer] = 0.0
    return float(np.sum(c) / len(d))


def _shift(ref: np.ndarray, cand: np.ndarray) -> tuple[int, np.ndarray, np.ndarray]:
    """(|shift|, the shifted reference, the shifted candidate) of the largest
    correlation coefficient over shifts up to 20 % of the samples; on equal
    coefficients the smallest shift, a left shift (the candidate moved earlier)
    before a right one."""
    import numpy as np

    n = len(ref)
    window = int(np.floor(n * _MAX_SHIFT) + 1)
    k = np.arange(1, window)
    m = n - k
    # Every shift's coefficient at once: cumulative sums for the sums and
    # squares, an FFT correlation for the cross terms.
    size = 1 << int(2 * n - 1).bit_length()
    cross = np.fft.irfft(np.conj(np.fft.rfft(ref, size)) * np.fft.rfft(cand, size), size)
    cr = np.concatenate(([0.0], np.cumsum(ref)))
    cc = np.concatenate(([0.0], np.cumsum(cand)))
    cr2 = np.concatenate(([0.0], np.cumsum(ref * ref)))
    cc2 = np.concatenate(([0.0], np.cumsum(cand * cand)))

    def coefficients(sxy: np.ndarray, sx: np.ndarray, sy: np.ndarray, sxx: np.ndarray,
                     syy: np.ndarray) -> np.ndarray:
        vx = sxx - sx * sx / m
        vy = syy - sy * sy / m
        with np.errstate(invalid="ignore", divide="ignore"):
            rho = (sxy - sx * sy / m) / np.sqrt(vx * vy)
        return np.where((vx > 0) & (vy > 0), rho, -np.inf)

    left = coefficients(cross[k], cr[m], cc[n] - cc[k], cr2[m], cc2[n] - cc2[k])  # ref[:-k] with cand[k:]
    right = coefficients(cross[-k], cr[n] - cr[k], cc[m], cr2[n] - cr2[k], cc2[m])  # ref[k:] with cand[:-k]
    # The FFT sums carry rounding errors: the shifts whose coefficient comes
    # near the largest are decided by coefficients computed directly.
    best = _corrcoef(ref, cand)
    top = max(best, float(np.max(left, initial=-np.inf)), float(np.max(right, initial=-np.inf)))
    near = top - 1e-9 * max(1.0, abs(top))
    best_k, side = 0, 0
    for kk in np.flatnonzero((left >= near) | (right >= near)) + 1:
        for s, x, y in ((1, ref[:-kk], cand[kk:]), (-1, ref[kk:], cand[:-kk])):
            rho = _corrcoef(x, y)
            if rho > best:
                best, best_k, side = rho, int(kk), s
    if best_k == 0:
        return 0, ref, cand
    if side == 1:
        return best_k, ref[:-best_k], cand[best_k:]
    return best_k, ref[best_k:], cand[:-best_k]


def _corrcoef(x: np.ndarray, y: np.ndarray) -> float:
    import numpy as np

    with np.errstate(invalid="ignore", divide="ignore"):
        r = float(np.corrcoef(x, y)[0, 1])
    return r if r == r else -np.inf


def _dtw_errors(xs: list[np.ndarray], ys: list[np.ndarray]) -> np.ndarray:
    """For each pair, the relative L1 error sum|x_i - y_j| / sum|y_j| along the
    dynamic time warping path of x against y: squared differences; steps
    (i-1, j), (i, j-1) and (i-1, j-1), the first of equal costs in that order;
    cells with |i - j| <= ceil(0.1 m) - 1 for a pair of m samples.

    The sums travel with the cumulative costs, cell by cell, along each cell's
    chosen predecessor, so no path is stored: the end cell holds the path's
    sums.  All pairs advance together, one anti-diagonal (i + j = s) at a time,
    each diagonal a few whole-array operations over the band."""
    import numpy as np

    b = len(xs)
    lengths = np.array([len(x) for x in xs])
    n = int(lengths.max())
    bands = np.maximum(0, np.ceil(_WINDOW * lengths).astype(np.int64) - 1)
    wmax = int(bands.max())
    x = np.zeros((b, n))
    y = np.zeros((b, n))
    for k in range(b):
        x[k, :lengths[k]] = xs[k]
        y[k, :lengths[k]] = ys[k]
    inf = np.inf
    # Per diagonal, values by i + 1 (index 0 stands for i = -1): cost, error sum, reference sum.
    cost = [np.full((b, n + 2), inf) for _ in range(3)]
    err = [np.zeros((b, n + 2)) for _ in range(3)]
    ref = [np.zeros((b, n + 2)) for _ in range(3)]
    d0 = x[:, 0] - y[:, 0]
    cost[0][:, 1] = d0 * d0
    err[0][:, 1] = np.abs(d0)
    ref[0][:, 1] = np.abs(y[:, 0])
    out = np.full(b, np.nan)
    ends = 2 * (lengths - 1)
    for q in np.flatnonzero(ends == 0).tolist():
        out[q] = _ratio(err[0][q, 1], ref[0][q, 1])
    m_col = lengths[:, None]
    band_col = bands[:, None]
    for s in range(1, 2 * n - 1):
        cur, prev, prev2 = s % 3, (s - 1) % 3, (s - 2) % 3
        lo = max(0, s - (n - 1), (s - wmax + 1) // 2)
        hi = min(n - 1, s, (s + wmax) // 2)
        i = np.arange(lo, hi + 1)
        j = s - i
        xi = x[:, lo:hi + 1]
        yj = y[:, s - hi:s - lo + 1][:, ::-1]
        d = xi - yj
        up = cost[prev][:, lo:hi + 1]
        left = cost[prev][:, lo + 1:hi + 2]
        diag = cost[prev2][:, lo:hi + 1]
        take_up = (up <= left) & (up <= diag)
        take_left = ~take_up & (left <= diag)
        best = np.where(take_up, up, np.where(take_left, left, diag))
        valid = (i < m_col) & (j < m_col) & (np.abs(i - j) <= band_col)
        c = cost[cur]
        c[:, lo + 1:hi + 2] = np.where(valid, d * d + best, inf)
        c[:, lo] = inf
        c[:, min(hi + 2, n + 1)] = inf
        e = err[cur]
        e[:, lo + 1:hi + 2] = np.where(take_up, err[prev][:, lo:hi + 1],
                                       np.where(take_left, err[prev][:, lo + 1:hi + 2], err[prev2][:, lo:hi + 1])) \
            + np.abs(d)
        r = ref[cur]
        r[:, lo + 1:hi + 2] = np.where(take_up, ref[prev][:, lo:hi + 1],
                                       np.where(take_left, ref[prev][:, lo + 1:hi + 2], ref[prev2][:, lo:hi + 1])) \
            + np.abs(yj)
        for q in np.flatnonzero(ends == s).tolist():
            last = int(lengths[q])  # i = m - 1, stored at i + 1
            out[q] = _ratio(e[q, last], r[q, last])
    return out


def _ratio(num: float, den: float) -> float:
    if den == 0:
        return 0.0 if num == 0 else float("inf")
    return float(num) / float(den)


def _slope_error(c: np.ndarray, r: np.ndarray, dt: float) -> float:
    import numpy as np

    def smoothed(v: np.ndarray) -> np.ndarray:
        d0 = np.gradient(v, dt)
        d = np.zeros(len(d0))
        for idx, nr in enumerate((1, 3, 5, 7)):
            if idx < len(d0):  # shorter signals keep what fits
                d[idx] = np.mean(d0[:nr])
                d[-idx - 1] = np.mean(d0[-nr:])
        if len(d0) >= 9:
            d[4:-4] = np.convolve(d0, np.ones(9) / 9, mode="valid")
        return d

    cd, rd = smoothed(c), smoothed(r)
    denom = float(np.sum(np.abs(rd)))
    num = float(np.sum(np.abs(cd - rd)))
    if denom == 0:
        return 0.0 if num == 0 else np.inf
    return num / denom
