// Python face of validation: Rule, Predicate, Finding, Report, Cmp, Severity
// and Deck.validate.  Arguments are converted here; the rules run natively.
#include "python/validate.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "python/bindings.hpp"
#include "util/text.hpp"
#include "validate/expr.hpp"
#include "validate/rules.hpp"

namespace tarvex::py {

namespace {

using validate::ExprPtr;
using validate::Finding;
using validate::Report;
using validate::Rule;
using SeverityV = EnumValue<SeverityTag>;
using CmpV = EnumValue<CmpTag>;

// Python's Predicate: it wraps the native expression so that Python can pass it to
// Rule.field_required and nest it inside all_, any_ and not_.
struct PyPredicate {
    ExprPtr expr;
};

// Patterns for only_in and except_in: a sequence of str, with errors naming 'patterns'.
std::vector<std::string> patterns_arg(nb::handle h) { return arg_str_seq(h, "patterns"); }

// Issues a UserWarning per name the rule's check does not find in the
// library; a warning filter that turns it into an error raises it.
Rule warn_names(Rule rule) {
    // Warnings are issued in the order of name_warnings; PyErr_WarnEx returns nonzero when a
    // filter turns a warning into an exception, which is raised here so the rule is never
    // returned.
    for (const std::string& message : rule.name_warnings())
        if (PyErr_WarnEx(PyExc_UserWarning, message.c_str(), 1) != 0) throw nb::python_error();
    return rule;
}

validate::Severity severity_arg(nb::handle h) {
    // Only the bound Severity enum is accepted: a plain int raises TypeError even when its value
    // matches a member.
    if (!nb::isinstance<SeverityV>(h)) raise(type_error("severity", "Severity"));
    return static_cast<validate::Severity>(nb::cast<const SeverityV&>(h).value);
}

validate::Cmp cmp_arg(nb::handle h) {
    // As with severity, only the bound Cmp enum passes; a bare 0 is not taken for Eq.
    if (!nb::isinstance<CmpV>(h)) raise(type_error("cmp", "Cmp"));
    return static_cast<validate::Cmp>(nb::cast<const CmpV&>(h).value);
}

ExprPtr predicate_arg(nb::handle h, const char* param) {
    // The expression is returned by copy of the handle the Predicate holds; the Python object is
    // left as it is.
    if (!nb::isinstance<PyPredicate>(h)) raise(type_error(param, "Predicate"));
    return nb::cast<const PyPredicate&>(h).expr;
}

std::vector<ExprPtr> predicates_arg(nb::handle h) {
    // keep is handed to seq_items and lives until the loop ends, alongside the handles seq_items
    // yields.
    nb::object keep;
    std::vector<ExprPtr> out;
    for (nb::handle item : seq_items(h, "preds", "a sequence of Predicate", keep)) {
        // The first element that is not a Predicate raises TypeError, and the partly built list is
        // discarded.
        if (!nb::isinstance<PyPredicate>(item)) raise(type_error("preds", "a sequence of Predicate"));
        out.push_back(nb::cast<const PyPredicate&>(item).expr);
    }
    return out;
}

// A rule value: an int (or anything converting to a 64-bit signed integer,
// bool included) is Int; else anything converting to a double is Float; else
// a str is Str; anything else is refused.
model::Value py_to_value(nb::handle h) {
    PyObject* o = h.ptr();
    // bool is an int subclass, so True becomes Int 1; an object with __index__ but not an int is
    // converted through PyNumber_Index first.
    if (PyLong_Check(o) || PyIndex_Check(o)) {
        nb::object as_int = PyLong_Check(o) ? nb::borrow(h) : nb::steal(PyNumber_Index(o));
        // is_valid is false when PyNumber_Index failed and returned null.
        if (as_int.is_valid()) {
            int overflow = 0;
            long long v = PyLong_AsLongLongAndOverflow(as_int.ptr(), &overflow);
            // An int beyond the signed 64-bit range sets overflow and falls through to the float
            // path: 2**70 becomes a Float of about 1.18e21 instead of failing.
            if (!(v == -1 && PyErr_Occurred()) && overflow == 0) return model::Value::of_int(v);
        }
        // Clears any error left by the failed index or int conversion before the float attempt.
        PyErr_Clear();
    }
    // A str is never read as a number: "1.5" stays a Str value.
    if (!PyUnicode_Check(o)) {
        double d = PyFloat_AsDouble(o);
        // -1.0 signals failure only together with a set error, so a genuine -1.0 is accepted.
        if (!(d == -1.0 && PyErr_Occurred())) return model::Value::of_float(d);
        PyErr_Clear();
    } else {
        return model::Value::of_str(arg_str(h, "value"));
    }
    // Anything that is neither int-like, float-like nor str, such as None or a list, raises
    // ValueError.
    raise(Error::value("rule value must be int, float, or str"));
}

std::vector<model::Value> values_arg(nb::handle h) {
    nb::object keep;
    std::vector<model::Value> out;
    // Each item goes through py_to_value, so the first bad value raises and the list is discarded.
    for (nb::handle item : seq_items(h, "values", "a sequence of int, float or str", keep))
        out.push_back(py_to_value(item));
    return out;
}

// The native severity is cast to its integer and mapped to the member registered with that value
// in bind_severity.
nb::object severity_to_py(validate::Severity s) { return enum_member<SeverityTag>(static_cast<std::int64_t>(s)); }

// ---- Pickling: rules, predicates, findings and reports travel by value ----------

[[noreturn]] void bad_state(const char* what) { raise(Error::value(std::string("invalid ") + what + " state")); }

// Values pickle as plain int, float or str, which py_to_value reads back into the same kind: a
// float has no __index__ and so stays Float.
nb::object value_to_state(const model::Value& v) {
    switch (v.kind) {
        case model::Value::Kind::Int: return nb::int_(v.i);
        case model::Value::Kind::Float: return nb::float_(v.f);
        case model::Value::Kind::Str: return nb::str(v.s.data(), v.s.size());
    }
    // Reached only when the kind holds a value outside the three cases.
    return nb::none();
}

// Deeper predicates do not pickle (pickle itself stops far earlier).
constexpr std::size_t kMaxPickledDepth = 500;

// ("field", name, cmp, value), ("all", [...]), ("any", [...]) or ("not", operand).
nb::object expr_to_state(const validate::Expr& e, std::size_t depth = 0) {
    // Depth counts from the root at 0; a node at depth 501 raises ValueError instead of recursing
    // further.
    if (depth > kMaxPickledDepth) raise(Error::value("a Predicate nested more than 500 deep cannot be pickled"));
    using Tag = validate::Expr::Tag;
    switch (e.tag) {
        case Tag::Field:
            // The comparison is stored as its integer, 0 to 5, the range expr_from_state accepts.
            return nb::make_tuple("field", e.field, static_cast<int>(e.cmp), value_to_state(e.value));
        case Tag::All:
        case Tag::Any: {
            nb::list items;
            for (const ExprPtr& c : e.children) items.append(expr_to_state(*c, depth + 1));
            return nb::make_tuple(e.tag == Tag::All ? "all" : "any", items);
        }
        case Tag::Not:
            // A Not node must have exactly one operand; any other count is reported as invalid
            // state.
            if (e.children.size() != 1) bad_state("Predicate");
            return nb::make_tuple("not", expr_to_state(*e.children.front(), depth + 1));
    }
    // Reached only for a tag outside the four cases.
    bad_state("Predicate");
}

ExprPtr expr_from_state(nb::handle state, std::size_t depth = 0) {
    // The same limit applies on load, so a state nested deeper than 500 is refused instead of
    // recursing further.
    if (depth > kMaxPickledDepth || !nb::isinstance<nb::tuple>(state)) bad_state("Predicate");
    nb::tuple t = nb::borrow<nb::tuple>(state);
    if (t.size() < 2 || !nb::isinstance<nb::str>(t[0])) bad_state("Predicate");
    std::string tag = nb::cast<std::string>(t[0]);
    // A field entry needs four items, a str name and an int comparison; its value goes through
    // py_to_value, so a value of another type raises that function's ValueError instead of
    // bad_state's.
    if (tag == "field" && t.size() == 4 && nb::isinstance<nb::str>(t[1]) && nb::isinstance<nb::int_>(t[2])) {
        int cmp = nb::cast<int>(t[2]);
        // Only 0 to 5, the Cmp values registered in bind_cmp.
        if (cmp < 0 || cmp > 5) bad_state("Predicate");
        return validate::Expr::make_field(nb::cast<std::string>(t[1]), static_cast<validate::Cmp>(cmp),
                                          py_to_value(t[3]));
    }
    // The children must be a list, as expr_to_state writes them; a tuple of children is refused.
    if ((tag == "all" || tag == "any") && t.size() == 2 && nb::isinstance<nb::list>(t[1])) {
        std::vector<ExprPtr> items;
        // Each child is rebuilt with the depth raised by one, so the limit holds along every
        // branch.
        for (nb::handle item : t[1]) items.push_back(expr_from_state(item, depth + 1));
        return tag == "all" ? validate::Expr::make_all(std::move(items)) : validate::Expr::make_any(std::move(items));
    }
    // The operand is not checked here; the recursive call checks it.
    if (tag == "not" && t.size() == 2) return validate::Expr::make_not(expr_from_state(t[1], depth + 1));
    bad_state("Predicate");
}

// (constructor, keyword, field, values, require, when, scope, patterns, severity).
nb::object rule_to_state(const Rule& r) {
    // args() returns the constructor name and the arguments the rule was made with, which is what
    // rule_from_state needs to call that constructor again.
    validate::CheckArgs a = r.args();
    nb::list values;
    for (const model::Value& v : a.values) values.append(value_to_state(v));
    nb::list patterns;
    for (const std::string& p : r.scope().patterns) patterns.append(p);
    // The tuple order must match the indices 0 to 8 that rule_from_state reads; None marks an
    // absent predicate or an absent severity override.
    return nb::make_tuple(a.constructor, a.keyword, a.field, values,
                          a.require ? expr_to_state(*a.require) : nb::none(),
                          a.when ? expr_to_state(*a.when) : nb::none(), static_cast<int>(r.scope().kind), patterns,
                          r.severity() ? nb::cast(static_cast<int>(*r.severity())) : nb::none());
}

Rule rule_from_state(nb::handle state) {
    // Exactly nine items; the slots with fixed types are checked before any is read.
    if (!nb::isinstance<nb::tuple>(state) || nb::len(state) != 9) bad_state("Rule");
    nb::tuple t = nb::borrow<nb::tuple>(state);
    // Slots 4, 5 and 8 may be None and are checked where they are used.
    if (!nb::isinstance<nb::str>(t[0]) || !nb::isinstance<nb::str>(t[1]) || !nb::isinstance<nb::str>(t[2]) ||
        !nb::isinstance<nb::list>(t[3]) || !nb::isinstance<nb::int_>(t[6]) || !nb::isinstance<nb::list>(t[7]))
        bad_state("Rule");
    std::string ctor = nb::cast<std::string>(t[0]);
    std::string keyword = nb::cast<std::string>(t[1]);
    std::optional<Rule> rule;
    // Each constructor name maps to one static constructor; the constructors without parameters
    // ignore keyword, field and values.
    if (ctor == "references_resolve") rule = Rule::references_resolve();
    else if (ctor == "references_resolve_with_connectivity") rule = Rule::references_resolve_with_connectivity();
    else if (ctor == "duplicate_ids") rule = Rule::duplicate_ids();
    else if (ctor == "unreferenced_entities") rule = Rule::unreferenced_entities();
    else if (ctor == "rigid_context") rule = Rule::rigid_context();
    else if (ctor == "include_missing") rule = Rule::include_missing();
    else if (ctor == "parameters_resolve") rule = Rule::parameters_resolve();
    else if (ctor == "keyword_forbidden") rule = unwrap(Rule::keyword_forbidden(keyword));
    else if (ctor == "field_required") {
        // field_required always carries its require predicate; only when may be None.
        if (t[4].is_none()) bad_state("Rule");
        // Rules are rebuilt without warn_names, so unpickling issues no UserWarning about unknown
        // names.
        rule = unwrap(Rule::field_required(keyword, expr_from_state(t[4]),
                                           t[5].is_none() ? ExprPtr() : expr_from_state(t[5])));
    } else if (ctor == "field_forbidden_values") {
        std::vector<model::Value> values;
        for (nb::handle v : t[3]) values.push_back(py_to_value(v));
        // t[2] is the field name, and each value goes back through py_to_value.
        rule = unwrap(Rule::field_forbidden_values(keyword, nb::cast<std::string>(t[2]), std::move(values)));
    } else {
        // An unknown constructor name is invalid state.
        bad_state("Rule");
    }
    std::vector<std::string> patterns;
    // The patterns are read and checked even for the All scope, where they are then dropped.
    for (nb::handle p : t[7]) {
        if (!nb::isinstance<nb::str>(p)) bad_state("Rule");
        patterns.push_back(nb::cast<std::string>(p));
    }
    // The scope is applied after construction, as only_in and except_in replace the default All
    // scope.
    switch (nb::cast<int>(t[6])) {
        case static_cast<int>(validate::FileScope::Kind::All): break;
        case static_cast<int>(validate::FileScope::Kind::OnlyIn): rule = rule->only_in(std::move(patterns)); break;
        case static_cast<int>(validate::FileScope::Kind::ExceptIn):
            rule = rule->except_in(std::move(patterns));
            break;
        default: bad_state("Rule");
    }
    // The severity override comes last; an int outside 0 to 2 or any other non-None value is
    // invalid state.
    if (!t[8].is_none()) {
        if (!nb::isinstance<nb::int_>(t[8])) bad_state("Rule");
        int sev = nb::cast<int>(t[8]);
        if (sev < 0 || sev > 2) bad_state("Rule");
        rule = rule->with_severity(static_cast<validate::Severity>(sev));
    }
    // rule is set on every path that reaches this line, since bad_state never returns.
    return *rule;
}

// (rule, keyword, file, message, line, severity).
nb::object finding_to_state(const Finding& f) {
    // The tuple order must match the indices finding_from_state reads.
    return nb::make_tuple(f.rule, f.keyword, f.file, f.message, f.line, static_cast<int>(f.severity));
}

Finding finding_from_state(nb::handle state) {
    if (!nb::isinstance<nb::tuple>(state) || nb::len(state) != 6) bad_state("Finding");
    nb::tuple t = nb::borrow<nb::tuple>(state);
    // rule, keyword, file and message must all be str.
    for (std::size_t i : {0, 1, 2, 3})
        if (!nb::isinstance<nb::str>(t[i])) bad_state("Finding");
    if (!nb::isinstance<nb::int_>(t[4]) || !nb::isinstance<nb::int_>(t[5])) bad_state("Finding");
    int sev = nb::cast<int>(t[5]);
    // The line is stored unsigned, so a negative line is refused as invalid state.
    if (sev < 0 || sev > 2 || nb::cast<std::int64_t>(t[4]) < 0) bad_state("Finding");
    return Finding{nb::cast<std::string>(t[0]), nb::cast<std::string>(t[1]), nb::cast<std::string>(t[2]),
                   nb::cast<std::string>(t[3]), nb::cast<std::uint64_t>(t[4]), static_cast<validate::Severity>(sev)};
}

// bind_rule replaces the {} with each constructor's name, giving for example def duplicate_ids()
// -> Rule.
const char* kRuleSig = "def {}() -> Rule";

}  // namespace

// The rules are copied into native values while the lock is still held, so validate touches no
// Python object while they run.
std::vector<validate::Rule> rules_from_py(nb::handle rules) {
    nb::object keep;
    std::vector<Rule> out;
    std::vector<nb::handle> items = seq_items(rules, "rules", "a sequence of Rule", keep);
    // One slot per element, as every element either becomes a rule or raises.
    out.reserve(items.size());
    for (nb::handle item : items) {
        // Any element that is not a Rule raises TypeError, and no rule runs on a partial list.
        if (!nb::isinstance<Rule>(item)) raise(type_error("rules", "a sequence of Rule"));
        out.push_back(nb::cast<const Rule&>(item));
    }
    return out;
}

nb::object report_to_py(validate::Report&& report) {
    // The Python-side report holds the same record with every file as text.
    for (auto& f : report.findings) f.file = text::utf8_lossy(f.file);
    report.deck_path = text::utf8_lossy(report.deck_path);
    // The report is moved into a new Python Report.
    return nb::cast(std::move(report));
}

void add_deck_validate(nb::class_<PyDeck>& cls) {
    cls.def(
        "validate",
        [](const PyDeck& self, nb::handle rules) {
            // The rules are converted with the lock held, before the claim is taken.
            std::vector<Rule> rs = rules_from_py(rules);
            // The claim on self is held from before the lock is dropped until the report has been
            // built.
            SharedClaim claim(self);
            return report_to_py(released([&] { return validate::run_rules(*self.deck, rs); }));
        },
        nb::arg("rules").none(), nb::sig("def validate(self, rules: collections.abc.Sequence[Rule]) -> Report"),
        "Run the rules over the deck and return their findings as a Report.\n\n"
        "The rules run in parallel with the interpreter lock released; the findings come in the order of "
        "`rules`, each rule's in its own order.  An empty list gives an empty report.  Raises TypeError when "
        "an element is not a Rule.");
}

void bind_rule(nb::module_& m) {
    // Builds each static constructor's signature from kRuleSig.
    auto sig = [](const char* name) {
        std::string s = kRuleSig;
        return s.replace(s.find("{}"), 2, name);
    };
    // static, so the c_str pointers passed to nb::sig stay valid after bind_rule returns.
    static const std::string sigs[] = {sig("references_resolve"), sig("references_resolve_with_connectivity"),
                                       sig("duplicate_ids"),       sig("unreferenced_entities"),
                                       sig("rigid_context"),       sig("include_missing"),
                                       sig("parameters_resolve")};
    // is_final keeps Python code from subclassing Rule.
    nb::class_<Rule>(m, "Rule",
                     "A validation rule: a built-in check with a file scope and an optional severity override.\n\n"
                     "Made by the static constructors; with_severity, only_in and except_in return new rules that "
                     "share the check.",
                     nb::is_final())
        .def_static("references_resolve", &Rule::references_resolve, nb::sig(sigs[0].c_str()),
                    "Every id reference of a library keyword resolves to a definition in the deck "
                    "(element connectivity is not read).")
        .def_static("references_resolve_with_connectivity", &Rule::references_resolve_with_connectivity,
                    nb::sig(sigs[1].c_str()),
                    "Every id reference resolves, element connectivity (nodes, parts of elements) included.")
        .def_static("duplicate_ids", &Rule::duplicate_ids, nb::sig(sigs[2].c_str()),
                    "No two definitions of one kind share an id after include offsets (nodes and elements are "
                    "not checked); one finding per defining keyword.")
        .def_static("unreferenced_entities", &Rule::unreferenced_entities, nb::sig(sigs[3].c_str()),
                    "Warn about materials, sections, curves, sets and the other referable definitions that no "
                    "field of the deck references.")
        .def_static("rigid_context", &Rule::rigid_context, nb::sig(sigs[4].c_str()),
                    "Rigid-body keywords (LOAD_RIGID_BODY, CONSTRAINED_RIGID_BODIES, ...) target parts whose "
                    "material is *MAT_RIGID.")
        .def_static("include_missing", &Rule::include_missing, nb::sig(sigs[5].c_str()),
                    "Every include directive resolves to an existing file the deck can read: a missing file, a "
                    "folder, an unreadable file, transform offsets that add up beyond the 64-bit range and an id "
                    "those offsets move beyond it are reported at line 0 of the including file.")
        .def_static("parameters_resolve", &Rule::parameters_resolve, nb::sig(sigs[6].c_str()),
                    "Deck parameters resolve: errors for a &name reference that no parameter defined before it "
                    "(in scope) resolves, a character parameter in a numeric field, a cycle among expressions, an "
                    "expression that cannot be evaluated and a name longer than 9 characters; a warning for a "
                    "redefinition that *PARAMETER_DUPLICATION ignores (an error under DFLAG 3).")
        .def_static(
            "keyword_forbidden",
            [](nb::handle keyword) { return warn_names(unwrap(Rule::keyword_forbidden(arg_str(keyword, "keyword")))); },
            nb::arg("keyword").none(), nb::sig("def keyword_forbidden(keyword: str) -> Rule"),
            "The keyword must not appear (matched by canonical base: PART also flags PART_TITLE).\n\n"
            "Surrounding whitespace is trimmed; an empty keyword raises ValueError. A keyword the built-in "
            "library does not hold gives a UserWarning naming the closest library names; the rule still "
            "forbids it.")
        .def_static(
            "field_required",
            [](nb::handle keyword, nb::handle require, nb::handle when) {
                // Arguments convert in order, so a bad keyword is reported before a bad predicate.
                std::string k = arg_str(keyword, "keyword");
                ExprPtr req = predicate_arg(require, "require");
                // None means the requirement applies to every occurrence of the keyword.
                ExprPtr w = when.is_none() ? ExprPtr() : predicate_arg(when, "when");
                // unwrap raises the constructor's error, such as an empty keyword; only a rule
                // that was built reaches warn_names.
                return warn_names(unwrap(Rule::field_required(k, std::move(req), std::move(w))));
            },
            nb::arg("keyword").none(), nb::arg("require").none(), nb::arg("when") = nb::none(),
            nb::sig("def field_required(keyword: str, require: Predicate, when: Predicate | None "
                    "= None) -> Rule"),
            "Every occurrence of the keyword on which `when` holds (every occurrence without `when`) must "
            "satisfy `require`.\n\nRaises ValueError when the keyword is empty after trimming. A keyword the "
            "built-in library does not hold, or a predicate field its layout lacks, gives a UserWarning naming "
            "the closest names (such a field makes its comparison false; a layout registered later still "
            "applies).")
        .def_static(
            "field_forbidden_values",
            [](nb::handle keyword, nb::handle field, nb::handle values) {
                std::string k = arg_str(keyword, "keyword");
                std::string f = arg_str(field, "field");
                // The values convert before the rule is made, so a bad value raises before an
                // empty keyword, as the docstring states.
                std::vector<model::Value> vs = values_arg(values);
                return warn_names(unwrap(Rule::field_forbidden_values(k, std::move(f), std::move(vs))));
            },
            nb::arg("keyword").none(), nb::arg("field").none(), nb::arg("values").none(),
            nb::sig("def field_forbidden_values(keyword: str, field: str, values: "
                    "collections.abc.Sequence[int | float | str]) -> Rule"),
            "The named field of the keyword must hold none of the values (numbers compared as doubles, "
            "strings by bytes); at most one finding per occurrence.\n\nRaises ValueError for a value that is "
            "not int, float or str, then for an empty keyword. A keyword the built-in library does not hold, "
            "or a field its layout lacks, gives a UserWarning naming the closest names.")
        .def(
            "with_severity", [](const Rule& r, nb::handle severity) { return r.with_severity(severity_arg(severity)); },
            nb::arg("severity").none(), nb::sig("def with_severity(self, severity: Severity) -> Rule"),
            "A copy of the rule whose findings all get `severity`.")
        .def(
            "only_in", [](const Rule& r, nb::handle patterns) { return r.only_in(patterns_arg(patterns)); },
            nb::arg("patterns").none(), nb::sig("def only_in(self, patterns: collections.abc.Sequence[str]) -> Rule"),
            "A copy of the rule that keeps only findings in files whose path contains one of the patterns "
            "(ASCII case ignored).  Replaces any earlier scope.")
        .def(
            "except_in", [](const Rule& r, nb::handle patterns) { return r.except_in(patterns_arg(patterns)); },
            nb::arg("patterns").none(), nb::sig("def except_in(self, patterns: collections.abc.Sequence[str]) -> Rule"),
            "A copy of the rule that drops findings in files whose path contains one of the patterns (ASCII "
            "case ignored).  Replaces any earlier scope.")
        .def("__getstate__", &rule_to_state, nb::sig("def __getstate__(self) -> tuple[typing.Any, ...]"),
            "The rule by value: its constructor and arguments, scope and severity.")
        .def(
            "__setstate__", [](Rule& self, nb::handle state) { new (&self) Rule(rule_from_state(state)); },
            nb::sig("def __setstate__(self, state: tuple[typing.Any, ...]) -> None"),
            "Rebuild the rule from its state.");
}

void bind_predicate(nb::module_& m) {
    // Predicate has only static constructors; the composites take their operands' expressions,
    // checked one by one by predicates_arg.
    nb::class_<PyPredicate>(m, "Predicate",
                            "A condition on the fields of one keyword occurrence, for Rule.field_required.",
                            nb::is_final())
        .def_static(
            "field",
            [](nb::handle field, nb::handle cmp, nb::handle value) {
                std::string f = arg_str(field, "field");
                validate::Cmp c = cmp_arg(cmp);
                // Field names are kept as given.
                return PyPredicate{validate::Expr::make_field(std::move(f), c, py_to_value(value))};
            },
            nb::arg("field").none(), nb::arg("cmp").none(), nb::arg("value").none(),
            nb::sig("def field(field: str, cmp: Cmp, value: int | float | str) -> Predicate"),
            "Compare the named field (ASCII case ignored) with `value`.\n\n"
            "Numbers compare as doubles; a str equals only the same str and is never ordered; a field the "
            "occurrence lacks makes the predicate false.  Raises ValueError for a value that is not int, "
            "float or str.")
        .def_static(
            "all_", [](nb::handle preds) { return PyPredicate{validate::Expr::make_all(predicates_arg(preds))}; },
            nb::arg("preds").none(),
            nb::sig("def all_(preds: collections.abc.Sequence[Predicate]) -> Predicate"),
            "True when every predicate holds (in order, stopping at the first false); all_([]) is true.")
        .def_static(
            "any_", [](nb::handle preds) { return PyPredicate{validate::Expr::make_any(predicates_arg(preds))}; },
            nb::arg("preds").none(),
            nb::sig("def any_(preds: collections.abc.Sequence[Predicate]) -> Predicate"),
            "True when some predicate holds (in order, stopping at the first true); any_([]) is false.")
        .def_static(
            "not_", [](nb::handle pred) { return PyPredicate{validate::Expr::make_not(predicate_arg(pred, "pred"))}; },
            nb::arg("pred").none(), nb::sig("def not_(pred: Predicate) -> Predicate"),
            "True when `pred` is false.")
        .def(
            "__getstate__", [](const PyPredicate& p) { return expr_to_state(*p.expr); },
            nb::sig("def __getstate__(self) -> tuple[typing.Any, ...]"),
            "The predicate by value, as nested tuples.")
        .def(
            "__setstate__",
            [](PyPredicate& self, nb::handle state) { new (&self) PyPredicate{expr_from_state(state)}; },
            nb::sig("def __setstate__(self, state: tuple[typing.Any, ...]) -> None"),
            "Rebuild the predicate from its state.");
}

void bind_finding(nb::module_& m) {
    // The properties return copies of the native fields; pickling goes through finding_to_state
    // and finding_from_state.
    nb::class_<Finding>(m, "Finding", "One violation found by a rule, with its location.", nb::is_final())
        .def_prop_ro(
            "rule", [](const Finding& f) { return f.rule; }, "The name of the rule that reported it.")
        .def_prop_ro(
            "severity", [](const Finding& f) { return severity_to_py(f.severity); },
            nb::sig("def severity(self) -> Severity"), "Its severity (the rule's override, else the check's).")
        .def_prop_ro(
            "message", [](const Finding& f) { return f.message; }, "What is wrong, in words.")
        .def_prop_ro(
            "file", [](const Finding& f) { return f.file; },
            "The path of the file holding the offending block (invalid UTF-8 replaced by U+FFFD).")
        .def_prop_ro(
            "line", [](const Finding& f) { return f.line; },
            "The 1-based line of the offending keyword (0 when the check has no line).")
        .def_prop_ro(
            "keyword", [](const Finding& f) { return f.keyword; }, "The keyword the finding is about.")
        .def("location", &validate::finding_location, "The file, a colon and the line: /runs/m.k:42.")
        .def("__getstate__", &finding_to_state, nb::sig("def __getstate__(self) -> tuple[typing.Any, ...]"),
            "The finding by value.")
        .def(
            "__setstate__", [](Finding& self, nb::handle state) { new (&self) Finding(finding_from_state(state)); },
            nb::sig("def __setstate__(self, state: tuple[typing.Any, ...]) -> None"),
            "Rebuild the finding from its state.")
        .def("__repr__", &validate::finding_repr);
}

void bind_report(nb::module_& m) {
    // findings builds a new list of copies on every access, so changing that list leaves the
    // report as it is.
    nb::class_<Report>(m, "Report", "The findings of a validation run, in rule order.", nb::is_final())
        .def_prop_ro(
            "findings", [](const Report& r) { return r.findings; },
            nb::sig("def findings(self) -> list[Finding]"),
            "The findings in report order: a new list of copies on every access.")
        .def("__len__", [](const Report& r) { return r.findings.size(); })
        .def_prop_ro(
            "deck_path", [](const Report& r) { return r.deck_path; },
            "The path of the validated deck's root file (invalid UTF-8 replaced by U+FFFD).")
        .def_prop_ro(
            "rule_names", [](const Report& r) { return r.rule_names; },
            nb::sig("def rule_names(self) -> list[str]"),
            "The names of the rules that ran, in rule order, each once: rules without findings included.")
        .def(
            "count", [](const Report& r, nb::handle severity) { return r.count(severity_arg(severity)); },
            nb::arg("severity").none(), nb::sig("def count(self, severity: Severity) -> int"),
            "The number of findings with this severity.")
        .def(
            "is_clean", [](const Report& r) { return r.is_clean(); },
            "True when no finding has severity Error (warnings and infos are allowed).")
        .def(
            "__getstate__",
            [](const Report& r) {
                // Each finding is stored as its own tuple, so finding_from_state checks every one
                // on load.
                nb::list findings;
                for (const Finding& f : r.findings) findings.append(finding_to_state(f));
                nb::list rules;
                for (const std::string& name : r.rule_names) rules.append(name);
                return nb::make_tuple(findings, r.deck_path, rules);
            },
            nb::sig("def __getstate__(self) -> tuple[typing.Any, ...]"),
            "The report by value: its findings, deck path and rule names.")
        .def(
            "__setstate__",
            [](Report& self, nb::handle state) {
                // A state of the wrong shape raises ValueError before self is touched.
                if (!nb::isinstance<nb::tuple>(state) || nb::len(state) != 3) bad_state("Report");
                nb::tuple t = nb::borrow<nb::tuple>(state);
                if (!nb::isinstance<nb::list>(t[0]) || !nb::isinstance<nb::str>(t[1]) ||
                    !nb::isinstance<nb::list>(t[2]))
                    bad_state("Report");
                // The report is built in a local first, and self is constructed only once every
                // part has been read.
                Report r;
                for (nb::handle f : t[0]) r.findings.push_back(finding_from_state(f));
                r.deck_path = nb::cast<std::string>(t[1]);
                for (nb::handle name : t[2]) {
                    // Every rule name must be a str; a single other item makes the whole state
                    // invalid.
                    if (!nb::isinstance<nb::str>(name)) bad_state("Report");
                    r.rule_names.push_back(nb::cast<std::string>(name));
                }
                // nanobind calls __setstate__ on uninitialised storage, hence placement new
                // instead of assignment.
                new (&self) Report(std::move(r));
            },
            nb::sig("def __setstate__(self, state: tuple[typing.Any, ...]) -> None"),
            "Rebuild the report from its state.")
        .def("__repr__", [](const Report& r) { return validate::report_repr(r.findings.size()); });
}

void bind_cmp(nb::module_& m) {
    // These integers are what the pickled predicate states store and what validate::Cmp is cast
    // from; expr_from_state accepts exactly 0 to 5.
    bind_enum<CmpTag>(m, "Cmp", "The comparison of a field predicate: ==, !=, <, <=, >, >=.",
                      {{"Eq", 0}, {"Ne", 1}, {"Lt", 2}, {"Le", 3}, {"Gt", 4}, {"Ge", 5}});
}

void bind_severity(nb::module_& m) {
    // Error 0, Warning 1 and Info 2 match the range 0 to 2 checked when rules and findings are
    // unpickled.
    bind_enum<SeverityTag>(m, "Severity", "How serious a finding is: Error, Warning or Info.",
                           {{"Error", 0}, {"Warning", 1}, {"Info", 2}});
}

}  // namespace tarvex::py
