"""Rule files: every constructor, predicate, scope and severity in TOML, and the
errors that name the file, the line and what was expected."""

import re
import textwrap
import warnings

import pytest

import tarvex
from tarvex import Cmp, Predicate, Rule, Severity


def row(*values, width=10):
    return "".join(f"{v:>{width}}" for v in values) + "\n"


@pytest.fixture
def deck(tmp_path):
    """Sections with ELFORM 2 (NIP 5) and 16 (NIP 2), a part on an undefined material,
    an unreferenced curve, a forbidden keyword in legacy/old.k, a rigid-body load on an
    elastic part and an undefined parameter."""
    (tmp_path / "legacy").mkdir()
    (tmp_path / "main.k").write_text(
        "*KEYWORD\n"
        "*SECTION_SHELL\n" + row(1, 2, 1.0, 5) + row(1.0) +
        "*SECTION_SHELL\n" + row(2, 16, 1.0, 2, 0, 0, 0, 1) + row(1.0) +
        "*PART\n\n" + row(1, 1, 9) +
        "*PART\n\n" + row(2, 2, 3) +
        "*MAT_ELASTIC\n" + row(3, 7.85e-9, 210000.0, 0.3) +
        "*LOAD_RIGID_BODY\n" + row(2, 1, 1) +
        "*DEFINE_CURVE\n" + row(8) + row(0.0, 0.0) +
        "*CONTROL_TERMINATION\n" + row("&tend") +
        "*INCLUDE\nlegacy/old.k\n*INCLUDE\nnowhere.k\n*END\n")
    (tmp_path / "legacy" / "old.k").write_text("*KEYWORD\n*MAT_ELASTIC\n" + row(4, 1.0, 1.0, 0.3) +
                                               "*DATABASE_BINARY_D3DUMP\n" + row(1.0) + "*END\n")
    return tarvex.parse_deck(tmp_path / "main.k")


def findings(report):
    return [(f.rule, int(f.severity), f.file.rsplit("/", 1)[-1], f.line, f.message) for f in report.findings]


def load(tmp_path, text, **kw):
    path = tmp_path / "rules.toml"
    path.write_text(textwrap.dedent(text))
    return tarvex.load_rules(path, **kw)


def nip_or_icomp():
    return Predicate.any_([Predicate.field("NIP", Cmp.Gt, 3),
                           Predicate.not_(Predicate.field("ICOMP", Cmp.Eq, 1))])

# (rule file body, the same rule built in Python); built when the test runs
CASES = [
    ('check = "references_resolve"', lambda: Rule.references_resolve()),
    ('check = "references_resolve_with_connectivity"', lambda: Rule.references_resolve_with_connectivity()),
    ('check = "duplicate_ids"', lambda: Rule.duplicate_ids()),
    ('check = "unreferenced_entities"\nseverity = "info"\nexcept_in = ["legacy/"]',
     lambda: Rule.unreferenced_entities().with_severity(Severity.Info).except_in(["legacy/"])),
    ('check = "rigid_context"\nseverity = "Warning"', lambda: Rule.rigid_context().with_severity(Severity.Warning)),
    ('check = "include_missing"\nonly_in = ["MAIN"]', lambda: Rule.include_missing().only_in(["MAIN"])),
    ('check = "parameters_resolve"', lambda: Rule.parameters_resolve()),
    ('check = "keyword_forbidden"\nkeyword = "DATABASE_BINARY_D3DUMP"',
     lambda: Rule.keyword_forbidden("DATABASE_BINARY_D3DUMP")),
    ('check = "field_forbidden_values"\nkeyword = "SECTION_SHELL"\nfield = "ELFORM"\nvalues = [1, 6, 2.0]',
     lambda: Rule.field_forbidden_values("SECTION_SHELL", "ELFORM", [1, 6, 2.0])),
    ('check = "field_required"\nkeyword = "SECTION_SHELL"\n'
     'require = { field = "ELFORM", cmp = "Eq", value = 16 }\n'
     'when = { any = [{ field = "NIP", cmp = "Gt", value = 3 }, '
     '{ not = { field = "ICOMP", cmp = "Eq", value = 1 } }] }',
     lambda: Rule.field_required("SECTION_SHELL", Predicate.field("ELFORM", Cmp.Eq, 16), nip_or_icomp())),
    ('check = "field_required"\nkeyword = "SECTION_SHELL"\n'
     'require = { all = [{ field = "NIP", cmp = ">=", value = 3 }, { field = "ELFORM", cmp = "!=", value = 1 }] }',
     lambda: Rule.field_required("SECTION_SHELL", Predicate.all_([Predicate.field("NIP", Cmp.Ge, 3),
                                                                  Predicate.field("ELFORM", Cmp.Ne, 1)]))),
]


@pytest.mark.parametrize("body, rule", CASES, ids=[c[0].split("\n")[0][9:-1] + str(i) for i, c in enumerate(CASES)])
def test_every_constructor_reads_as_the_python_rule(tmp_path, deck, body, rule):
    (loaded,) = load(tmp_path, "[[rule]]\n" + body + "\n")
    assert findings(deck.validate([loaded])) == findings(deck.validate([rule()]))


def test_a_file_of_several_rules_keeps_their_order(tmp_path, deck):
    rules = load(tmp_path, "".join(f"[[rule]]\n{body}\n\n" for body, _ in CASES))
    assert findings(deck.validate(rules)) == findings(deck.validate([rule() for _, rule in CASES]))
    assert len(deck.validate(rules)) > 10


