"""Time axes of sampled channels: the model's time unit in seconds, and the
constant sample interval a filter or an ISO-MME channel needs."""

from __future__ import annotations

from typing import TYPE_CHECKING

if TYPE_CHECKING:
    import numpy as np

#: Seconds per time unit, by the unit's name.
SECONDS = {"s": 1.0, "ms": 1e-3, "us": 1e-6}


def seconds_per(unit: str) -> float:
    """Seconds per ``unit`` (s, ms or us); ValueError for another name."""
    factor = SECONDS.get(unit)
    if factor is None:
        raise ValueError(f"time_unit must be one of {', '.join(SECONDS)}, not {unit!r}")
    return factor


def uniform_interval(t: np.ndarray, what: str, needed_for: str) -> float:
    """The constant interval of the time axis ``t``; ValueError naming ``what``
    when it has fewer than 2 samples or steps more than 1 % off the mean."""
    import numpy as np

    if len(t) < 2:
        raise ValueError(f"{what}: fewer than 2 states; {needed_for} needs a sampled channel")
    dt = float((t[-1] - t[0]) / (len(t) - 1))
    if not dt > 0 or float(np.max(np.abs(np.diff(t) - dt))) > 0.01 * dt:
        raise ValueError(f"{what}: the time steps are not uniform; {needed_for} needs a constant sample interval")
    return dt
