"""Binout time histories: write a small nodout branch (two nodes with ids and
legend names, one state directory per time step) with BinoutEditor, open it with
Binout, list and read it by name, and filter one channel to CFC 180."""

import pathlib
import tempfile

import numpy as np

import tarvex

# A 60 ms pulse sampled every 0.1 ms; the model's time unit is ms.
time_ms = np.arange(1, 601) * 0.1
pulse = 0.5 * np.exp(-(((time_ms - 30.0) / 6.0) ** 2))           # mm/ms^2
noise = np.random.default_rng(1).normal(0.0, 0.05, (time_ms.size, 2))

with tempfile.TemporaryDirectory() as tmp:
    root = pathlib.Path(tmp)
    e = tarvex.BinoutEditor()
    e.set(["nodout", "metadata", "ids"], np.array([1001, 2002], dtype=np.int64))
    e.set(["nodout", "metadata", "legend"], "head cg".ljust(80) + "pelvis".ljust(80))   # 80 characters a name
    e.set(["nodout", "metadata", "title"], "sled test")
    for step, t in enumerate(time_ms, start=1):
        state = ["nodout", f"d{step:06d}"]
        e.set(state + ["time"], np.array([t]))
        e.set(state + ["x_acceleration"], np.array([pulse[step - 1], 0.5 * pulse[step - 1]]) + noise[step - 1])
    e.write(root / "binout")

    b = tarvex.Binout(root / "binout")
    print(b, b.files)
    print("branches:", b.channels(), "variables:", b.read("nodout"))
    print("metadata:", b.channels("nodout/metadata"), "title:", b.title("nodout"))
    print("ids:", b.ids("nodout"), "legend:", b.legend("nodout"))

    everything = b.read_states("nodout", "x_acceleration")     # [states, nodes]
    print("all nodes:", everything["values"].shape, "steps:", everything.get("n_steps"))
    ids = b.read("nodout", "metadata", "ids")                   # a dataset as stored
    assert isinstance(ids, np.ndarray)
    print("ids dataset:", ids.dtype, ids)
    pelvis = b.read("nodout", "x_acceleration", id=2002)        # one column, by user id
    assert isinstance(pelvis, np.ndarray)
    print(f"pelvis peak (raw): {pelvis.max():.3f} mm/ms^2")

    head = b.read_states("nodout", "x_acceleration", name="head cg")
    t = head["time"]
    dt = float(t[1] - t[0]) * 1e-3                              # the filters take seconds
    filtered = tarvex.cfc(head["values"], 180.0, dt)
    g = 1e3 / 9.81                                              # mm/ms^2 -> g
    print(f"head (id {head['ids'][0]}): raw peak {head['values'].max() * g:.1f} g, "
          f"CFC 180 peak {filtered.max() * g:.1f} g at {t[filtered.argmax()]:.1f} ms")
