// Python face of deck models: parse_deck, Deck and its handles Entity,
// Keyword and File.
#include "python/deck.hpp"

#include <nanobind/stl/pair.h>
#include <nanobind/stl/tuple.h>

#include <cmath>
#include <string>

#include "file/write.hpp"
#include "keywords/library.hpp"
#include "keywords/library_columns.hpp"
#include "model/fields.hpp"
#include "model/indices.hpp"
#include "model/lines.hpp"
#include "python/bindings.hpp"
#include "deck/parameters.hpp"
#include "python/keyword_common.hpp"
#include "python/validate.hpp"
#include "schema/schema.hpp"
#include "util/text.hpp"

namespace tarvex::py {

namespace {

// Handle to one labelled definition. `file` and `block` are copied from `site` when the handle is
// made, so they always name the block that holds the defining record. `id` is the id the caller
// asked for, which can differ in sign from the id written in the deck when the |id| fallback found
// it.
struct PyEntity {
    // Holding the Python object keeps the PyDeck alive for as long as any handle exists; `deck_of`
    // turns it back into the C++ deck. It is set from `self` of a Deck method or from a pickled
    // value that `handle_deck` has checked.
    nb::object deck;
    std::int64_t id = 0;
    std::size_t file = 0, block = 0;
    EntityKind kind = EntityKind::Part;
    model::Site site;  // the defining record
};

// Handle to one keyword block, addressed by position: index into the deck's files, then into that
// file's blocks. Outside `__setstate__` the indices are not checked again, so they rely on the
// deck's file and block lists keeping their length.
struct PyKeyword {
    nb::object deck;
    std::size_t file = 0, block = 0;
};

// Handle to one file instance of the deck, by its index in the deck's file list (0 is the root).
struct PyFile {
    nb::object deck;
    std::size_t file = 0;
};

// A checked nanobind cast: if `o` is not a PyDeck it throws a cast error rather than giving back a
// dangling reference.
PyDeck& deck_of(const nb::object& o) { return nb::cast<PyDeck&>(o); }

// The eight id offsets as a dict by member name (idnoff, ...), or None when all are 0.
nb::object offsets_to_py(const TransformOffsets& t) {
    // Scans all eight offsets, so a single nonzero one makes the whole dict appear. For example,
    // only idpoff = 1000 gives a dict with all eight keys, seven of them 0.
    bool any = false;
    for (std::int64_t x : t.v) any = any || x != 0;
    if (!any) return nb::none();
    nb::dict d;
    // `kOffsetMemberNames` is indexed in step with `t.v`, so each key names the offset at the same
    // position.
    for (std::size_t i = 0; i < t.v.size(); ++i) d[kOffsetMemberNames[i]] = t.v[i];
    return d;
}

// Paths go through `utf8_lossy`, so a path whose bytes are not valid UTF-8 still comes back as a
// Python str.
std::string path_text(const ParsedFile& f) { return text::utf8_lossy(f.path); }

// The text a field write puts into the file.
std::string coerce_value(nb::handle value) {
    // Order of the tests: str first, then int, then anything convertible to float. str text is
    // written as is, with no formatting.
    if (PyUnicode_Check(value.ptr())) {
        Py_ssize_t n = 0;
        // On failure this returns null with a Python exception set. The size output keeps any
        // embedded NUL bytes in the returned text.
        const char* s = PyUnicode_AsUTF8AndSize(value.ptr(), &n);
        if (!s) {
            PyErr_Clear();  // a lone surrogate: no text a file can hold
            raise(Error::value("value " + nb::cast<std::string>(nb::repr(value)) + " cannot be encoded as UTF-8"));
        }
        return std::string(s, static_cast<std::size_t>(n));
    }
    // `PyLong_Check` also accepts bool, a subclass of int, so True is written as 1.
    if (PyLong_Check(value.ptr())) {
        int overflow = 0;
        // When the int does not fit in long long, this sets `overflow` to ±1 and returns -1
        // without raising. The value then falls through to the float path; for example 2**70 is
        // written through `field_text_of_double`.
        long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
        // A real conversion error is cleared so that the float attempt below decides the outcome.
        if (v == -1 && PyErr_Occurred()) PyErr_Clear();
        else if (!overflow) return std::to_string(v);
    }
    // `PyFloat_AsDouble` takes float objects and any object with a float conversion. -1.0 together
    // with a pending error is its failure signal, since -1.0 is also a valid value.
    double d = PyFloat_AsDouble(value.ptr());
    if (d == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        raise(Error::type("value must be str, int, or float"));
    }
    // Numbers that are not exact integers get their field text from the model's double formatting,
    // so the text matches what the model writes for floats.
    return model::field_text_of_double(d);
}

// NotApplied becomes None, InPlace becomes 'in_place', and every other outcome becomes 'reflowed'.
// These are the three results the Python docstrings name.
nb::object outcome_to_py(SetFieldOutcome r) {
    if (r == SetFieldOutcome::NotApplied) return nb::none();
    return nb::str(r == SetFieldOutcome::InPlace ? "in_place" : "reflowed");
}

// An empty optional becomes None. Otherwise each of the three value kinds maps to the matching
// Python type, and the string keeps its exact length.
nb::object value_to_py(const std::optional<model::Value>& v) {
    if (!v) return nb::none();
    switch (v->kind) {
        case model::Value::Kind::Int: return nb::int_(v->i);
        case model::Value::Kind::Float: return nb::float_(v->f);
        case model::Value::Kind::Str: return nb::str(v->s.data(), v->s.size());
    }
    // Reached only when `kind` holds a value outside the three enumerators.
    return nb::none();
}

// Gives the keyword as written in the file (e.g. with _TITLE). No bounds check is made: `file` and
// `block` must be valid indices of `d`.
std::string block_name(const Deck& d, std::size_t file, std::size_t block) {
    const ParsedFile& f = d.files[file];
    return keyword_name(f, f.blocks[block]);
}

// The entity's file and block are taken from the site, so the handle points at the block that
// defines the entity.
nb::object make_entity(const nb::object& deck, EntityKind kind, std::int64_t id, model::Site s) {
    return nb::cast(PyEntity{deck, id, s.file, s.block, kind, s});
}

// Look (kind, id) up with the |id| fallback; an Entity carrying `id`.
nb::object lookup(const nb::object& deck, EntityKind kind, std::int64_t id) {
    // The caller must already hold a claim on the deck, as every caller here does.
    const Deck& d = *deck_of(deck).deck;
    // `find_or_abs` tries `id` and then |id|. The returned entity still carries the requested id:
    // `part(-5)` with only part 5 defined gives an Entity with id -5 at part 5's definition.
    auto site = model::site_index(d).find_or_abs(kind, id);
    if (!site) return nb::none();
    return make_entity(deck, kind, id, *site);
}

// A reference value of the entity's file moved into the deck's id space;
// an id beyond the 64-bit range is none (0, which nothing defines).
std::int64_t global_ref(const Deck& d, std::size_t file, EntityKind kind, std::int64_t v) {
    // One optional transform per file. A file with none reads its ids unchanged, e.g. a reference
    // of 10 stays 10.
    const auto& t = d.file_transforms()[file];
    if (!t) return v;
    // Adds the offset for this kind: a material reference 10 in a file with idmoff 1000 looks up
    // material 1010. If the shift leaves the 64-bit range it yields 0, and the lookup then finds
    // nothing.
    return checked_shift_ref(v, offset_for(*t, kind)).value_or(0);
}

nb::object follow_first_ref(const PyEntity& e, EntityKind kind) {
    // The shared claim covers both the read of the reference value and the lookup that follows.
    SharedClaim c(deck_of(e.deck));
    const Deck& d = *deck_of(e.deck).deck;
    // Takes the first field of the record that refers to `kind`. A value of 0 there means the
    // field is unset, so it gives None rather than a lookup of id 0.
    auto v = model::first_ref_to(d, e.file, e.block, e.site.record, kind);
    if (!v || *v == 0) return nb::none();
    return lookup(e.deck, kind, global_ref(d, e.file, kind, *v));
}

nb::object follow_reference(const PyEntity& e, const std::string& name) {
    SharedClaim c(deck_of(e.deck));
    const Deck& d = *deck_of(e.deck).deck;
    // The field layout comes from the built-in library entry for the block's canonical base (e.g.
    // SECTION_SHELL_TITLE gives SECTION_SHELL). A keyword the library lacks has no reference
    // fields, so the result is None.
    const keywords::KeywordDef* def = keywords::find(keywords::canonical_base(block_name(d, e.file, e.block)));
    if (!def) return nb::none();
    auto pos = keywords::find_field(*def, name);
    if (!pos) return nb::none();
    // The value is read through the field's canonical name from the layout, so `name` may be given
    // in any form that `find_field` accepts.
    auto v = model::entity_field(d, e.file, e.block, e.site.record, pos->def->name_view());
    std::int64_t id;
    // A text value cannot be an id. This includes a field the reader could not take as a number.
    if (!v || v->kind == model::Value::Kind::Str) return nb::none();
    // A float id is truncated with saturation, so 7.9 refers to 7 and a huge value is clamped
    // instead of overflowing.
    id = v->kind == model::Value::Kind::Int ? v->i : model::truncate_saturating(v->f);
    const FieldRef& r = pos->def->refers;
    // A field that refers to a single kind gets one lookup, with that kind's offset applied.
    if (r.tag == FieldRef::Tag::Kind) return lookup(e.deck, r.kind, global_ref(d, e.file, r.kind, id));
    if (r.tag == FieldRef::Tag::AnyOf)
        for (std::uint8_t i = 0; i < r.any_count; ++i) {
            nb::object hit = lookup(e.deck, r.any_of[i], global_ref(d, e.file, r.any_of[i], id));
            if (!hit.is_none()) return hit;
        }
    // Also covers any other reference tag, i.e. a field that refers to nothing.
    return nb::none();
}

// The named field write of a keyword occurrence.
nb::object set_named_field(const nb::object& deck, std::size_t file, std::size_t block, const std::string& name,
                           nb::handle value, std::uint32_t record = 0) {
    // The value is converted before the exclusive claim is taken, so a conversion error raises
    // while the deck is not claimed.
    std::string text = coerce_value(value);
    PyDeck& pd = deck_of(deck);
    ExclusiveClaim c(pd);
    Deck& d = *pd.deck;
    // Finds the field by name in the layout for this block and record. Keyword handles pass record
    // 0, the block's first record. A layout or block without the field gives None and nothing is
    // written.
    auto loc = model::keyword_field(d, file, block, name, record);
    if (!loc) return nb::none();
    // Turns the field location into the data line, column and column widths that the edit needs.
    model::FieldWrite w = model::field_write_target(*loc);
    // Only the file's text is edited. Unlike `set_parameter`, the model is not reset, so reads
    // keep showing the file as parsed.
    return outcome_to_py(set_data_line_field(d.files[file], block, w.line, w.column, w.widths, text));
}

// Takes no claim of its own; its callers hold one. With no name, every block of the file is
// returned, in order.
nb::list keyword_handles(const nb::object& deck, std::size_t file, const std::optional<std::string>& name) {
    const Deck& d = *deck_of(deck).deck;
    const ParsedFile& f = d.files[file];
    nb::list out;
    // The canonical base of `name` is computed once and compared with each block's base.
    // SECTION_SHELL, section_shell_title and SECTION_SHELL_ID therefore all select the same
    // blocks.
    std::string base = name ? keywords::canonical_base(*name) : std::string();
    for (std::size_t b = 0; b < f.blocks.size(); ++b)
        if (!name || keywords::canonical_base(keyword_name(f, f.blocks[b])) == base)
            out.append(nb::cast(PyKeyword{deck, file, b}));
    return out;
}

// Whether `path` ends with `suffix` at a component boundary.
bool ends_with_components(std::string_view path, std::string_view suffix) {
    // An empty suffix never matches, and neither does one longer than the path.
    if (suffix.empty() || suffix.size() > path.size()) return false;
    if (path.substr(path.size() - suffix.size()) != suffix) return false;
    // The whole path matches, or the suffix starts with '/', so it already begins at a component
    // boundary.
    if (suffix.size() == path.size() || suffix.front() == '/') return true;
    // Otherwise the character just before the suffix must be '/'. "sub.k" matches "/a/sub.k" but
    // not "/a/mysub.k". Only '/' counts as a separator.
    return path[path.size() - suffix.size() - 1] == '/';
}

// The caller must hold a claim on `pd` for the whole call. `table_with` holds a shared one.
Table read_table(const PyDeck& pd, const Schema& schema) {
    const Deck& d = *pd.deck;
    std::vector<const ParsedFile*> files;
    for (const auto& f : d.files) files.push_back(&f);
    // The schema parse runs with the interpreter lock released. It only sees the file pointers
    // collected above.
    Table table = released([&] { return parse_schema_files(files, schema); });
    // Each file is checked with `check_intact` after the parse, back under the interpreter lock.
    for (const auto& f : d.files) check_intact(f);
    return table;
}

std::unique_ptr<Deck> parse_deck_unlocked(const std::string& path) {
    // The interpreter lock is released for the whole parse. `unwrap` turns a failed parse result
    // into a raised error.
    return unwrap(released([&] { return parse_deck(path); }));
}

// ---- Pickling: a deck travels as what opens it --------------------------------

[[noreturn]] void bad_deck_state(const char* what) { raise(Error::value(std::string("invalid ") + what + " state")); }

// Any type that is not Int or Float is named "str". These are the same names that the layout
// tuples read back by `build_schema` use.
const char* field_type_name(FieldType t) {
    return t == FieldType::Int ? "int" : t == FieldType::Float ? "float" : "str";
}

// (root path, [(keyword, cards, repeat), ...] of the registered layouts).
// A deck with pending edits does not pickle: unpickling reads the files from
// disk, and the edits would be lost.
nb::object deck_to_state(const PyDeck& self) {
    // A shared claim is enough: pickling only reads the deck.
    SharedClaim c(self);
    const Deck& d = *self.deck;
    // A single dirty file stops the pickle. Otherwise the deck would come back from disk without
    // its edits.
    for (const ParsedFile& f : d.files)
        if (f.dirty())
            raise(Error::type("cannot pickle a Deck with pending edits (" + text::utf8_lossy(f.path) +
                              "): write the edited files first; an unpickled deck reads its files from disk"));
    nb::list schemas;
    // The map key (the canonical base) is not stored. `deck_from_state` derives it again from
    // `schema.keyword`.
    for (const auto& [base, schema] : d.user_schemas) {
        nb::list cards;
        for (const Card& card : schema.cards) {
            nb::list fields;
            // Each field becomes (name, type name, width, count), the same 4-tuple shape that
            // `table_with` and `register_schema` take.
            for (const FieldSpec& f : card) fields.append(nb::make_tuple(f.name, field_type_name(f.ty), f.width, f.count));
            cards.append(fields);
        }
        schemas.append(nb::make_tuple(schema.keyword, cards, schema.repeat));
    }
    // The root is the first file, so only its path is needed to read the includes again. A deck
    // with no files stores an empty path.
    return nb::make_tuple(d.files.empty() ? std::string() : d.files.front().path, schemas);
}

std::unique_ptr<Deck> deck_from_state(nb::handle state) {
    // Each structural mismatch below raises ValueError "invalid Deck state" before any file is
    // read.
    if (!nb::isinstance<nb::tuple>(state) || nb::len(state) != 2) bad_deck_state("Deck");
    nb::tuple t = nb::borrow<nb::tuple>(state);
    if (!nb::isinstance<nb::str>(t[0]) || !nb::isinstance<nb::list>(t[1])) bad_deck_state("Deck");
    std::vector<Schema> schemas;
    for (nb::handle item : t[1]) {
        if (!nb::isinstance<nb::tuple>(item) || nb::len(item) != 3) bad_deck_state("Deck");
        nb::tuple st = nb::borrow<nb::tuple>(item);
        if (!nb::isinstance<nb::str>(st[0]) || !nb::isinstance<nb::list>(st[1])) bad_deck_state("Deck");
        std::vector<std::vector<LayoutTuple>> cards;
        for (nb::handle card : st[1]) {
            if (!nb::isinstance<nb::list>(card)) bad_deck_state("Deck");
            std::vector<LayoutTuple> fields;
            for (nb::handle f : card) {
                if (!nb::isinstance<nb::tuple>(f) || nb::len(f) != 4) bad_deck_state("Deck");
                nb::tuple ft = nb::borrow<nb::tuple>(f);
                if (!nb::isinstance<nb::str>(ft[0]) || !nb::isinstance<nb::str>(ft[1]) ||
                    !nb::isinstance<nb::int_>(ft[2]) || !nb::isinstance<nb::int_>(ft[3]))
                    bad_deck_state("Deck");
                fields.emplace_back(nb::cast<std::string>(ft[0]), nb::cast<std::string>(ft[1]),
                                    nb::cast<std::size_t>(ft[2]), nb::cast<std::size_t>(ft[3]));
            }
            cards.push_back(std::move(fields));
        }
        // All layouts are built before the deck is parsed, so a bad layout fails without reading
        // any file.
        schemas.push_back(unwrap(build_schema(nb::cast<std::string>(st[0]), cards, nb::cast<bool>(st[2]))));
    }
    // The files are read from disk as they are now, not as they were when pickled.
    std::unique_ptr<Deck> d = parse_deck_unlocked(nb::cast<std::string>(t[0]));
    for (Schema& schema : schemas) {
        std::string base = keywords::canonical_base(schema.keyword);
        // Layouts are registered under the canonical base, as `register_schema` does. A later
        // layout with the same base replaces an earlier one.
        d->user_schemas[base] = std::move(schema);
    }
    return d;
}

// A handle's deck and indices, checked against the deck as read now: the
// files may have changed since the handle was pickled.
const PyDeck& handle_deck(nb::handle deck, const char* what) {
    // Rejects a first state item that is not a Deck with ValueError "invalid <what> state".
    if (!nb::isinstance<PyDeck>(deck)) bad_deck_state(what);
    return nb::cast<const PyDeck&>(deck);
}

std::size_t state_index(nb::handle h, std::size_t bound, const char* what) {
    if (!nb::isinstance<nb::int_>(h)) bad_deck_state(what);
    long long v = nb::cast<long long>(h);
    // Only the range is checked against the current deck. With bound 3, the values 0..2 pass,
    // while -1 and 3 raise. An index in range is accepted as is.
    if (v < 0 || static_cast<unsigned long long>(v) >= bound)
        raise(Error::value(std::string(what) + " no longer in the deck: its files changed since it was pickled"));
    return static_cast<std::size_t>(v);
}



// One parameter definition as a dict.
nb::dict parameter_to_py(const Deck& d, const ParameterDef& p) {
    nb::dict out;
    out["name"] = p.name;
    // The one-character type code as a str: 'R', 'I' or 'C'.
    out["type"] = std::string(1, p.type);
    // A definition without a value gives None. Otherwise 'C' gives its text, 'I' gives `number`
    // cast to a 64-bit int, and any other type gives the float `number`.
    if (!p.has_value)
        out["value"] = nb::none();
    else if (p.type == 'C')
        out["value"] = p.value_text;
    else if (p.type == 'I')
        out["value"] = nb::int_(static_cast<std::int64_t>(p.number));
    else
        out["value"] = p.number;
    out["text"] = p.text;
    out["expression"] = p.expression;
    out["local"] = p.local;
    // The file is reported by path, not by index.
    out["file"] = path_text(d.files[p.file]);
    out["line"] = p.line;
    out["keyword"] = p.keyword;
    // An empty error string means the definition has a value, and becomes None.
    out["error"] = p.error.empty() ? nb::none() : nb::object(nb::str(p.error.c_str()));
    return out;
}

nb::list entities_of(const nb::object& deck, EntityKind kind) {
    SharedClaim c(deck_of(deck));
    const Deck& d = *deck_of(deck).deck;
    nb::list out;
    // Entities come out in the order the site index yields them, filtered to the one kind asked
    // for.
    for (const auto& e : model::site_index(d).entries())
        if (e.kind == kind) out.append(make_entity(deck, kind, e.id, e.site));
    return out;
}

}  // namespace

// The deck is handed to Python with take_ownership, so Python frees the PyDeck when its last
// reference goes.
nb::object deck_to_py(std::unique_ptr<Deck> d) {
    auto* pd = new PyDeck();
    pd->deck = std::move(d);
    return nb::cast(pd, nb::rv_policy::take_ownership);
}

void bind_deck(nb::module_& m) {

    auto cls = nb::class_<PyDeck>(m, "Deck",
                                  "A parsed deck: a root keyword file and every file it includes, with the id "
                                  "offsets of *INCLUDE_TRANSFORM composed down the include chain. Navigate it by "
                                  "entity (part, material, ...), keyword or file, read keywords as columns, edit "
                                  "fields and validate it against rules.",
                                  nb::is_final());
    // The validation methods from `validate.hpp` are added to the same Deck class.
    add_deck_validate(cls);
    cls.def(
           "__init__",
           [](PyDeck* self, const FsPath& path) {
               // The parse runs before the object is constructed in place. A parse error therefore
               // leaves `self` unconstructed and raises to the caller.
               std::unique_ptr<Deck> d = parse_deck_unlocked(path);
               // nanobind's `__init__` receives raw storage, so the PyDeck must be built in it
               // with placement new.
               new (self) PyDeck();
               self->deck = std::move(d);
           },
           nb::arg("path"),
           "Parse the deck whose root file is `path` (the interpreter lock is released for the whole parse). "
           "Missing includes and include cycles are skipped. Raises RuntimeError when the root path cannot "
           "be resolved or read.")
        .def(
            "part", [](nb::object self, nb::handle id) {
                const std::int64_t v = arg_i64(id, "id");  // OverflowError beyond 64 bits, as described
                // The id is converted before the claim is taken, so a bad argument raises with the
                // deck unclaimed.
                SharedClaim c(deck_of(self));
                return lookup(self, EntityKind::Part, v);
            },
            nb::arg("id").none(), nb::sig("def part(self, id: int) -> Entity | None"),
            "The part defined with `id` (or with |id|), or None. The entity's id is the id passed in.")
        .def(
            "material", [](nb::object self, nb::handle id) {
                const std::int64_t v = arg_i64(id, "id");  // OverflowError beyond 64 bits, as described
                SharedClaim c(deck_of(self));
                return lookup(self, EntityKind::Material, v);
            },
            nb::arg("id").none(), nb::sig("def material(self, id: int) -> Entity | None"),
            "The material defined with `id` (or with |id|), or None.")
        .def(
            "section", [](nb::object self, nb::handle id) {
                const std::int64_t v = arg_i64(id, "id");  // OverflowError beyond 64 bits, as described
                SharedClaim c(deck_of(self));
                return lookup(self, EntityKind::Section, v);
            },
            nb::arg("id").none(), nb::sig("def section(self, id: int) -> Entity | None"),
            "The section defined with `id` (or with |id|), or None.")
        .def(
            "curve", [](nb::object self, nb::handle id) {
                const std::int64_t v = arg_i64(id, "id");  // OverflowError beyond 64 bits, as described
                SharedClaim c(deck_of(self));
                return lookup(self, EntityKind::Curve, v);
            },
            nb::arg("id").none(), nb::sig("def curve(self, id: int) -> Entity | None"),
            "The curve (or table or function) defined with `id` (or with |id|), or None.")
        .def(
            "parts", [](nb::object self) { return entities_of(self, EntityKind::Part); },
            nb::sig("def parts(self) -> list[Entity]"),
            "Every defined part, each once (its first definition), in file then block order.")
        .def(
            "materials", [](nb::object self) { return entities_of(self, EntityKind::Material); },
            nb::sig("def materials(self) -> list[Entity]"),
            "Every defined material (thermal materials excluded), in file then block order.")
        .def(
            "sections", [](nb::object self) { return entities_of(self, EntityKind::Section); },
            nb::sig("def sections(self) -> list[Entity]"), "Every defined section, in file then block order.")
        .def(
            "curves", [](nb::object self) { return entities_of(self, EntityKind::Curve); },
            nb::sig("def curves(self) -> list[Entity]"),
            "Every defined curve, table and function, in file then block order.")
        .def(
            "keywords",
            [](nb::object self, const std::string& keyword) {
                // One shared claim covers the whole walk, so every file is scanned against the
                // same state of the deck.
                SharedClaim c(deck_of(self));
                const Deck& d = *deck_of(self).deck;
                nb::list out;
                for (std::size_t f = 0; f < d.files.size(); ++f)
                    for (nb::handle h : keyword_handles(self, f, keyword)) out.append(h);
                return out;
            },
            nb::arg("keyword"), nb::sig("def keywords(self, keyword: str) -> list[Keyword]"),
            "Every block, files in deck order and blocks in file order, whose keyword has the same canonical "
            "base as `keyword` (upper case, a trailing _TITLE then _ID removed): SECTION_SHELL, "
            "section_shell_title and SECTION_SHELL_ID all match the same blocks.")
        .def(
            "file",
            [](nb::object self, const std::string& suffix) -> nb::object {
                SharedClaim c(deck_of(self));
                const Deck& d = *deck_of(self).deck;
                // Returns the first file in deck order that matches. When several includes share
                // the suffix, only the earliest one is returned.
                for (std::size_t f = 0; f < d.files.size(); ++f)
                    if (ends_with_components(d.files[f].path, suffix)) return nb::cast(PyFile{self, f});
                return nb::none();
            },
            nb::arg("suffix"), nb::sig("def file(self, suffix: str) -> File | None"),
            "The first file in deck order whose path ends with `suffix` by whole path components "
            "(sub.k matches /a/sub.k, not /a/mysub.k), or None.")
        .def(
            "files",
            [](nb::object self) {
                SharedClaim c(deck_of(self));
                nb::list out;
                // One handle per index, so an included file that appears twice in the deck gives
                // two File handles.
                for (std::size_t f = 0; f < deck_of(self).deck->files.size(); ++f) out.append(nb::cast(PyFile{self, f}));
                return out;
            },
            nb::sig("def files(self) -> list[File]"),
            "One File per file instance of the deck, the root first, in breadth-first include order.")
        .def(
            "table",
            [](const PyDeck& self, const std::string& keyword, bool defaults) {
                SharedClaim c(self);
                const Deck& d = *self.deck;
                std::vector<const ParsedFile*> files;
                for (const auto& f : d.files) files.push_back(&f);
                // The library reader runs with the interpreter lock released and gets the deck's
                // parameter table.
                std::optional<Table> table = released(
                    [&] { return keywords::read_library_columns(files, keyword, defaults, &d.parameters()); });
                // Unknown keywords raise KeyError, with a note that suggests the closest library
                // keywords.
                if (!table) raise(Error::key("'" + keyword + "' is not in the built-in keyword library")
                                    .note(keywords::closest_keywords_note(keyword)));
                // As in `read_table`, each file is checked with `check_intact` after the unlocked
                // read.
                for (const auto& f : d.files) check_intact(f);
                return table_to_pydict(std::move(*table));
            },
            nb::arg("keyword"), nb::arg("defaults") = false,
            nb::sig("def table(self, keyword: str, defaults: bool = False) -> dict[str, typing.Any]"),
            "Read every block of `keyword` in every file of the deck, in deck order, with its built-in layout "
            "as the solver reads it, as a dict of columns (the same as KeywordFile.parse_builtin: one row per "
            "record, or per table row with the record's header values repeated). Ids are as written (no "
            "transform offsets). A blank field reads as 0, 0.0 or '', or with defaults=True as the manual's "
            "default where it gives one (ELFORM 2, SHRF 1.0, ...); a card the block leaves out reads the "
            "same way. Raises KeyError when the library does not hold the keyword.")
        .def(
            "table_with",
            [](const PyDeck& self, const std::string& keyword, const LayoutArg& cards, std::optional<Bool> repeat) {
                SharedClaim c(self);
                // The layout is built from the caller's cards under the claim. Leaving out
                // `repeat` gives `Bool`'s default.
                Schema schema = schema_from_args(keyword, cards, repeat.value_or(Bool{}).v);
                return table_to_pydict(read_table(self, schema));
            },
            nb::arg("keyword"), nb::arg("cards"), nb::arg("repeat") = nb::none(),
            nb::sig("def table_with(self, keyword: str, cards: typing.Sequence[typing.Sequence[tuple[str, str, "
                    "int, int]]], repeat: bool = False) -> dict[str, typing.Any]"),
            "Read every block named `keyword` in every file of the deck against a caller layout, as "
            "KeywordFile.parse_schema does.")
        .def(
            "register_schema",
            [](PyDeck& self, const std::string& keyword, const LayoutArg& cards, std::optional<Bool> repeat) {
                // The layout is built before the exclusive claim, so a bad layout raises without
                // claiming the deck.
                Schema schema = schema_from_args(keyword, cards, repeat.value_or(Bool{}).v);
                ExclusiveClaim c(self);
                // Stored under the canonical base, replacing any layout already registered for it.
                self.deck->user_schemas[keywords::canonical_base(keyword)] = std::move(schema);
            },
            nb::arg("keyword"), nb::arg("cards"), nb::arg("repeat") = nb::none(),
            nb::sig("def register_schema(self, keyword: str, cards: typing.Sequence[typing.Sequence[tuple[str, "
                    "str, int, int]]], repeat: bool = False) -> None"),
            "Use a caller layout for the blocks of `keyword` (by canonical base) in Keyword.field, set_field and "
            "the reference scans, replacing any layout registered for the same base. Entity.field, table and "
            "indices already built are not affected.")
        .def(
            "definition_counts",
            [](const PyDeck& self) {
                SharedClaim c(self);
                nb::list out;
                // Kinds come out in the order `definition_counts` returns them. Each is named by
                // `entity_kind_name`.
                for (const auto& [kind, count] : model::definition_counts(*self.deck))
                    out.append(nb::make_tuple(nb::str(entity_kind_name(kind)), count));
                return out;
            },
            nb::sig("def definition_counts(self) -> list[tuple[str, int]]"),
            "(kind, number of defined ids) for every kind some block defines, most numerous first; kinds with "
            "equal counts in kind order.")
        .def(
            "parameters",
            [](const PyDeck& self) {
                SharedClaim c(self);
                const Deck& d = *self.deck;
                nb::list out;
                for (const ParameterDef& p : d.parameters().definitions())
                    if (p.effective) out.append(parameter_to_py(d, p));
                return out;
            },
            nb::sig("def parameters(self) -> list[Parameter]"),
            "Every parameter definition in force (*PARAMETER, *PARAMETER_EXPRESSION and their _LOCAL forms; "
            "redefinitions that *PARAMETER_DUPLICATION ignores left out), in reading order: dicts with "
            "name, type ('R', 'I' or 'C'), value (float, int, str, or None when it has none), text (the value "
            "or expression as written), expression, local, file, line, keyword and error (why there is no "
            "value, or None).")
        .def(
            "parameter",
            [](const PyDeck& self, const std::string& name) -> nb::object {
                SharedClaim c(self);
                const Deck& d = *self.deck;
                // `final_definition` picks the definition in force at the end of the deck under
                // `name`.
                const ParameterDef* p = d.parameters().final_definition(name);
                if (!p) return nb::none();
                return parameter_to_py(d, *p);
            },
            nb::arg("name"), nb::sig("def parameter(self, name: str) -> Parameter | None"),
            "The parameter in force at the end of the deck under `name` (compared without regard to case): "
            "the last global definition the duplication setting keeps, else the first _LOCAL one; None when "
            "the deck does not define it.")
        .def(
            "set_parameter",
            [](PyDeck& self, const std::string& name, nb::handle value) -> nb::object {
                // The value is converted before the exclusive claim, as in `set_named_field`.
                std::string text = coerce_value(value);
                ExclusiveClaim c(self);
                Deck& d = *self.deck;
                const ParameterDef* p = d.parameters().final_definition(name);
                if (!p) raise(Error::key("parameter '" + name + "' is not defined in the deck"));
                ParsedFile& f = d.files[p->file];
                // An expression card has its text replaced from `text_from` to the end of the data
                // line. A plain card has only its value field rewritten, cut at the card's widths.
                SetFieldOutcome r = p->expression
                                        ? set_data_line_tail(f, p->block, p->data_line, p->text_from, text)
                                        : set_data_line_field(f, p->block, p->data_line, p->column, p->widths, text);
                // A failed edit returns before anything is recorded, so the model keeps its old
                // parameter values.
                if (r == SetFieldOutcome::NotApplied) return nb::none();
                // The new text is recorded under the definition's file, block, line and column. It
                // is recorded only after the card edit succeeded.
                d.parameter_values[{p->file, p->block, p->data_line, p->column}] = text;
                // The model is reset so that later fields, tables, ids, references and validation
                // are recomputed with the new value.
                d.reset_model();
                return outcome_to_py(r);
            },
            nb::arg("name"), nb::arg("value"),
            nb::sig("def set_parameter(self, name: str, value: str | int | float) -> str | None"),
            "Set the parameter in force under `name` (see parameter) by editing the card that defines it, in "
            "place: the value field of a *PARAMETER card, the expression of a *PARAMETER_EXPRESSION card; "
            "every other byte is kept. Reads made afterwards (fields, tables, ids, references, validation) "
            "see the new value. Returns 'in_place', 'reflowed' (the card rewritten comma-separated) or None; "
            "raises KeyError when the deck does not define the name.")
        .def("__getstate__", &deck_to_state, nb::sig("def __getstate__(self) -> tuple[typing.Any, ...]"),
             "What opens the deck: its root path and the layouts registered on it (never its bytes). Raises "
             "TypeError when a file has pending edits.")
        .def(
            "__setstate__",
            [](PyDeck& self, nb::handle state) {
                // As in `__init__`, the state is parsed and the files are read before the object
                // is constructed in place, so bad state raises while `self` is still
                // unconstructed.
                std::unique_ptr<Deck> d = deck_from_state(state);
                new (&self) PyDeck();
                self.deck = std::move(d);
            },
            nb::sig("def __setstate__(self, state: tuple[typing.Any, ...]) -> None"),
            "Open the deck again from its state: the files are read here, as they are now.")
        .def("__repr__", [](const PyDeck& self) {
            SharedClaim c(self);
            // The count includes every file instance, the root included.
            return "Deck(" + std::to_string(self.deck->files.size()) + " files)";
        });
}

void bind_entity(nb::module_& m) {
    nb::class_<PyEntity>(m, "Entity",
                         "A labelled definition of the deck (a part, material, section, curve, ...): the block "
                         "that defines it and the id it was looked up with.",
                         nb::is_final())
        .def_prop_ro(
            "kind", [](const PyEntity& e) { return entity_kind_name(e.kind); },
            "The entity kind: 'Part', 'Material', 'Section', 'Curve', or the kind a reference led to.")
        .def_prop_ro("id", [](const PyEntity& e) { return e.id; }, "The id the entity was looked up with.")
        .def_prop_ro(
            "keyword",
            [](const PyEntity& e) {
                // Each property takes its own shared claim, because a handle can outlive any claim
                // held by the code that made it.
                SharedClaim c(deck_of(e.deck));
                return block_name(*deck_of(e.deck).deck, e.file, e.block);
            },
            "The full keyword name of the defining block (e.g. SECTION_SHELL_TITLE).")
        .def_prop_ro(
            "line",
            [](const PyEntity& e) {
                SharedClaim c(deck_of(e.deck));
                // `site_line` gives the line of this record, not of the block: a later record
                // counts down from the keyword line.
                return model::site_line(*deck_of(e.deck).deck, e.site);
            },
            "The 1-based line of the entity in its file: the block's keyword line for the block's first record; "
            "for a later record of the same block (a second part of one *PART block), the keyword line plus the "
            "index of the record's first data line.")
        .def_prop_ro(
            "file",
            [](const PyEntity& e) {
                SharedClaim c(deck_of(e.deck));
                return path_text(deck_of(e.deck).deck->files[e.file]);
            },
            "The path of the file that holds the defining block.")
        .def(
            "field",
            [](const PyEntity& e, const std::string& name, bool defaults, bool resolve) {
                SharedClaim c(deck_of(e.deck));
                // Reads this entity's own record (`site.record`), not the block's first record as
                // Keyword.field does.
                return value_to_py(model::entity_field(*deck_of(e.deck).deck, e.file, e.block, e.site.record, name,
                                                       defaults, resolve));
            },
            nb::arg("name"), nb::arg("defaults") = false, nb::arg("resolve") = true,
            nb::sig("def field(self, name: str, defaults: bool = False, resolve: bool = True) -> int | float | str "
                    "| None"),
            "The named field of the entity's own record through its built-in layout (names compared without "
            "regard to case): int, float or str, or None when the field, its line or a readable value is "
            "missing. With defaults=True a blank field, or one whose card the block leaves out, reads as the "
            "manual's default for it (None where the manual gives none). A field written &name or -&name "
            "reads as the value of the parameter visible there; resolve=False reads it as written.")
        .def(
            "set_field",
            [](const PyEntity& e, const std::string& name, nb::handle value) {
                // Passes the entity's record, so a later record of a multi-record block is edited,
                // not the first one.
                return set_named_field(e.deck, e.file, e.block, name, value, e.site.record);
            },
            nb::arg("name"), nb::arg("value").none(),
            nb::sig("def set_field(self, name: str, value: str | int | float) -> str | None"),
            "Write the named field: 'in_place' when the text fits its columns, 'reflowed' when the card was "
            "rewritten comma-separated, None when the layout or block lacks the field. Other bytes are kept; "
            "reads and indices keep showing the file as parsed.")
        .def(
            "reference",
            [](const PyEntity& e, const std::string& name) { return follow_reference(e, name); }, nb::arg("name"),
            nb::sig("def reference(self, name: str) -> Entity | None"),
            "The entity the named reference field points at (offsets of the entity's file applied), or None.")
        .def(
            "material", [](const PyEntity& e) { return follow_first_ref(e, EntityKind::Material); },
            nb::sig("def material(self) -> Entity | None"),
            "The material named by the block's first material field, or None.")
        .def(
            "section", [](const PyEntity& e) { return follow_first_ref(e, EntityKind::Section); },
            nb::sig("def section(self) -> Entity | None"),
            "The section named by the block's first section field, or None.")
        .def(
            "eos", [](const PyEntity& e) { return follow_first_ref(e, EntityKind::Eos); },
            nb::sig("def eos(self) -> Entity | None"),
            "The equation of state named by the block's first EOS field, or None.")
        .def(
            "hourglass", [](const PyEntity& e) { return follow_first_ref(e, EntityKind::Hourglass); },
            nb::sig("def hourglass(self) -> Entity | None"),
            "The hourglass control named by the block's first hourglass field, or None.")
        .def_prop_ro(
            "offsets",
            [](const PyEntity& e) -> nb::object {
                SharedClaim c(deck_of(e.deck));
                // Uses the file's transform. A file without one gives None, and a transform whose
                // offsets are all 0 also gives None through `offsets_to_py`.
                const auto& t = deck_of(e.deck).deck->file_transforms()[e.file];
                if (!t) return nb::none();
                return offsets_to_py(*t);
            },
            nb::sig("def offsets(self) -> dict[str, int] | None"),
            "The *INCLUDE_TRANSFORM id offsets of the entity's file (idnoff, ideoff, idpoff, idmoff, idsoff, "
            "idfoff, iddoff, idroff), or None when all are 0.")
        .def(
            "__getstate__",
            [](const PyEntity& e) { return nb::make_tuple(e.deck, static_cast<int>(e.kind), e.id); },
            nb::sig("def __getstate__(self) -> tuple[typing.Any, ...]"),
            "The entity with its deck: (deck, kind, id).")
        .def(
            "__setstate__",
            [](PyEntity& self, nb::handle state) {
                if (!nb::isinstance<nb::tuple>(state) || nb::len(state) != 3) bad_deck_state("Entity");
                nb::tuple t = nb::borrow<nb::tuple>(state);
                const PyDeck& pd = handle_deck(t[0], "Entity");
                // The kind is stored as an int and checked to lie below `kEntityKindCount` before
                // it is cast back.
                auto kind = static_cast<EntityKind>(state_index(t[1], kEntityKindCount, "Entity"));
                if (!nb::isinstance<nb::int_>(t[2])) bad_deck_state("Entity");
                const std::int64_t id = nb::cast<std::int64_t>(t[2]);
                SharedClaim c(pd);
                // Uses the same |id| fallback as `lookup`, and the entity keeps the pickled id.
                auto site = model::site_index(*pd.deck).find_or_abs(kind, id);
                if (!site)
                    raise(Error::value(std::string(entity_kind_name(kind)) + " " + std::to_string(id) +
                                       " is no longer defined in the deck: its files changed since it was pickled"));
                // The handle is built in place in nanobind's storage and keeps a new reference to
                // the deck.
                new (&self) PyEntity{nb::borrow(t[0]), id, site->file, site->block, kind, *site};
            },
            nb::sig("def __setstate__(self, state: tuple[typing.Any, ...]) -> None"),
            "The entity found again in its deck by kind and id.")
        .def("__repr__", [](const PyEntity& e) {
            SharedClaim c(deck_of(e.deck));
            return std::string("Entity(") + entity_kind_name(e.kind) + " " + std::to_string(e.id) + " [" +
                   block_name(*deck_of(e.deck).deck, e.file, e.block) + "])";
        });
}

void bind_keyword(nb::module_& m) {
    nb::class_<PyKeyword>(m, "Keyword", "One keyword block of a deck.", nb::is_final())
        .def_prop_ro(
            "name",
            [](const PyKeyword& k) {
                SharedClaim c(deck_of(k.deck));
                return block_name(*deck_of(k.deck).deck, k.file, k.block);
            },
            "The full keyword name of the block.")
        .def_prop_ro(
            "file",
            [](const PyKeyword& k) {
                SharedClaim c(deck_of(k.deck));
                return path_text(deck_of(k.deck).deck->files[k.file]);
            },
            "The path of the file that holds the block.")
        .def_prop_ro(
            "line",
            [](const PyKeyword& k) {
                SharedClaim c(deck_of(k.deck));
                // The keyword line of the block. Unlike Entity.line, no record offset is added.
                return deck_of(k.deck).deck->block_line(k.file, k.block);
            },
            "The 1-based line of the block's keyword line in its file.")
        .def(
            "field",
            [](const PyKeyword& k, const std::string& name, bool defaults, bool resolve) -> nb::object {
                SharedClaim c(deck_of(k.deck));
                // Always reads the block's first record. A layout registered with
                // `register_schema` is tried before the built-in one.
                return value_to_py(
                    model::keyword_field_value(*deck_of(k.deck).deck, k.file, k.block, name, defaults, resolve));
            },
            nb::arg("name"), nb::arg("defaults") = false, nb::arg("resolve") = true,
            nb::sig("def field(self, name: str, defaults: bool = False, resolve: bool = True) -> int | float | str "
                    "| None"),
            "The named field of the block's first record through the layout registered for the keyword, else "
            "its built-in layout: int, float or str (a blank or unreadable value gives the trimmed text, '' "
            "when blank); None when the layout or the block lacks the field. With defaults=True a blank field "
            "of the built-in layout, or one whose card the block leaves out, reads as the manual's default "
            "where it gives one. A field written &name or -&name reads as the value of the parameter visible "
            "there; resolve=False gives the text as written ('&name').")
        .def(
            "set_field",
            [](const PyKeyword& k, const std::string& name, nb::handle value) {
                // No record argument is passed, so the write goes to record 0, the block's first
                // record.
                return set_named_field(k.deck, k.file, k.block, name, value);
            },
            nb::arg("name"), nb::arg("value").none(),
            nb::sig("def set_field(self, name: str, value: str | int | float) -> str | None"),
            "Write the named field: 'in_place', 'reflowed' or None (see Entity.set_field).")
        .def(
            "__getstate__", [](const PyKeyword& k) { return nb::make_tuple(k.deck, k.file, k.block); },
            nb::sig("def __getstate__(self) -> tuple[typing.Any, ...]"),
            "The keyword with its deck: (deck, file index, block index).")
        .def(
            "__setstate__",
            [](PyKeyword& self, nb::handle state) {
                if (!nb::isinstance<nb::tuple>(state) || nb::len(state) != 3) bad_deck_state("Keyword");
                nb::tuple t = nb::borrow<nb::tuple>(state);
                const PyDeck& pd = handle_deck(t[0], "Keyword");
                SharedClaim c(pd);
                // The file index is checked first, because the block bound is that file's block
                // count.
                std::size_t file = state_index(t[1], pd.deck->files.size(), "Keyword");
                // Only the range is checked, so after an edit on disk an in-range index names
                // whatever block now has that position.
                std::size_t block = state_index(t[2], pd.deck->files[file].blocks.size(), "Keyword");
                new (&self) PyKeyword{nb::borrow(t[0]), file, block};
            },
            nb::sig("def __setstate__(self, state: tuple[typing.Any, ...]) -> None"),
            "The keyword found again in its deck.")
        .def("__repr__", [](const PyKeyword& k) {
            SharedClaim c(deck_of(k.deck));
            const Deck& d = *deck_of(k.deck).deck;
            return "Keyword(" + block_name(d, k.file, k.block) + " [" + path_text(d.files[k.file]) + "])";
        });
}

void bind_file(nb::module_& m) {
    nb::class_<PyFile>(m, "File", "One file instance of a deck.", nb::is_final())
        .def_prop_ro(
            "path",
            [](const PyFile& f) {
                SharedClaim c(deck_of(f.deck));
                return path_text(deck_of(f.deck).deck->files[f.file]);
            },
            "The file's path (the resolved include path, or the resolved root path).")
        .def_prop_ro("index", [](const PyFile& f) { return f.file; }, "The file's index in the deck (0 is the root).")
        .def_prop_ro(
            "offsets",
            [](const PyFile& f) {
                SharedClaim c(deck_of(f.deck));
                // Uses the deck's summed offsets for this file instance. Entity.offsets reads the
                // file's transform instead.
                return offsets_to_py(deck_of(f.deck).deck->offsets[f.file]);
            },
            nb::sig("def offsets(self) -> dict[str, int] | None"),
            "The *INCLUDE_TRANSFORM id offsets this file instance is read with, summed along its include chain "
            "(idnoff, ideoff, idpoff, idmoff, idsoff, idfoff, iddoff, idroff), or None when all are 0.")
        .def(
            "children",
            [](const PyFile& f) {
                SharedClaim c(deck_of(f.deck));
                nb::list out;
                const Deck& d = *deck_of(f.deck).deck;
                // A file without an entry in `children` has no includes, and gives an empty list.
                if (f.file < d.children.size())
                    for (std::size_t child : d.children[f.file]) out.append(nb::cast(PyFile{f.deck, child}));
                return out;
            },
            nb::sig("def children(self) -> list[File]"),
            "The file instances this file includes, in discovery order (includes of missing files and include "
            "cycles left out).")
        .def_prop_ro(
            "dirty",
            [](const PyFile& f) {
                SharedClaim c(deck_of(f.deck));
                return deck_of(f.deck).deck->files[f.file].dirty();
            },
            "Whether the file has a pending edit.")
        .def(
            "keywords",
            [](const PyFile& f, std::optional<std::string> name) {
                SharedClaim c(deck_of(f.deck));
                return keyword_handles(f.deck, f.file, name);
            },
            nb::arg("name") = nb::none(), nb::sig("def keywords(self, name: str | None = None) -> list[Keyword]"),
            "The file's blocks in order; with `name`, only those with the same canonical base.")
        .def(
            "set_field",
            [](const PyFile& f, const Index& block, const Index& row, const Index& col, nb::handle widths,
               nb::handle value) {
                // A str is iterable, so it is rejected explicitly; otherwise "10" would read as
                // one width per character.
                if (PyUnicode_Check(widths.ptr()))
                    raise(Error::type("argument 'widths' must be a sequence of int, not str"));
                std::vector<std::size_t> ws;
                try {
                    // Each width goes through `Index`. Both nanobind cast failures and Python
                    // errors during iteration become the same TypeError.
                    for (nb::handle w : nb::iter(widths)) ws.push_back(nb::cast<Index>(w).get("widths"));
                } catch (const nb::cast_error&) {
                    raise(Error::type("argument 'widths' must be a sequence of int"));
                } catch (const nb::python_error&) {
                    raise(Error::type("argument 'widths' must be a sequence of int"));
                }
                // All widths are checked against `kMaxFieldWidth` before anything is written.
                for (std::size_t w : ws)
                    if (w > kMaxFieldWidth)
                        raise(Error::value("argument 'widths': width " + std::to_string(w) + " is beyond " +
                                           std::to_string(kMaxFieldWidth) + " columns"));
                std::uint64_t b = block.get("block"), r = row.get("row"), k = col.get("col");
                // The value is converted before the exclusive claim, as in the other writes.
                std::string text = coerce_value(value);
                PyDeck& pd = deck_of(f.deck);
                ExclusiveClaim c(pd);
                // The edit addresses the block, row and column directly, with no layout lookup. An
                // index that does not exist gives NotApplied, which becomes None.
                return outcome_to_py(set_data_line_field(pd.deck->files[f.file], b, r, k, ws, text));
            },
            nb::arg("block"), nb::arg("row"), nb::arg("col"), nb::arg("widths"), nb::arg("value"),
            nb::sig("def set_field(self, block: int, row: int, col: int, widths: typing.Sequence[int], value: str "
                    "| int | float) -> str | None"),
            "Write field `col` of data line `row` of block `block`, cutting fixed-format lines at `widths`: "
            "'in_place', 'reflowed', or None when the block, row or field does not exist.")
        .def(
            "to_bytes",
            [](const PyFile& f) {
                SharedClaim c(deck_of(f.deck));
                const ParsedFile& pf = deck_of(f.deck).deck->files[f.file];
                // Pending edits are applied in the serialized text, and `check_intact` then checks
                // the file.
                std::string out = to_bytes(pf);
                check_intact(pf);
                return nb::bytes(out.data(), out.size());
            },
            "The file's bytes with pending edits applied.")
        .def(
            "write",
            [](const PyFile& f, const FsPath& path) {
                SharedClaim c(deck_of(f.deck));
                const ParsedFile& pf = deck_of(f.deck).deck->files[f.file];
                // The same bytes as `to_bytes`. A shared claim is enough because writing only
                // reads the deck.
                std::string out = to_bytes(pf);
                check_intact(pf);
                // `unwrap` raises when `write_file` reports a failure.
                unwrap(write_file(path, out));
            },
            nb::arg("path"),
            "Write to_bytes() to `path`, replacing it atomically. Raises OSError when the system refuses.")
        .def(
            "__getstate__", [](const PyFile& f) { return nb::make_tuple(f.deck, f.file); },
            nb::sig("def __getstate__(self) -> tuple[typing.Any, ...]"),
            "The file with its deck: (deck, file index).")
        .def(
            "__setstate__",
            [](PyFile& self, nb::handle state) {
                if (!nb::isinstance<nb::tuple>(state) || nb::len(state) != 2) bad_deck_state("File");
                nb::tuple t = nb::borrow<nb::tuple>(state);
                const PyDeck& pd = handle_deck(t[0], "File");
                SharedClaim c(pd);
                // The file index is checked against the current file count before the handle is
                // built in place.
                new (&self) PyFile{nb::borrow(t[0]), state_index(t[1], pd.deck->files.size(), "File")};
            },
            nb::sig("def __setstate__(self, state: tuple[typing.Any, ...]) -> None"),
            "The file found again in its deck.")
        .def("__repr__", [](const PyFile& f) {
            SharedClaim c(deck_of(f.deck));
            const ParsedFile& pf = deck_of(f.deck).deck->files[f.file];
            // Files with pending edits are marked ", edited".
            return "File('" + path_text(pf) + "'" + (pf.dirty() ? ", edited" : "") + ")";
        });
}

void bind_parse_deck(nb::module_& m) {
    m.def(
        "parse_deck", [](const FsPath& path) { return deck_to_py(parse_deck_unlocked(path)); },
        nb::arg("path"), nb::sig("def parse_deck(path: str | os.PathLike[str]) -> Deck"),
        "Parse a deck from its root keyword file: the same as Deck(path).");
}

}  // namespace tarvex::py
