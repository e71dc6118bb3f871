"""Card fields, number syntax and columnar reads against a caller's layout."""

import math
import re

import numpy as np
import pytest
from hypothesis import given, settings, strategies as st

import tarvex

NODE_LAYOUT = [[("nid", "int", 8, 1), ("x", "float", 16, 1), ("y", "float", 16, 1), ("z", "float", 16, 1),
                ("tc", "int", 8, 1), ("rc", "int", 8, 1)]]


def kf(write, data: bytes):
    return tarvex.parse_keyword_file(str(write("deck.k", data)))


def one_value(write, text: bytes, ty: str):
    """Read `text` as the only field of a comma-separated card line."""
    k = kf(write, b"*V\n" + text + b",\n")
    return k.parse_schema("V", [[("v", ty, 10, 1)]], True)["v"][0]


@pytest.mark.parametrize(
    "text, value",
    [
        (b"42", 42), (b"+42", 42), (b"-0042", -42), (b"  7 \r", 7),
        (b"-9223372036854775808", -9223372036854775808), (b"9223372036854775807", 9223372036854775807),
        # no value reads as 0
        # an integer written with a zero fraction reads as that integer, as the solver reads it
        (b"4.0", 4), (b"4.", 4), (b"-3.00", -3), (b"+7.", 7),
        (b"", 0), (b"   ", 0), (b"4.5", 0), (b".0", 0), (b"-.", 0), (b"4.0e0", 0), (b"1e2", 0), (b"0x10", 0),
        (b"9223372036854775808", 0),
        (b"1 000", 0), (b"+-1", 0), (b"--1", 0), (b"+", 0),
    ],
)
def test_integer_fields(write, text, value):
    assert one_value(write, text, "int") == value


@pytest.mark.parametrize(
    "text, value",
    [
        (b"1.", 1.0), (b".5", 0.5), (b"-1.5E+3", -1500.0), (b"1.5e-3", 0.0015), (b"INF", math.inf),
        (b"-Infinity", -math.inf), (b"1.5D3", 1500.0), (b"1.5d-3", 0.0015), (b"2d4", 20000.0),
        (b"1.0-3", 0.001), (b"1.0+3", 1000.0), (b"-1-3", -0.001), (b"-2.+4", -20000.0),
        (b"  3.25  ", 3.25), (b"0.1", 0.1), (b"1e400", math.inf), (b"1e-400", 0.0),
        (b"123456789012345678901234567890", 1.2345678901234568e29),
        # no value reads as 0.0
        (b"1-", 0.0), (b"e5", 0.0), (b".", 0.0), (b"1.0 2", 0.0), (b"nan(1)", 0.0), (b"1e", 0.0),
        (b"+-1", 0.0), (b"", 0.0), (b"abc", 0.0),
    ],
)
def test_float_fields(write, text, value):
    assert one_value(write, text, "float") == value


def test_nan_field(write):
    assert math.isnan(one_value(write, b"nan", "float"))
    assert math.isnan(one_value(write, b"-NaN", "float"))


def test_comma_anywhere_makes_the_line_comma_separated(write):
    k = kf(write, b"*NODE\n       1     2.0,\n       3     4.0\n")
    t = k.parse_schema("NODE", [[("a", "int", 8, 1), ("b", "float", 8, 1)]], True)
    assert t["a"].tolist() == [0, 3]  # "       1     2.0" is one piece: not an integer
    assert t["b"].tolist() == [0.0, 4.0]


def test_short_lines_give_empty_fields(write):
    k = kf(write, b"*X\n       5\n1,\n")
    t = k.parse_schema("X", [[("a", "int", 8, 1), ("b", "float", 8, 1), ("s", "str", 8, 1)]], True)
    assert (t["a"].tolist(), t["b"].tolist(), t["s"]) == ([5, 1], [0.0, 0.0], ["", ""])


