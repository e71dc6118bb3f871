"""What a new user meets first: path objects, files that cannot be opened, unknown names
that say what is there, enumerations compared with anything, and the includes that did
not resolve."""
import errno
import os
import pathlib

import numpy as np
import pytest

import tarvex


def write(path, data=b"*KEYWORD\n*END\n"):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)
    return path


def lsda_binout(tmp_path):
    from test_binout import nodout_tree  # the binout tests' LSDA trees
    from test_binout_lsda import open_bytes

    return open_bytes(tmp_path, nodout_tree())


# ---- paths ----------------------------------------------------------------------------------------


@pytest.mark.parametrize("open_", [
    lambda p: tarvex.parse_deck(p),
    lambda p: tarvex.Deck(p),
    lambda p: tarvex.parse_keyword_file(p),
    lambda p: tarvex.parse_include_tree(p),
    lambda p: tarvex.Workspace().parse_deck(p),
    lambda p: tarvex.Workspace().parse_decks([p])[0],
])
def test_keyword_readers_take_path_objects(tmp_path, open_):
    p = write(tmp_path / "sub dir" / "main.k")
    assert repr(open_(p)) == repr(open_(str(p)))


def test_writers_take_path_objects(tmp_path):
    kf = tarvex.parse_keyword_file(write(tmp_path / "a.k"))
    kf.write(tmp_path / "b.k")
    tarvex.write_keyword(tmp_path / "c.k", "NODE", {"nid": np.array([1]), "x": np.array([0.5])})
    tarvex.parse_deck(tmp_path / "a.k").files()[0].write(tmp_path / "d.k")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a.k", "b.k", "c.k", "d.k"]


# ---- files that cannot be opened ------------------------------------------------------------------


@pytest.mark.parametrize("open_,also_runtime", [
    (tarvex.parse_deck, True),
    (tarvex.parse_keyword_file, False),
    (tarvex.D3plot, True),
    (tarvex.Binout, False),
])
def test_a_missing_file_is_file_not_found_with_errno_and_filename(tmp_path, open_, also_runtime):
    missing = tmp_path / "missing"
    with pytest.raises(FileNotFoundError) as e:
        open_(missing)
    assert e.value.errno == errno.ENOENT and e.value.filename == str(missing)
    assert isinstance(e.value, RuntimeError) is also_runtime
    # The described text is kept; where it does not name the file, a note does.
    text = str(e.value) + "".join(getattr(e.value, "__notes__", []))
    assert str(missing) in text


def test_a_folder_given_as_a_file_is_is_a_directory(tmp_path):
    with pytest.raises(IsADirectoryError) as e:
        tarvex.parse_keyword_file(tmp_path)
    assert (e.value.errno, e.value.filename) == (errno.EISDIR, str(tmp_path))


def test_a_file_of_the_wrong_kind_keeps_its_error_and_names_the_kind(tmp_path):
    deck = write(tmp_path / "main.k", b"*KEYWORD\n" + b"$ a deck, not a binout\n" * 20 + b"*END\n")
    with pytest.raises(RuntimeError) as e:
        tarvex.Binout(deck)
    assert e.value.__notes__ == [f'expected a binout (LSDA) file: "{deck}"']


# ---- unknown names ---------------------------------------------------------------------------------


def test_unknown_keyword_names_the_closest_library_names(tmp_path):
    kf = tarvex.parse_keyword_file(write(tmp_path / "a.k"))
    with pytest.raises(KeyError) as e:
        kf.parse_builtin("NODES")
    assert e.value.args == ("'NODES' is not in the built-in keyword library",)
    assert e.value.__notes__ == ["closest names: NODE"]
    with pytest.raises(KeyError) as e:
        tarvex.parse_deck(tmp_path / "a.k").table("SECTION_SHEL")
    assert e.value.__notes__[0].startswith("closest names: SECTION_SHELL")


def test_unknown_binout_names_say_what_is_there(tmp_path):
    b = lsda_binout(tmp_path)
    branches = b.read()
    with pytest.raises(KeyError) as e:
        b.read(branches[0] + "x")
    assert e.value.args == (f"Symbol not found: {branches[0]}x",)
    assert e.value.__notes__ == [f"closest names: {branches[0]}"]


