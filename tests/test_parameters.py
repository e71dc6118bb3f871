"""Deck parameters: *PARAMETER and *PARAMETER_EXPRESSION definitions, their scope in the
solver's reading order, &name references in every kind of read, the findings of
Rule.parameters_resolve, and set_parameter for design studies."""
import math
import warnings

import pytest

import tarvex
from tarvex import Rule

DASH = "\u2014"


def write(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)
    return str(path)


def deck_at(tmp_path, files):
    """Writes {name: body} (each body wrapped in *KEYWORD ... *END) and parses main.k."""
    for name, body in files.items():
        write(tmp_path / name, "*KEYWORD\n" + body + "*END\n")
    return tarvex.parse_deck(str(tmp_path / "main.k"))


def row(*values, width=10):
    return "".join(f"{v:>{width}}" for v in values) + "\n"


def param(*pairs, keyword="PARAMETER"):
    """A *PARAMETER block: pairs of ("R name", value), four per line."""
    lines = ["".join(f"{p:<10}{v:>10}" for p, v in pairs[i:i + 4]) + "\n" for i in range(0, len(pairs), 4)]
    return f"*{keyword}\n$#   prmr1      val1     prmr2      val2\n" + "".join(lines)


def expr(*pairs, keyword="PARAMETER_EXPRESSION"):
    return f"*{keyword}\n" + "".join(f"{p:<10}{e}\n" for p, e in pairs)


def value_of(d, name):
    p = d.parameter(name)
    return None if p is None else p["value"]


def findings(d):
    return [(f.severity, f.message) for f in d.validate([Rule.parameters_resolve()]).findings]


# ---- definitions ----------------------------------------------------------------------------------


@pytest.mark.parametrize("text,name,value", [
    (param(("R thick", "1.5")), "thick", 1.5),
    (param(("I nip", "5")), "nip", 5),
    (param(("I nip", "5.")), "nip", 5),
    (param(("C label", "steel")), "label", "steel"),
    (param(("r lower", "2.5")), "LOWER", 2.5),                       # letters and names in any case
    (param(("R a", "1.0"), ("R b", "2.0"), ("R c", "3.0"), ("I d", "4")), "d", 4),  # four to a line
    ("*PARAMETER\nR thick,1.5,I nip,3\n", "nip", 3),                  # comma format
    ("*PARAMETER_TYPE\n" + row("I ssid", 7, "SSID"), "ssid", 7),
    (param(("R minus", "-1.5e-3")), "minus", -0.0015),
])
def test_definition_types_and_formats(tmp_path, text, name, value):
    d = deck_at(tmp_path, {"main.k": text})
    assert value_of(d, name) == value
    p = d.parameter(name)
    assert (p["file"], p["keyword"].startswith("PARAMETER"), p["error"]) == (str(tmp_path / "main.k"), True, None)


def test_long_format(tmp_path):
    path = write(tmp_path / "long.k", "*KEYWORD LONG=Y\n*PARAMETER\n" + f"{'R thick':<20}{'0.75':>20}\n" +
                 "*PARAMETER_EXPRESSION\n" + f"{'R twice':<20}2*thick\n" + "*END\n")
    d = tarvex.parse_deck(path)
    assert (value_of(d, "thick"), value_of(d, "twice")) == (0.75, 1.5)


EXPRESSIONS = [
    ("2+3*4", 14.0), ("(2+3)*4", 20.0), ("2**3**2", 512.0), ("-2**2", -4.0), ("7/2", 3.5), ("a-b", -1.0),
    ("&a*-&b", -2.0), ("sin(pi/2)", 1.0), ("cos(0)", 1.0), ("tan(0)", 0.0), ("asin(1)", math.pi / 2),
    ("acos(1)", 0.0), ("atan(1)", math.pi / 4), ("atan2(1,1)", math.pi / 4), ("sqrt(16)", 4.0),
    ("exp(0)", 1.0), ("log(exp(2))", 2.0), ("log10(1000)", 3.0), ("abs(-3)", 3.0), ("min(3,1,2)", 1.0),
    ("max(3,1,2)", 3.0), ("mod(7,3)", 1.0), ("int(2.7)", 2.0), ("int(-2.7)", -2.0), ("nint(2.5)", 3.0),
    ("aint(2.7)", 2.0), ("anint(-2.5)", -3.0), ("sign(3,-1)", -3.0), ("sinh(0)", 0.0), ("cosh(0)", 1.0),
    ("tanh(0)", 0.0), ("csc(pi/2)", 1.0), ("sec(0)", 1.0), ("ctn(pi/4)", 1.0), ("float(3)", 3.0),
    ("1.5d1", 15.0), ("2.5E-1*4", 1.0), ("SQRT(A+B+1)", 2.0),
]