def test_long_format_doubles_widths(write):
    k = kf(write, b"*KEYWORD LONG=S\n*NODE\n" + b"1".rjust(16) + b"2.5".rjust(32) + b"\n")
    t = k.parse_schema("NODE", [[("nid", "int", 8, 1), ("x", "float", 16, 1)]], True)
    assert (t["nid"].tolist(), t["x"].tolist()) == ([1], [2.5])


def test_dtypes_shapes_and_counts(write):
    k = kf(write, b"*X\n1,2.0,3.0,4.0,a,b\n5,6,7,8,c,d\n")
    t = k.parse_schema("X", [[("i", "int", 8, 1), ("f", "float", 8, 3), ("s", "str", 8, 2)]], True)
    assert t["i"].dtype == np.int64 and t["i"].shape == (2,)
    assert t["f"].dtype == np.float64 and t["f"].shape == (2, 3)
    assert t["f"].tolist() == [[2.0, 3.0, 4.0], [6.0, 7.0, 8.0]]
    assert t["s"] == [["a", "b"], ["c", "d"]]
    assert t["i"].flags.c_contiguous and t["i"].flags.writeable


def test_matching_is_whole_name_case_insensitive_in_block_order(write):
    deck = b"*NODE\n1\n*NODE_TITLE\n2\n*node\n3\n*NODE_SCALAR\n4\n*NODE\n5\n"
    t = kf(write, deck).parse_schema("Node", [[("n", "int", 8, 1)]], True)
    assert t["n"].tolist() == [1, 3, 5]


def test_comment_and_blank_lines_are_not_rows(write):
    t = kf(write, b"*N\n$ c\n1\n\n   \n  $ c2\n2\r\n").parse_schema("N", [[("n", "int", 8, 1)]], True)
    assert t["n"].tolist() == [1, 2]


@pytest.mark.parametrize("repeat, rows", [(False, [(1, 2)]), (True, [(1, 2), (3, 4)])])
def test_multi_card_records(write, repeat, rows):
    k = kf(write, b"*X\n1\n2\n$ c\n3\n4\n5\n*X\n6\n")
    t = k.parse_schema("X", [[("a", "int", 8, 1)], [("b", "int", 8, 1)]], repeat)
    assert list(zip(t["a"].tolist(), t["b"].tolist())) == rows


@pytest.mark.parametrize("body, rows", [
    # A blank line before the block's last card line is a card of defaults.
    (b"\n$ c\n2\n", [(0, 2)]),
    (b"1\n  \r\n3\n\n5\n6\n", [(1, 0), (3, 0), (5, 6)]),
    # Blank lines after the last card line are not cards.
    (b"1\n2\n\n\n", [(1, 2)]),
])
def test_blank_lines_are_cards_in_multi_card_records(write, body, rows):
    t = kf(write, b"*X\n" + body + b"*END\n").parse_schema("X", [[("a", "int", 8, 1)], [("b", "int", 8, 1)]], True)
    assert list(zip(t["a"].tolist(), t["b"].tolist())) == rows


def test_single_card_without_repeat_reads_one_record_per_block(write):
    k = kf(write, b"*X\n1\n2\n*X\n3\n*X\n")
    assert k.parse_schema("X", [[("a", "int", 8, 1)]])["a"].tolist() == [1, 3]


def test_no_matching_keyword_gives_empty_columns(write):
    t = kf(write, b"*NODE\n1\n").parse_schema(
        "PART", [[("a", "int", 8, 1), ("f", "float", 8, 3), ("s", "str", 8, 1), ("m", "str", 8, 2)]], True
    )
    assert t["a"].shape == (0,) and t["a"].dtype == np.int64
    assert t["f"].shape == (0, 3) and t["f"].dtype == np.float64
    assert t["s"] == [] and t["m"] == []


def test_no_cards_gives_empty_dict(write):
    assert kf(write, b"*NODE\n1\n").parse_schema("NODE", []) == {}


