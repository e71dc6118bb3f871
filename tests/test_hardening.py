"""Faults and limits found by the corruption, fault and concurrency sweeps, each from its
reproducer at a size that runs in well under a second."""
import errno

import numpy as np
import pytest

import tarvex
from tarvex import Rule


def write(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)
    return path


def transform(name, offsets, idroff=0):
    return f"*INCLUDE_TRANSFORM\n{name}\n" + ",".join(str(o) for o in offsets) + f"\n{idroff}\n\n0\n"


# ---- include graphs ---------------------------------------------------------------------------------


def test_one_shared_file_placed_many_times(tmp_path):
    write(tmp_path / "seat.k", "*KEYWORD\n*PART\nseat\n         1\n*END\n")
    main = write(tmp_path / "main.k", "*KEYWORD\n" + "".join(
        transform("seat.k", (0, 0, k, 0, 0, 0, 0)) for k in range(1, 2001)) + "*END\n")
    d = tarvex.parse_deck(main)
    assert len(d.files()) == 2001 and [p.id for p in d.parts()][:3] == [2, 3, 4]


@pytest.mark.parametrize("workspace", [False, True])
def test_an_exploding_include_graph_stops_at_the_instance_limit(tmp_path, workspace):
    n = 18  # 2**18 instances, past the limit of 100,000
    for i in range(n):
        write(tmp_path / f"f{i}.k", "*KEYWORD\n" + "".join(
            transform(f"f{i + 1}.k", (o,) * 7, o) for o in (0, 2**i)) + "*END\n")
    write(tmp_path / f"f{n}.k", "*KEYWORD\n*END\n")
    root = tmp_path / "f0.k"
    with pytest.raises(RuntimeError) as e:
        if workspace:
            tarvex.Workspace().parse_decks([root])
        else:
            tarvex.parse_deck(root)
    assert f"Include graph of {root} has more than 100000 file instances" in str(e.value)


def test_a_long_chain_of_includes(tmp_path):
    n = 3000
    for i in range(n):
        write(tmp_path / f"f{i}.k", f"*KEYWORD\n*INCLUDE\nf{i + 1}.k\n*END\n")
    write(tmp_path / f"f{n}.k", "*KEYWORD\n*PART\nlast\n         9\n*END\n")
    assert tarvex.parse_include_tree(tmp_path / "f0.k").total_files() == n + 1
    assert tarvex.parse_deck(tmp_path / "f0.k").part(9) is not None


# ---- offsets beyond the 64-bit range ------------------------------------------------------------------


def test_transform_offsets_never_wrap_ids(tmp_path):
    big = 2**63 - 1
    write(tmp_path / "sub.k", "*KEYWORD\n*PART\nsub\n         5\n*END\n")
    write(tmp_path / "mid.k", "*KEYWORD\n" + transform("sub.k", (0, 0, big, 0, 0, 0, 0)) + "*END\n")
    main = write(tmp_path / "main.k", "*KEYWORD\n" + transform("mid.k", (0, 0, big, 0, 0, 0, 0)) +
                 transform("sub.k", (0, 0, big, 0, 0, 0, 0)) + "*END\n")
    d = tarvex.parse_deck(main)
    # 5 + (2**63 - 1) is no id: nothing is defined, nothing wrapped to a negative part.
    assert d.parts() == [] and dict(d.definition_counts()).get("Part", 0) == 0
    messages = [f.message for f in d.validate([Rule.include_missing()]).findings]
    assert messages == ["include 'sub.k' is not read: its transform offsets and those of the including file add "
                        f"up beyond the 64-bit range: {tmp_path / 'sub.k'}",
                        "include 'sub.k' is read without Part 5: its transform offsets move that id beyond the "
                        f"64-bit range: {tmp_path / 'sub.k'}"]


@pytest.mark.parametrize("offset,member,kind", [(2**63 - 5, 2, "Part 5"), (2**63 - 5, 0, "Node 5")])
def test_an_id_moved_beyond_the_64_bit_range_is_reported_on_its_directive(tmp_path, offset, member, kind):
    write(tmp_path / "sub.k", "*KEYWORD\n*NODE\n       5       0.0       0.0       0.0\n"
                              "*PART\nsub\n         5\n*PART\nkept\n         1\n*END\n")
    offsets = [0] * 7
    offsets[member] = offset
    main = write(tmp_path / "main.k", "*KEYWORD\n" + transform("sub.k", tuple(offsets)) + "*END\n")
    for d in (tarvex.parse_deck(main), tarvex.Workspace().parse_decks([main])[0]):
        assert all(e.id > 0 for e in d.parts())  # nothing wrapped to a negative id
        messages = [f.message for f in d.validate([Rule.include_missing()]).findings]
        assert messages == [f"include 'sub.k' is read without {kind}: its transform offsets move that id beyond "
                            f"the 64-bit range: {tmp_path / 'sub.k'}"]


# ---- caller widths and text --------------------------------------------------------------------------