@pytest.mark.parametrize("text,value", EXPRESSIONS)
def test_expression_operators_and_functions(tmp_path, text, value):
    d = deck_at(tmp_path, {"main.k": param(("R a", "1.0"), ("R b", "2.0")) + expr(("R x", text))})
    assert value_of(d, "x") == pytest.approx(value)


def test_integer_expressions_truncate_and_real_ones_keep_fractions(tmp_path):
    d = deck_at(tmp_path, {"main.k": param(("I n", "7")) + expr(("I half", "n/2"), ("R rhalf", "n/2"),
                                                                   ("I neg", "-n/2"))})
    assert (value_of(d, "half"), value_of(d, "rhalf"), value_of(d, "neg")) == (3, 3.5, -3)


def test_expression_uses_a_parameter_defined_after_it(tmp_path):
    d = deck_at(tmp_path, {"main.k": expr(("R twice", "2*later")) + param(("R later", "4.0"))})
    assert value_of(d, "twice") == 8.0
    assert findings(d) == []


def test_expressions_in_comma_format_keep_their_commas(tmp_path):
    d = deck_at(tmp_path, {"main.k": param(("R a", "1.0")) + "*PARAMETER_EXPRESSION\nR m,max(a,3.0)*2\n" +
                           expr(("R n", "min(a, 0.5)"))})
    assert (value_of(d, "m"), value_of(d, "n")) == (6.0, 0.5)


# ---- scope ----------------------------------------------------------------------------------------


def scoped(tmp_path):
    """main.k: before.k refers before a.k is included; a.k defines g (global) and includes
    sub/b.k, which defines loc (_LOCAL) and includes c.k; then d.k, a later sibling."""
    files = {
        "main.k": ("*INCLUDE\nbefore.k\n*INCLUDE\na.k\n*INCLUDE\nd.k\n" +
                   "*SECTION_SHELL\n" + row(1, 2) + row("&g") + "*SECTION_SHELL\n" + row(2, 2) + row("&loc")),
        "before.k": "*SECTION_SHELL\n" + row(3, 2) + row("&g"),
        "a.k": param(("R g", "1.25")) + "*INCLUDE\nsub/b.k\n" + "*SECTION_SHELL\n" + row(4, 2) + row("&loc"),
        "sub/b.k": param(("R loc", "0.5"), keyword="PARAMETER_LOCAL") + "*INCLUDE\nc.k\n" +
                   "*SECTION_SHELL\n" + row(5, 2) + row("&loc"),
        "sub/c.k": "*SECTION_SHELL\n" + row(6, 2) + row("&loc") + "*SECTION_SHELL\n" + row(7, 2) + row("&g"),
        "d.k": "*SECTION_SHELL\n" + row(8, 2) + row("&g"),
    }
    return deck_at(tmp_path, files)


@pytest.mark.parametrize("secid,t1", [
    (3, None),   # before the *INCLUDE of a.k: g is not yet defined
    (7, 1.25),   # in a file included after g's definition
    (8, 1.25),   # a later sibling of a.k
    (1, 1.25),   # the including file, after the *INCLUDE
    (5, 0.5),    # the local parameter in its own file
    (6, 0.5),    # ... and in the files that file includes
    (4, None),   # not in the file that includes it
    (2, None),   # nor in the root
])
def test_scope_follows_the_reading_order(tmp_path, secid, t1):
    d = scoped(tmp_path)
    assert d.section(secid).field("T1") == t1


