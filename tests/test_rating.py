"""ISO/TS 18571 rating: the four scores and the overall rating, cross-checked against
objective-rating-metrics, batches, the interval of evaluation and bad input."""

import numpy as np
import pytest

import tarvex
from conftest import SANITIZED

DT = 1e-4
N = 1000
T = np.arange(N) * DT
BASE = np.sin(2 * np.pi * 8 * T) * np.exp(-T * 20)
RNG = np.random.default_rng(0)
NOISE = RNG.normal(0, 0.05, N)

CASES = {
    "exact": BASE,
    "shifted right": np.r_[np.zeros(40), BASE[:-40]],
    "shifted left": np.r_[BASE[25:], np.zeros(25)],
    "scaled": 1.2 * BASE,
    "noisy": BASE + NOISE,
    "offset": BASE + 0.3,
    "negated": -BASE,
    "shifted beyond 20 %": np.r_[np.zeros(300), BASE[:-300]],
    "late and scaled": 0.8 * np.r_[np.zeros(90), BASE[:-90]] + 0.01 * NOISE,
}
KEYS = ("corridor", "phase", "magnitude", "slope", "overall")


def peer(reference, candidate):
    if SANITIZED:
        pytest.skip("the peer's compiled warping is not run under the sanitizers")
    orm = pytest.importorskip("objective_rating_metrics.rating")
    t = np.arange(len(reference)) * DT
    o = orm.ISO18571(np.c_[t, reference], np.c_[t, candidate], dt=DT)
    z, p, m, s = o.corridor_rating(-1), o.phase_rating(-1), o.magnitude_rating(-1), o.slope_rating(-1)
    return z, p, m, s, 0.4 * z + 0.2 * p + 0.2 * m + 0.2 * s  # overall_rating's sum, without a second warping


@pytest.mark.parametrize("name", CASES)
def test_scores_agree_with_objective_rating_metrics(name):
    ours = tarvex.iso18571(BASE, CASES[name], DT)
    theirs = peer(BASE, CASES[name])
    np.testing.assert_allclose([ours[k] for k in KEYS], theirs, rtol=0, atol=1e-9)


def test_a_truncated_candidate_is_rated_over_the_common_interval():
    short = CASES["noisy"][:800]
    ours = tarvex.iso18571(BASE, short, DT)
    theirs = peer(BASE[:800], short)
    np.testing.assert_allclose([ours[k] for k in KEYS], theirs, atol=1e-9)


def test_a_later_candidate_is_resampled_onto_the_reference():
    # the candidate starts 2.5 samples later: rated on the reference's samples it covers
    cand_t0 = 2.5 * DT
    cand = np.interp(T[:-5] + cand_t0, T, CASES["scaled"])
    ours = tarvex.iso18571(BASE, cand, DT, candidate_t0=cand_t0)
    first, last = 3, N - 3  # reference samples inside [2.5, N - 2.5] sample times
    expected = np.interp(T[first:last], cand_t0 + np.arange(len(cand)) * DT, cand)
    theirs = peer(BASE[first:last], expected)
    np.testing.assert_allclose([ours[k] for k in KEYS], theirs, atol=1e-9)


def test_batches_rate_each_channel():
    cands = np.stack([CASES[k] for k in ("exact", "noisy", "scaled", "shifted left")])
    batch = tarvex.iso18571(BASE, cands, DT)
    assert batch["overall"].shape == (4,) and batch["overall"].dtype == np.float64
    for i, c in enumerate(cands):
        one = tarvex.iso18571(BASE, c, DT)
        assert [batch[k][i] for k in KEYS] == [one[k] for k in KEYS]
    pairs = tarvex.iso18571(np.stack([BASE, -BASE]), np.stack([BASE, BASE]), DT)
    assert pairs["overall"][0] == 1.0 and pairs["overall"][1] < 0.3


@pytest.mark.parametrize("call, message", [
    (lambda: tarvex.iso18571(BASE, BASE, DT, candidate_t0=1.0),
     "the channels share no time: the reference covers 0 to 0.0999 s, the candidate 1 to 1.0999 s"),
    (lambda: tarvex.iso18571(BASE, BASE[:2], DT), "the channels share fewer than 3 samples"),
    (lambda: tarvex.iso18571(np.zeros(N), BASE, DT), "the reference is zero everywhere"),
    (lambda: tarvex.iso18571(BASE, BASE, 0.0), "dt must be positive, not 0.0"),
    (lambda: tarvex.iso18571(np.stack([BASE] * 2), np.stack([BASE] * 3), DT), "2 reference channels for 3"),
    (lambda: tarvex.iso18571(BASE, np.r_[BASE[:-1], np.nan], DT), "hold NaN or infinite values"),
])
def test_bad_input(call, message):
    with pytest.raises(ValueError, match=message.replace("(", r"\(")):
        call()
