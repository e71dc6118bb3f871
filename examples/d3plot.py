"""d3plot results: write a small plate of four shells in two parts bending over
four states with D3plotWriter, open it, read times, coordinates and named
arrays (also as a mapping, with lasso-python's names), and rewrite one state's
coordinates with D3plotEditor."""

import pathlib
import tempfile

import numpy as np

import tarvex

# A 3 x 3 grid of nodes and its four shells (1-based node numbers).
x, y = np.meshgrid(np.arange(3.0), np.arange(3.0))
coords = np.column_stack([x.ravel(), y.ravel(), np.zeros(9)])
shells = np.array([[1, 2, 5, 4], [2, 3, 6, 5], [4, 5, 8, 7], [5, 6, 9, 8]], dtype=np.int64)
times = [0.0, 0.001, 0.002, 0.003]

with tempfile.TemporaryDirectory() as tmp:
    root = pathlib.Path(tmp)
    w = tarvex.D3plotWriter(coords, title="bending plate")
    w.add_shells(shells, [1, 1, 2, 2])
    w.set_ids(node_ids=list(range(101, 110)), shell_ids=[11, 12, 13, 14], part_ids=[10, 20])
    # 7 values a shell and state: one layer of stress (xx, yy, zz, xy, yz, zx), then its plastic strain.
    results = np.zeros((len(times), len(shells), 7), dtype=np.float32)
    results[:, :, 0] = np.linspace(0.0, 300.0, len(times))[:, None] * [1.0, 1.0, 0.5, 0.5]
    w.set_shell_results(results)
    for t in times:
        bent = coords.copy()
        bent[:, 2] = -1000.0 * t * (coords[:, 0] / 2.0) ** 2   # the free edge sags
        w.add_state(t, bent.ravel())
    w.write(root / "d3plot")

    d = tarvex.open_d3plot(root / "d3plot")
    print(d, "title:", d.control["TITLE"], "times:", d.times())
    print("result arrays:", d.arrays())
    print("node ids:", d.node_ids(), "part ids:", d.part_ids())
    print("last state z:", d.node_coordinates(-1)[:, 2])
    print("largest displacement:", d.max_displacement_final())

    # The mapping view: geometry under lasso-python's names, 0-based indexes.
    print(len(d), "names, e.g.", [k for k in d.keys() if k.startswith("element_shell")])
    print("shell nodes (0-based):\n", d["element_shell_node_indexes"])
    disp = d["node_displacement"]                       # [states, nodes, 3]: current coordinates
    print("node_displacement", disp.shape, disp.dtype, "read-only view of the file:", not disp.flags.writeable)
    sxx = d["element_shell_stress"][..., 0]             # [states, shells, layers]
    print("shell sigma_xx over time:\n", sxx[:, :, 0])
    print("'element_solid_stress' in d:", "element_solid_stress" in d)

    # Edit: double the sag of the last state and write the family under a new name.
    editor = tarvex.D3plotEditor(root / "d3plot")
    last = d.node_coordinates(-1)
    last[:, 2] *= 2.0
    editor.set_node_coordinates(editor.num_states - 1, last.ravel())
    editor.write(root / "d3plot_doubled")
    print("doubled:", tarvex.open_d3plot(root / "d3plot_doubled").max_displacement_final())