def test_duplicate_names_later_column_wins(write):
    t = kf(write, b"*X\n1,2\n").parse_schema("X", [[("a", "int", 8, 1), ("a", "float", 8, 1)]], True)
    assert t == {"a": pytest.approx(np.array([2.0]))} and t["a"].dtype == np.float64


def test_count_zero_is_one(write):
    t = kf(write, b"*X\n1,2\n").parse_schema("X", [[("a", "int", 8, 0)]], True)
    assert t["a"].shape == (1,)


@pytest.mark.parametrize("ty", ["Int", "integer", "FLOAT", ""])
def test_unknown_field_type(write, ty):
    with pytest.raises(ValueError) as e:
        kf(write, b"*X\n").parse_schema("X", [[("a", ty, 8, 1)]])
    assert str(e.value) == f"unknown field type '{ty}' (expected int/float/str)"


@pytest.mark.parametrize(
    "cards, exc",
    [
        ([[("a", "int", -8, 1)]], OverflowError),
        ([[("a", "int", 8, -1)]], OverflowError),
        ([[("a", "int", 8)]], TypeError),
        ([[("a", "int", "8", 1)]], TypeError),
        ("a", TypeError),
    ],
)
def test_bad_layout_arguments(write, cards, exc):
    with pytest.raises(exc):
        kf(write, b"*X\n").parse_schema("X", cards)


def test_repeat_must_be_bool(write):
    k = kf(write, b"*X\n1\n")
    with pytest.raises(TypeError):
        k.parse_schema("X", [[("a", "int", 8, 1)]], 1)
    assert k.parse_schema("X", [[("a", "int", 8, 1)]], np.bool_(True))["a"].tolist() == [1]


def node_line(i: int) -> bytes:
    return b"%8d%16.6f%16.6f%16.6f%8d%8d\n" % (i, i * 0.5, -i * 0.25, i * 1e-3, i % 7, i % 3)


def test_million_node_lines_parallel_equals_sequential(write):
    n = 1_000_000
    lines = b"".join(node_line(i) for i in range(1, n + 1))
    k = kf(write, b"*KEYWORD\n*NODE\n" + lines + b"*END\n")
    t = k.parse_schema("NODE", NODE_LAYOUT, True)
    assert [t[c].shape for c in t] == [(n,)] * 6
    # Independent reference: every line is 72 bytes plus LF, so the columns are
    # fixed byte ranges that NumPy converts on its own.
    grid = np.frombuffer(lines, dtype=np.uint8).reshape(n, 73)

    def col(lo, hi, dtype):
        return np.ascontiguousarray(grid[:, lo:hi]).view(f"S{hi - lo}").ravel().astype(dtype)

    assert np.array_equal(t["nid"], col(0, 8, np.int64)) and np.array_equal(t["x"], col(8, 24, np.float64))
    assert np.array_equal(t["y"], col(24, 40, np.float64)) and np.array_equal(t["z"], col(40, 56, np.float64))
    assert np.array_equal(t["tc"], col(56, 64, np.int64)) and np.array_equal(t["rc"], col(64, 72, np.int64))