def test_enumerations_compare_with_anything():
    assert (tarvex.Severity.Error == None) is False  # noqa: E711
    assert (tarvex.Severity.Error != None) is True  # noqa: E711
    assert (tarvex.Cmp.Eq == "Eq") is False and tarvex.Cmp.Eq != 1.5
    assert tarvex.Severity.Error in [None, tarvex.Severity.Error]
    with pytest.raises(TypeError):
        hash(tarvex.Severity.Error)


# ---- includes that did not resolve ------------------------------------------------------------------


def test_include_tree_lists_the_includes_that_did_not_resolve(tmp_path):
    write(tmp_path / "sub" / "a.k", b"*KEYWORD\n$ c\n*INCLUDE\ngone.k\n*END\n")
    root = write(tmp_path / "main.k", b"*KEYWORD\n*INCLUDE\nsub/a.k\n*INCLUDE_TRANSFORM\nnothere.k\n0\n*END\n")
    tree = tarvex.parse_include_tree(root)
    assert repr(tree) == f"IncludeNode('{root}', {root.stat().st_size} bytes, 1 children)"
    assert tree.missing() == [
        {"name": "nothere.k", "resolved": str(tmp_path / "nothere.k"), "file": str(root), "line": 4,
         "kind": "IncludeTransform"},
        {"name": "gone.k", "resolved": str(tmp_path / "sub" / "gone.k"), "file": str(tmp_path / "sub" / "a.k"),
         "line": 3, "kind": "Include"},
    ]
    assert tree.children[0].missing() == tree.missing()[1:]


# ---- d3plot in lasso-python's words ---------------------------------------------------------------


def small_family(tmp_path):
    from test_d3plot_reader import family  # the reader tests' generated two-state family

    return tarvex.D3plot(family(tmp_path))


def test_d3plot_is_a_read_only_mapping_of_its_arrays(tmp_path):
    d = small_family(tmp_path)
    names = d.keys()
    assert names[:2] == ["node_coordinates", "node_ids"] and set(d.arrays()) <= set(names)
    assert list(d) == names and len(d) == len(names)
    assert "node_displacement" in d and "element_shell_stresses" not in d and 3 not in d
    np.testing.assert_array_equal(d["node_displacement"], d.array("node_displacement"))
    np.testing.assert_array_equal(d["node_coordinates"], d.initial_coordinates())
    nodes, parts = d.shell_connectivity()
    np.testing.assert_array_equal(d["element_shell_node_indexes"], nodes - 1)
    np.testing.assert_array_equal(d["element_shell_part_indexes"], parts - 1)
    assert d["element_solid_node_indexes"].shape[1:] == (8,)
    with pytest.raises(KeyError) as e:
        d["element_shell_stresses"]
    assert e.value.__notes__[0].startswith(("closest names:", "known names:"))


@pytest.mark.parametrize("state", [-1, -2])
def test_negative_state_indices_count_from_the_end(tmp_path, state):
    d = small_family(tmp_path)
    np.testing.assert_array_equal(d.node_coordinates(state), d.node_coordinates(d.num_states + state))
    np.testing.assert_array_equal(d.displacement_magnitudes(state), d.displacement_magnitudes(d.num_states + state))


def test_a_state_before_the_first_is_out_of_range(tmp_path):
    d = small_family(tmp_path)
    with pytest.raises((IndexError, RuntimeError, ValueError)):
        d.node_coordinates(-d.num_states - 1)


def test_geometry_names_equal_lasso_python():
    lasso = pytest.importorskip("lasso.dyna")
    root = pathlib.Path(__file__).resolve().parents[2] / "shared" / "testdata" / "d3plot"
    if not root.is_dir():
        pytest.skip("shared test data not available")
    for fam in ("simple_d3plot", "d3plot_solid_int", "d3plot_beamip"):
        path = str(root / fam / "d3plot")
        ours, theirs = tarvex.D3plot(path), lasso.D3plot(path)
        for name in ours.keys():
            if name not in theirs.arrays:
                continue
            a, b = theirs.arrays[name], ours[name]
            if a.dtype.kind == "S":  # lasso-python keeps the padded bytes
                assert [t.decode().rstrip() for t in a] == list(b), (fam, name)
            else:
                np.testing.assert_allclose(b, a, err_msg=f"{fam} {name}")


# ---- signals take what NumPy users pass --------------------------------------------------------------


