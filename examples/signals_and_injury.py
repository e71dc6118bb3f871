"""Signals and injury criteria: filter synthetic sled-test channels (CFC,
Butterworth, a custom filtfilt), integrate, differentiate and resample them,
and compute head, neck and tibia criteria from them."""

import numpy as np

import tarvex

dt = 1e-4                                   # 10 kHz, in seconds as every filter and criterion takes it
t = np.arange(0.0, 0.15, dt)
rng = np.random.default_rng(7)


def haversine(peak: float, start: float, width: float) -> np.ndarray:
    """A smooth pulse of `peak` between `start` and `start + width` seconds."""
    phase = np.clip((t - start) / width, 0.0, 1.0)
    return peak * np.sin(np.pi * phase) ** 2


# Head acceleration in g: a 60 g pulse in x, smaller ones in y and z, plus sensor noise.
head = np.vstack([haversine(60.0, 0.03, 0.04), haversine(-12.0, 0.035, 0.03), haversine(20.0, 0.04, 0.03)])
raw = head + rng.normal(0.0, 3.0, head.shape)

filtered = tarvex.cfc(raw, 1000.0, dt)      # 2-D: one channel per row, filtered in parallel
smooth = tarvex.butterworth(raw[0], 4, 300.0, 1.0 / dt)
average = tarvex.filtfilt([0.2] * 5, [1.0], raw[0])   # a 5-point moving average, run both ways
for name, x in [("raw", raw[0]), ("CFC 1000", filtered[0]), ("Butterworth 300 Hz", smooth), ("moving avg", average)]:
    print(f"head x {name:>18}: peak {x.max():5.1f} g, rms error {np.sqrt(np.mean((x - head[0]) ** 2)):.2f} g")

res = tarvex.resultant(filtered[0], filtered[1], filtered[2])
print(f"HIC15 = {tarvex.hic15(res, dt):.0f}, HIC36 = {tarvex.hic36(res, dt):.0f}, "
      f"3 ms clip = {tarvex.clip(res, dt):.1f} g")

# Velocity change of the head, back to acceleration, and a 1 kHz copy for export.
dv = tarvex.integrate(filtered[0] * 9.81, dt)
back = tarvex.differentiate(dv, dt) / 9.81
coarse = tarvex.resample_linear(filtered[0], dt, 1e-3)
print(f"delta-v {dv[-1]:.2f} m/s, peak after integrate + differentiate {back.max():.1f} g, "
      f"{filtered[0].size} samples -> {coarse.size} at 1 kHz")

# Upper neck loads (N, N*m) of a 50th percentile dummy, filtered to CFC 600 / 1000.
fx = tarvex.cfc(haversine(-800.0, 0.04, 0.05) + rng.normal(0.0, 20.0, t.size), 1000.0, dt)
fz = tarvex.cfc(haversine(2500.0, 0.04, 0.05) + rng.normal(0.0, 20.0, t.size), 1000.0, dt)
my = tarvex.cfc(haversine(40.0, 0.045, 0.05) + rng.normal(0.0, 1.0, t.size), 600.0, dt)
nij = tarvex.nij(fx, fz, my, distance=0.01778, fzc_te=6806.0, fzc_co=-6160.0, myc_fl=310.0, myc_ex=-135.0)
print(f"Nij = {nij:.3f}")

# Lower tibia: bending moments (N*m) and axial compression (N).
mx, mt = haversine(60.0, 0.05, 0.04), haversine(-90.0, 0.05, 0.04)
fz_tibia = haversine(-4000.0, 0.05, 0.04)
ti = tarvex.tibia_index(mx, mt, fz_tibia, critical_bending_moment=225.0, critical_compression_force=35900.0)
print(f"tibia index = {ti:.3f}")