def test_scope_findings_name_the_references_nothing_resolves(tmp_path):
    d = scoped(tmp_path)
    msgs = sorted(m for _, m in findings(d))
    assert msgs == sorted([
        "SECTION_SHELL.T1 references parameter &g, which is not defined before it in the deck",
        "SECTION_SHELL.T1 references parameter &loc, which is not defined before it in the deck",
        "SECTION_SHELL.T1 references parameter &loc, which is not defined before it in the deck",
    ])
    local = [p for p in d.parameters() if p["local"]]
    assert [(p["name"], p["file"].endswith("b.k")) for p in local] == [("loc", True)]


@pytest.mark.parametrize("dflag,value,severity", [
    (None, 1.0, "Warning"),  # the manual's default: warn, keep the first
    (1, 1.0, "Warning"),
    (2, 2.0, None),
    (3, 1.0, "Error"),
    (4, 2.0, None),
    (5, 1.0, None),
])
def test_redefinition_follows_parameter_duplication(tmp_path, dflag, value, severity):
    head = "" if dflag is None else "*PARAMETER_DUPLICATION\n" + row(dflag)
    d = deck_at(tmp_path, {"main.k": head + param(("R t", "1.0")) + "*INCLUDE\nother.k\n" +
                           "*SECTION_SHELL\n" + row(1, 2) + row("&t"),
                           "other.k": param(("R t", "2.0"))})
    assert d.section(1).field("T1") == value and value_of(d, "t") == value
    got = findings(d)
    if severity is None:
        assert got == []
    else:
        flag = 1 if dflag is None else dflag
        severity = getattr(tarvex.Severity, severity)
        # lines count the keyword line plus data lines, as every finding does
        assert got == [(severity, f"parameter t is defined again; the definition at main.k:{4 if dflag else 2} "
                                  f"is kept (*PARAMETER_DUPLICATION {flag})")]


def test_expression_over_parameters_of_another_file(tmp_path):
    d = deck_at(tmp_path, {"main.k": "*INCLUDE\nbase.k\n" + expr(("R area", "w*h")) +
                           "*SECTION_SHELL\n" + row(1, 2) + row("&area"),
                           "base.k": param(("R w", "2.0"), ("R h", "3.5"))})
    assert d.section(1).field("T1") == 7.0


# ---- references everywhere -----------------------------------------------------------------------


def referencing(tmp_path):
    return deck_at(tmp_path, {"main.k": (
        param(("I ssid", "7"), ("R t", "1.5"), ("I mid", "3"), ("I pid", "12")) +
        "*SECTION_SHELL\n" + row("&ssid", 2, 1.0, 3) + row("&t", "-&t") +
        "*MAT_ELASTIC\n" + row("&mid", 7.8e-9, 210000.0, 0.3) +
        "*PART\npart\n" + row("&pid", "&ssid", "&mid") +
        "*SET_PART_LIST\n" + row(1) + row("&pid", "-&pid"))})


def test_references_read_as_values_in_fields_tables_ids_and_references(tmp_path):
    d = referencing(tmp_path)
    sec = d.section(7)  # the section whose SECID is &ssid defines section 7
    assert (sec.field("T1"), sec.field("T2"), sec.field("T1", resolve=False)) == (1.5, -1.5, None)
    kw = d.keywords("SECTION_SHELL")[0]
    assert (kw.field("SECID"), kw.field("SECID", resolve=False)) == (7, "&ssid")
    cols = d.table("SECTION_SHELL")
    assert (cols["SECID"].tolist(), cols["T1"].tolist(), cols["T2"].tolist()) == ([7], [1.5], [-1.5])
    assert d.part(12).material().id == 3 and d.part(12).section().id == 7
    assert dict(d.definition_counts()) == {"Section": 1, "Material": 1, "Part": 1, "PartSet": 1}
    rules = [Rule.references_resolve(), Rule.duplicate_ids(), Rule.parameters_resolve(),
             Rule.field_forbidden_values("SECTION_SHELL", "T1", [1.5])]
    assert [f.message for f in d.validate(rules).findings] == ["T1 = 1.5 is forbidden"]