def test_caller_widths_beyond_a_card_line_are_refused(tmp_path):
    d = tarvex.parse_deck(write(tmp_path / "m.k", "*KEYWORD\n*CONTROL_TERMINATION\n       1.0\n*END\n"))
    with pytest.raises(ValueError, match=r"^argument 'widths': width 2147483648 is beyond 4096 columns$"):
        d.files()[0].set_field(1, 0, 0, [2**31], 5)
    with pytest.raises(ValueError, match=r"^argument 'cards': field width 2147483648 of 'a' is beyond 4096 columns$"):
        d.table_with("CONTROL_TERMINATION", [[("a", "float", 2**31, 1)]])
    with pytest.raises(ValueError, match="beyond 4096"):
        d.register_schema("CONTROL_TERMINATION", [[("a", "float", 10, 2**31)]])


def test_text_that_cannot_be_encoded_is_a_value_error(tmp_path):
    d = tarvex.parse_deck(write(tmp_path / "m.k", "*KEYWORD\n*CONTROL_TERMINATION\n       1.0\n*END\n"))
    kw = d.keywords("CONTROL_TERMINATION")[0]
    for target in (lambda v: kw.set_field("ENDTIM", v), lambda v: d.files()[0].set_field(1, 0, 0, [10], v)):
        with pytest.raises(ValueError) as e:
            target("\udcff")
        assert str(e.value) == "value '\\udcff' cannot be encoded as UTF-8"
    assert not d.files()[0].dirty


# ---- d3plot and binout text ----------------------------------------------------------------------------


def test_d3plot_title_is_cut_at_a_character_boundary(tmp_path):
    coords = np.zeros((1, 3), dtype=np.float32)
    title = "Ä" * 30  # 60 bytes of UTF-8
    w = tarvex.D3plotWriter(coords, title=title)
    w.add_state(0.0, coords.ravel())
    path = tmp_path / "d3plot"
    w.write(path)
    assert tarvex.D3plot(path).control["TITLE"] == "Ä" * 20


def test_d3plot_text_that_is_no_utf8_reads_with_replacements(tmp_path):
    coords = np.zeros((1, 3), dtype=np.float32)
    w = tarvex.D3plotWriter(coords, title="abc")
    w.add_state(0.0, coords.ravel())
    data = bytearray(w.to_bytes())
    data[0] = 0xFF  # the first byte of the title
    path = tmp_path / "d3plot"
    path.write_bytes(bytes(data))
    d = tarvex.D3plot(path)
    assert d.control["TITLE"].startswith("\ufffdbc")
    with pytest.raises(KeyError):
        d.control["NO_SUCH_WORD"]


def test_binout_legend_in_latin1_reads_and_selects(tmp_path):
    from test_binout_lsda import build, open_bytes

    legend = np.frombuffer(b"F\xfcrce".ljust(80) + b"Head".ljust(80), np.int8)  # a signed-byte legend
    tree = {"/nodout/metadata": {"ids": np.array([1, 2], np.int32), "legend": legend}}
    for s in (1, 2):
        tree[f"/nodout/d{s:06d}"] = {"time": np.array([0.1 * s]), "x_acceleration": np.array([1.0, 2.0]) * s}
    b = open_bytes(tmp_path, build(tree))
    assert b.legend("nodout") == ["Fürce", "Head"]
    np.testing.assert_array_equal(b.read("nodout", "x_acceleration", name="Fürce"), [1.0, 2.0])


def test_d3plot_editor_write_errors_are_os_errors(tmp_path):
    coords = np.zeros((1, 3), dtype=np.float32)
    w = tarvex.D3plotWriter(coords)
    w.add_state(0.0, coords.ravel())
    w.write(tmp_path / "d3plot")
    editor = tarvex.D3plotEditor(tmp_path / "d3plot")
    with pytest.raises(OSError) as e:
        editor.write(tmp_path / "no" / "such" / "d3plot")
    assert e.value.errno == errno.ENOENT and isinstance(e.value, RuntimeError)


def test_a_d3plot_cut_short_under_an_open_reader(tmp_path):
    coords = np.zeros((50, 3), dtype=np.float32)
    w = tarvex.D3plotWriter(coords)
    for k in range(3):
        w.add_state(0.001 * k, coords.ravel() + k)
    path = tmp_path / "d3plot"
    w.write(path)
    d = tarvex.D3plot(path)
    before = d.array("node_displacement")  # a view over the mapping: its pages may vanish with the file
    with open(path, "r+b") as f:
        f.truncate(path.stat().st_size // 2)
    for read in (lambda: d.array("node_displacement"), lambda: d.node_coordinates(-1),
                 lambda: d.block(tarvex.StateBlock.Displacement), lambda: d.node_coordinates_all()):
        with pytest.raises(OSError) as e:
            read()
        assert str(e.value) == f"file was truncated on disk while in use: {path}" and e.value.filename == str(path)
    # The earlier view keeps its shape; pages past the new end read as zeros instead of faulting.
    assert before.shape == (3, 50, 3) and np.isfinite(np.asarray(before, dtype=np.float64)).all()


def test_a_d3plot_replaced_under_an_open_reader_keeps_reading_the_old_file(tmp_path):
    path = tmp_path / "d3plot"

    def write(states):
        coords = np.zeros((50, 3), dtype=np.float32)
        w = tarvex.D3plotWriter(coords)
        for k in range(states):
            w.add_state(0.001 * k, coords.ravel() + k)
        w.write(path)  # a new file renamed over the old one

    write(3)
    d = tarvex.D3plot(path)
    expected = np.array(d.array("node_displacement"))
    write(1)  # shorter, at the same path
    np.testing.assert_array_equal(d.array("node_displacement"), expected)