def test_default_rules(deck):
    rules = tarvex.default_rules()
    expected = [Rule.references_resolve_with_connectivity(), Rule.duplicate_ids(), Rule.unreferenced_entities(),
                Rule.rigid_context(), Rule.include_missing(), Rule.parameters_resolve()]
    assert findings(deck.validate(rules)) == findings(deck.validate(expected))
    assert deck.validate(rules).rule_names == ["references_resolve", "duplicate_ids", "unreferenced_entities",
                                               "rigid_context", "include_missing", "parameters_resolve"]


MALFORMED = [
    ('[[rule]]\ncheck = "references_resolv"\n',
     2, 'unknown check "references_resolv" (closest: references_resolve, '),
    ('[[rule]]\nseverity = "info"\n', 1, 'rule without "check"; expected check = "<Rule constructor>"'),
    ('[[rule]]\ncheck = "duplicate_ids"\n\n[[rule]]\ncheck = "keyword_forbidden"\nkeywrd = "PART"\n',
     6, 'unknown key "keywrd" for check "keyword_forbidden" (closest: keyword); expected one of: check, '),
    ('[[rule]]\ncheck = "keyword_forbidden"\n', 1,
     'check "keyword_forbidden" without "keyword"; expected keyword = a string'),
    ('[[rule]]\ncheck = "keyword_forbidden"\nkeyword = 5\n', 3, '"keyword" is an integer; expected a string'),
    ('[[rule]]\ncheck = "field_forbidden_values"\nkeyword = "PART"\nfield = "MID"\nvalues = 3\n', 5,
     '"values" is not an array of numbers or strings; expected e.g. values = [1, 6]'),
    ('[[rule]]\ncheck = "duplicate_ids"\nseverity = "fatal"\n', 3,
     'severity "fatal"; expected one of: "error", "warning", "info"'),
    ('[[rule]]\ncheck = "duplicate_ids"\nonly_in = ["a"]\nexcept_in = ["b"]\n', 4,
     "both only_in and except_in; expected at most one of them"),
    ('[[rule]]\ncheck = "duplicate_ids"\nexcept_in = "legacy/"\n', 3,
     '"except_in" is not an array of strings; expected e.g. except_in = ["legacy/"]'),
    ('[[rule]]\ncheck = "field_required"\nkeyword = "PART"\nrequire = { field = "MID", cmp = "~", value = 1 }\n',
     4, 'predicate cmp "~"; expected one of: Eq, Ne, Lt, Le, Gt, Ge'),
    ('[[rule]]\ncheck = "field_required"\nkeyword = "PART"\nrequire = { field = "MID", value = 1 }\n',
     4, "predicate with field, value; expected a predicate table: { field, cmp, value }"),
    ('[[rule]]\ncheck = "field_required"\nkeyword = "PART"\nrequire = { field = "MID", cmp = "Eq", value = 1 }\n'
     'when = { not = { any = [1] } }\n', 5, '"any" is an integer; expected a predicate table'),
    ('[[rule]]\ncheck = "field_required"\nkeyword = "PART"\nrequire = "MID == 1"\n',
     4, '"require" is a string; expected a predicate table'),
    ('[[rule]]\ncheck = "keyword_forbidden"\nkeyword = "  "\n', 1,
     "keyword name must not be empty; expected a valid rule"),
    ('[[rule]]\ncheck = "duplicate_ids"\n[settings]\nx = 1\n', 3, 'unknown top-level key "settings"'),
    ('# nothing here\n', 1, "no rule; expected at least one [[rule]] table"),
    ('[[rule]]\ncheck = "duplicate_ids"\nseverity = "info\n', 3,
     "Illegal character '\\n'; expected a TOML document of [[rule]] tables"),
]


@pytest.mark.parametrize("text, line, message", MALFORMED)
def test_malformed_files_name_the_file_line_and_what_was_expected(tmp_path, text, line, message):
    path = tmp_path / "rules.toml"
    path.write_text(text)
    with pytest.raises(ValueError) as info:
        tarvex.load_rules(path)
    assert str(info.value).startswith(f"{path}:{line}: {message}"), str(info.value)


def test_bytes_that_are_not_utf8(tmp_path):
    path = tmp_path / "rules.toml"
    path.write_bytes(b'[[rule]]\ncheck = "duplicate_ids"\n# \xff\n')
    with pytest.raises(ValueError, match=re.escape(f"{path}:3: invalid UTF-8; expected a TOML text")):
        tarvex.load_rules(path)


def test_a_missing_file_is_an_os_error(tmp_path):
    with pytest.raises(FileNotFoundError):
        tarvex.load_rules(tmp_path / "none.toml")


UNKNOWN_NAMES = ('[[rule]]\ncheck = "duplicate_ids"\n\n[[rule]]\ncheck = "field_forbidden_values"\n'
                 'keyword = "SECTION_SHELL"\nfield = "ELFROM"\nvalues = [1]\n')


def test_unknown_field_names_warn_with_the_line_or_raise_when_strict(tmp_path):
    path = tmp_path / "rules.toml"
    path.write_text(UNKNOWN_NAMES)
    with pytest.warns(UserWarning) as caught:
        rules = tarvex.load_rules(path)
    assert len(rules) == 2
    (w,) = caught
    assert str(w.message) == (f"{path}:7: field_forbidden_values(SECTION_SHELL.ELFROM): SECTION_SHELL has no field "
                              "ELFROM in the built-in keyword library; closest: ELFORM")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(ValueError, match=re.escape(f"{path}:7: field_forbidden_values(SECTION_SHELL.ELFROM)")):
            tarvex.load_rules(path, strict=True)


def test_the_readme_example_loads(tmp_path):
    from conftest import ROOT

    text = (ROOT / "README.md").read_text()
    example = re.search(r"```toml\n(.*?)```", text, re.S)
    assert example is not None
    path = tmp_path / "rules.toml"
    path.write_text(example.group(1))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert len(tarvex.load_rules(path, strict=True)) >= 4