def test_parse_builtin_reads_the_parameters_of_its_file(tmp_path):
    path = write(tmp_path / "m.k", "*KEYWORD\n" + param(("R t", "0.8")) + "*SECTION_SHELL\n" + row(1, 2) +
                 row("&t") + "*END\n")
    assert tarvex.parse_keyword_file(path).parse_builtin("SECTION_SHELL")["T1"].tolist() == [0.8]


def test_an_undefined_reference_is_reported_once(tmp_path):
    d = deck_at(tmp_path, {"main.k": "*MAT_ELASTIC\n" + row(1, 1.0, 2.0, 0.3) +
                           "*PART\npart\n" + row(1, 0, "&nomat")})
    assert d.part(1).field("mid") is None
    msgs = [f.message for f in d.validate([Rule.references_resolve(), Rule.parameters_resolve()]).findings]
    assert msgs == ["PART.mid references parameter &nomat, which is not defined before it in the deck"]


def test_workspace_decks_read_their_parameters(tmp_path):
    write(tmp_path / "shared.k", "*KEYWORD\n*SECTION_SHELL\n" + row("&sid", 2) + "*END\n")
    for i in (1, 2):
        write(tmp_path / f"case{i}.k", "*KEYWORD\n" + param(("I sid", str(10 * i))) + "*INCLUDE\nshared.k\n*END\n")
    ws = tarvex.Workspace()
    decks = ws.parse_decks([str(tmp_path / "case1.k"), str(tmp_path / "case2.k")])
    assert [d.sections()[0].id for d in decks] == [10, 20]


# ---- findings on bad definitions -----------------------------------------------------------------


@pytest.mark.parametrize("body,message", [
    (expr(("R a", "b+1"), ("R b", "a+1")), "parameter a: cycle among expressions: a -> b -> a"),
    (expr(("R z", "1/0")), "parameter z: division by zero in expression \"1/0\""),
    (expr(("R f", "foo(2)")), "parameter f: unknown function 'foo' in expression \"foo(2)\""),
    (param(("C c", "steel")) + expr(("R s", "c*2")),
     "parameter s: character parameter &c in arithmetic in expression \"c*2\""),
    (expr(("R u", "nothere*2")), "parameter u: undefined parameter &nothere in expression \"nothere*2\""),
    (expr(("R q", "sqrt(-1)")), "parameter q: function sqrt is not defined for its argument in expression \"sqrt(-1)\""),
    (expr(("R d", "(" * 10000 + "1" + ")" * 10000)), "parameter d: nested deeper than 200 levels in expression"),
    ("*PARAMETER\nR abcdefghijk,1.0\n", "parameter abcdefghijk: its name abcdefghijk is longer than 9 characters"),
    (param(("X bad", "1.0")), "parameter bad: its type letter must be R, I or C, not \"X\""),
    (param(("R v", "abc")), "parameter v: its value \"abc\" is not a number"),
])
def test_bad_definitions_are_findings(tmp_path, body, message):
    d = deck_at(tmp_path, {"main.k": body})
    msgs = [m for _, m in findings(d)]
    assert msgs and msgs[0].startswith(message)


def test_character_parameter_in_a_numeric_field(tmp_path):
    d = deck_at(tmp_path, {"main.k": param(("C c", "steel")) + "*SECTION_SHELL\n" + row(1, 2) + row("&c")})
    assert d.section(1).field("T1") is None
    assert [m for _, m in findings(d)] == [
        "SECTION_SHELL.T1 reads the character parameter &c (defined at main.k:2) as a number"]


def test_a_reference_in_a_comment_line_is_no_reference(tmp_path):
    d = deck_at(tmp_path, {"main.k": "*SECTION_SHELL\n$" + row(1, "&nope")[1:] + row(1, 2) + row(1.0)})
    assert findings(d) == []


def test_many_parameters_and_a_long_chain(tmp_path):
    n = 100_000
    body = "*PARAMETER\n" + "".join(f"{'R p' + str(i):<10}{float(i):>10}\n" for i in range(n))
    chain = "*PARAMETER_EXPRESSION\n" + "".join(f"{'R c' + str(i):<10}c{i - 1}+1\n" for i in range(1, 2000))
    d = deck_at(tmp_path, {"main.k": body + "*PARAMETER\nR c0              0.\n" + chain})
    assert value_of(d, "p99999") == 99999.0 and value_of(d, "c1999") == 1999.0
    assert len(d.parameters()) == n + 2000