@pytest.mark.parametrize("func,args", [
    (tarvex.cfc, (180.0, 1e-4)),
    (tarvex.butterworth, (4, 100.0, 10000.0)),
    (lambda x: tarvex.filtfilt([0.25, 0.5, 0.25], [1.0], x), ()),
    (tarvex.integrate, (1e-4,)),
    (tarvex.differentiate, (1e-4,)),
    (tarvex.decimate, (3,)),
    (tarvex.resample_linear, (1e-4, 3e-4)),
])
def test_two_dimensional_channels_filter_along_the_last_axis(func, args):
    rng = np.random.default_rng(7)
    x = rng.standard_normal((5, 400))
    frozen = x.copy()
    got = func(x, *args)
    assert got.shape[0] == 5 and got.dtype == np.float64
    for i in range(5):
        np.testing.assert_array_equal(got[i], func(x[i], *args))
    np.testing.assert_array_equal(x, frozen)  # inputs are never modified
    # A transposed (non-contiguous) view reads the same channels.
    np.testing.assert_array_equal(func(np.ascontiguousarray(x.T).T, *args), got)


def test_cfc_takes_lists_and_integer_and_float32_arrays():
    x = np.sin(np.linspace(0.0, 20.0, 300)) * 100
    want = tarvex.cfc(x, 60.0, 1e-3)
    assert tarvex.cfc(list(x), 60.0, 1e-3).tolist() == want.tolist()
    np.testing.assert_array_equal(tarvex.cfc(x.astype(np.float32), 60.0, 1e-3),
                                  tarvex.cfc(x.astype(np.float32).astype(np.float64), 60.0, 1e-3))
    ints = np.round(x).astype(np.int32)
    np.testing.assert_array_equal(tarvex.cfc(ints, 60.0, 1e-3), tarvex.cfc(ints.astype(np.float64), 60.0, 1e-3))


# ---- binout -------------------------------------------------------------------------------------------


def test_binout_ids_legend_and_paths_where_real_binouts_keep_them(tmp_path):
    from test_binout_lsda import build, open_bytes

    # An elout-like branch: ids in every state directory, no metadata ids, no legend.
    tree = {"/elout/solid/metadata": {"title": np.frombuffer(b"solids", np.uint8)}}
    for s in (1, 2):
        tree[f"/elout/solid/d{s:06d}"] = {"ids": np.array([7, 9], np.int32), "time": np.array([0.1 * s]),
                                         "sig_xx": np.array([1.0, 2.0]) * s}
    b = open_bytes(tmp_path, build(tree))
    np.testing.assert_array_equal(b.ids("elout/solid"), [7, 9])
    assert b.legend("elout/solid") == []
    np.testing.assert_array_equal(b.read_states("elout/solid", "sig_xx")["ids"], [7, 9])
    assert b.channels("elout/solid") == b.channels(["elout", "solid"])
    with pytest.raises(KeyError) as e:
        b.read("elout/solid", "d000001", "sig_xx", id=7)
    assert e.value.__notes__ == ['elout/solid/d000001 is a state directory, no branch with states: select in its '
                                 'branch, as read("elout/solid", "sig_xx", id=...)']


def test_real_binout_branch_without_legend():
    root = pathlib.Path(__file__).resolve().parents[2] / "shared" / "testdata" / "binout" / "qd" / "binout"
    if not root.is_file():
        pytest.skip("shared test data not available")
    b = tarvex.Binout(root)
    assert b.legend("swforc") == [] and len(b.ids("swforc")) == 26
    lasso = pytest.importorskip("lasso.dyna")
    np.testing.assert_array_equal(b.ids("swforc"), lasso.Binout(str(root)).read("swforc", "ids"))


# ---- argument errors as described, also where the binding layer would answer first -------------------


def test_described_argument_errors(tmp_path):
    path = write(tmp_path / "m.k", b"*KEYWORD\n*PART\np\n         1\n*END\n")
    deck = tarvex.parse_deck(path)
    for lookup in (deck.part, deck.material, deck.section, deck.curve):
        with pytest.raises(OverflowError):
            lookup(2**63)
        with pytest.raises(TypeError):
            lookup(None)
    part = deck.part(1)
    assert part is not None
    for target in (part, deck.keywords("PART")[0]):
        with pytest.raises(TypeError) as e:
            target.set_field("mid", None)
        assert str(e.value) == "value must be str, int, or float"
