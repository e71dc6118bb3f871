"""D3plot as a read-only mapping of its named arrays, with lasso-python's geometry names.

Set on the native ``D3plot`` class by the package: ``d["element_shell_stress"]``,
``"node_coordinates" in d``, ``d.keys()``, ``len(d)``, ``iter(d)``.  The per-state
result arrays are those of ``D3plot.array`` (all states); the geometry arrays carry
lasso-python's names and its 0-based index arrays:

- ``node_coordinates`` (initial coordinates, [nodes, 3]) and ``node_ids``;
- ``element_{solid,shell,beam,tshell}_node_indexes`` (node numbers minus 1),
  ``..._part_indexes`` (part numbers minus 1) and ``..._ids``;
- ``part_ids``, ``part_titles`` (a str array) and ``part_titles_ids``.
"""

from __future__ import annotations

_ELEMENTS = {
    "solid": ("solid_connectivity", "solid_ids"),
    "shell": ("shell_connectivity", "shell_ids"),
    "beam": ("beam_connectivity", "beam_ids"),
    "tshell": ("thick_shell_connectivity", "thick_shell_ids"),
}


def geometry_names(d) -> list[str]:
    """The geometry arrays this family holds, under lasso-python's names."""
    names = ["node_coordinates", "node_ids"]
    for kind in _ELEMENTS:  # every kind, empty where the family has none (as lasso-python lists them)
        names += [f"element_{kind}_node_indexes", f"element_{kind}_part_indexes", f"element_{kind}_ids"]
    names.append("part_ids")
    if len(d.part_titles()[0]):
        names += ["part_titles", "part_titles_ids"]
    return names


def geometry(d, name: str):
    """One geometry array by its lasso-python name; None when the name is none of them."""
    if name == "node_coordinates":
        return d.initial_coordinates()
    if name == "node_ids":
        return d.node_ids()
    if name == "part_ids":
        return d.part_ids()
    if name in ("part_titles", "part_titles_ids"):
        import numpy as np  # imported on use: `import tarvex` stays light

        ids, titles = d.part_titles()
        return np.array(titles, dtype=str) if name == "part_titles" else ids
    for kind, (conn, ids) in _ELEMENTS.items():
        prefix = f"element_{kind}_"
        if not name.startswith(prefix):
            continue
        what = name[len(prefix):]
        if what == "ids":
            return getattr(d, ids)()
        if what in ("node_indexes", "part_indexes"):
            nodes, parts = getattr(d, conn)()
            return (nodes if what == "node_indexes" else parts) - 1
    return None


def getitem(self, name):
    """``d[name]``: a geometry array (lasso-python's names) or a per-state array of every state."""
    if isinstance(name, str) and name in geometry_names(self):
        return geometry(self, name)
    if not isinstance(name, str):
        raise KeyError(name)
    return self.array(name)


def keys(self) -> list[str]:
    """The names ``d[name]`` answers: the geometry arrays, then the per-state result arrays."""
    return geometry_names(self) + list(self.arrays())


def contains(self, name) -> bool:
    return isinstance(name, str) and name in keys(self)


def iterate(self):
    return iter(keys(self))


def length(self) -> int:
    return len(keys(self))