# ---- design studies ----------------------------------------------------------------------------------


def test_set_parameter_edits_the_defining_card_and_later_reads_see_it(tmp_path):
    d = referencing(tmp_path)
    before = d.files()[0].to_bytes()
    assert d.set_parameter("T", 2.25) == "in_place"
    after = d.files()[0].to_bytes()
    assert after == before.replace(b"       1.5", b"      2.25", 1)
    assert d.section(7).field("T1") == 2.25 and d.table("SECTION_SHELL")["T2"].tolist() == [-2.25]
    assert d.set_parameter("ssid", 8) == "in_place"
    assert d.section(8) is not None and d.section(7) is None
    with pytest.raises(KeyError, match="parameter 'nope' is not defined in the deck"):
        d.set_parameter("nope", 1)


def test_set_parameter_rewrites_an_expression(tmp_path):
    d = deck_at(tmp_path, {"main.k": param(("R a", "2.0")) + "*PARAMETER_EXPRESSION\nR m,max(a,3.0)*2\n"})
    assert d.set_parameter("m", "min(a,1.0)") == "in_place"
    assert value_of(d, "m") == 1.0
    assert b"R m,min(a,1.0)\n" in d.files()[0].to_bytes()


def test_variants_of_one_deck(tmp_path):
    d = referencing(tmp_path)
    for i, t in enumerate((0.8, 1.0, 1.2)):
        d.set_parameter("t", t)
        d.files()[0].write(str(tmp_path / f"variant{i}.k"))
    thick = [tarvex.parse_deck(str(tmp_path / f"variant{i}.k")).section(7).field("T1") for i in range(3)]
    assert thick == [0.8, 1.0, 1.2]


def test_include_transform_offsets_read_parameters(tmp_path):
    d = deck_at(tmp_path, {
        "main.k": param(("I off", "1000")) +
                  "*INCLUDE_TRANSFORM\nsub.k\n" + row(0, 0, "&off", 0, 0, 0, 0) + row(0) + row("", "", "") + row(0) +
                  "*SET_PART_LIST\n" + row(1) + row(1005),
        "sub.k": "*PART\nshifted\n" + row(5),
    })
    assert d.part(1005) is not None and d.part(5) is None
    assert d.part(1005).offsets["idpoff"] == 1000
    assert [f.message for f in d.validate([Rule.references_resolve(), Rule.parameters_resolve()]).findings] == []


from hypothesis import given, settings  # noqa: E402
from hypothesis import strategies as st  # noqa: E402

_EXPR_TEXT = st.text(alphabet="abcpi&-+*/^(),.0123456789eEdD sqrtmaxlog_", max_size=60)


@settings(max_examples=150, deadline=None)
@given(st.lists(st.tuples(st.sampled_from("RICX r"), st.text(alphabet="abc_&", max_size=12), _EXPR_TEXT),
                min_size=1, max_size=6))
def test_any_parameter_text_gives_values_or_findings(tmp_path_factory, defs):
    body = "*PARAMETER_EXPRESSION\n" + "".join(f"{t}{n:<9},{e}\n" for t, n, e in defs)
    body += "*PARAMETER\n" + "".join(f"{t}{n:<9}{e[:10]:>10}\n" for t, n, e in defs)
    body += "*SECTION_SHELL\n" + "".join(f"{'&' + n[:8]:>10}\n" for _, n, _ in defs)
    path = tmp_path_factory.mktemp("p") / "m.k"
    path.write_text("*KEYWORD\n" + body + "*END\n")
    d = tarvex.parse_deck(str(path))
    for p in d.parameters():
        assert (p["value"] is None) == (p["error"] is not None) or p["type"] == "C"
    d.validate([Rule.parameters_resolve(), Rule.references_resolve(), Rule.duplicate_ids()])
    assert len(d.table("SECTION_SHELL")["SECID"]) == len(d.table("SECTION_SHELL")["T1"])