def test_string_layout_in_many_pieces_keeps_row_order(write):
    n = 120_000
    body = b"".join(b"%8d%8s\n" % (i, b"p%d" % i) for i in range(n))
    k = kf(write, b"*P\n" + body[: len(body) // 2] + b"*P\n" + body[len(body) // 2:])
    t = k.parse_schema("P", [[("id", "int", 8, 1), ("name", "str", 8, 1)]], True)
    assert t["id"].tolist() == list(range(n))
    assert t["name"] == [f"p{i}" for i in range(n)]


@pytest.mark.parametrize("width, count", [(2**63, 1), (2**64 - 1, 2), (8, 2**61 + 1), (8, 2**64 - 1)])
def test_absurd_widths_and_counts_are_refused(write, width, count):
    k = kf(write, b"*V\n       1       2\n       3       4\n")
    with pytest.raises(ValueError, match=r"^argument 'cards': field (width|count) \d+ of 'a' is beyond 4096 "):
        k.parse_schema("V", [[("a", "int", width, count)]], True)


# Reference readers written from the number rules, for a differential check.
_INT = re.compile(rb"[+-]?[0-9]+")
_FLOAT = re.compile(rb"[+-]?(?:(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][+-]?[0-9]+)?|(?i:inf|infinity|nan))")


def _trim(s: bytes) -> bytes:
    return s.lstrip(b" \t").rstrip(b" \t\r\n")


def ref_i64(s: bytes) -> int:
    s = _trim(s)
    whole, dot, fraction = s.partition(b".")
    if dot and whole[-1:].isdigit() and fraction.strip(b"0") == b"":
        s = whole  # "3." and "3.00" are the integer 3
    if not _INT.fullmatch(s):
        return 0
    v = int(s)
    return v if -(2**63) <= v < 2**63 else 0


def ref_f64(s: bytes) -> float:
    s = _trim(s)
    if not s:
        return 0.0
    if _FLOAT.fullmatch(s):
        return float(s)
    s = s.replace(b"d", b"E").replace(b"D", b"E")
    if _FLOAT.fullmatch(s):
        return float(s)
    for p in range(1, len(s)):
        if s[p:p + 1] in (b"+", b"-") and (s[p - 1:p].isdigit() or s[p - 1:p] == b"."):
            t = s[:p] + b"E" + s[p:]
            return float(t) if _FLOAT.fullmatch(t) else 0.0
    return 0.0


# Fixed columns, the form of mesh files: the bulk reader's common forms and their edges.
@pytest.mark.parametrize("text", [
    b"5", b"-5", b"+5", b"  -0", b"123456789012345678", b"1234567890123456789", b"9223372036854775807",
    b"-9223372036854775808", b"99999999999999999999", b"3.", b"3.0", b"\t7", b"7\t", b"- 5",
    b"5.000000", b"-0.0", b".5", b"+.5", b"5.", b"123456789012345", b"1234567890123456", b"0.000000000000001",
    b"0.0000000000000001", b"1.23456789012345", b"1.234567890123456", b"1e3", b"1.5-3", b"1.5d2", b"nan", b"-inf",
    b"0000000000000000000012.5", b"1.797693134862316e308",
])
def test_fixed_columns_read_as_the_general_readers(write, text):
    field = text.rjust(24)
    k = kf(write, b"*V\n" + field + field + b"\n")
    cols = k.parse_schema("V", [[("i", "int", 24, 1), ("f", "float", 24, 1)]], True)
    assert cols["i"].tolist() == [ref_i64(text)]
    got, want = cols["f"][0], ref_f64(text)
    assert (math.isnan(got) and math.isnan(want)) or (got == want and math.copysign(1, got) == math.copysign(1, want))


@settings(max_examples=60, deadline=None)
@given(st.lists(st.text(alphabet="0123456789+-.eEdD \tinfatyINF", max_size=9), min_size=1, max_size=40))
def test_number_readers_match_the_rules(tmp_path_factory, texts):
    raw = [t.encode() for t in texts]
    p = tmp_path_factory.mktemp("num") / "n.k"
    p.write_bytes(b"*V\n" + b"".join(r + b",\n" for r in raw))
    k = tarvex.parse_keyword_file(str(p))
    # Every line "text," holds a comma, so it is a card line whose first piece
    # is the text.
    ints = k.parse_schema("V", [[("i", "int", 10, 1)]], True)["i"]
    floats = k.parse_schema("V", [[("f", "float", 10, 1)]], True)["f"]
    assert ints.tolist() == [ref_i64(r) for r in raw]
    expected = [ref_f64(r) for r in raw]
    assert len(floats) == len(expected)
    for g, e in zip(floats.tolist(), expected):
        assert (math.isnan(g) and math.isnan(e)) or g == e
