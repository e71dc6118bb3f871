// Python face of single keyword files: KeywordFile, parse_keyword_file and
// write_keyword.
#include <nanobind/stl/tuple.h>

#include <string>
#include <type_traits>

#include "deck/parameters.hpp"
#include "file/path.hpp"
#include "file/write.hpp"
#include "keywords/library.hpp"
#include "keywords/library_columns.hpp"
#include "parser/parsed_file.hpp"
#include "parser/writer.hpp"
#include "python/bindings.hpp"
#include "python/frame.hpp"
#include "python/keyword_common.hpp"
#include "schema/schema.hpp"
#include "util/text.hpp"

namespace tarvex::py {

// Consumes the table: numeric column storage is moved into NumPy arrays, so the table must not be
// used afterwards.
nb::dict table_to_pydict(Table&& table) {
    nb::dict d;
    for (auto& [name, col] : table) {
        std::size_t rows = col.rows();
        nb::object value;
        if (col.kind == FieldType::Str) {
            nb::list out;
            // With count 1 a string column is a flat list; otherwise strs is row-major and row r,
            // field k sits at r*count+k. With count 3, row 2, field 1 that is strs[7].
            if (col.count == 1) {
                for (auto& s : col.strs) out.append(nb::str(s.data(), s.size()));
            } else {
                for (std::size_t r = 0; r < rows; ++r) {
                    nb::list row;
                    for (std::size_t k = 0; k < col.count; ++k) {
                        const std::string& s = col.strs[r * col.count + k];
                        row.append(nb::str(s.data(), s.size()));
                    }
                    out.append(row);
                }
            }
            value = out;
        } else if (col.kind == FieldType::Int) {
            // A count above 1 turns the flat vector into a 2-D (rows, count) array; a count of 1
            // gives a 1-D array of length rows.
            value = col.count == 1 ? nb::cast(to_numpy_1d(std::move(col.ints)))
                                   : nb::cast(to_numpy(std::move(col.ints), {rows, col.count}));
        } else {
            value = col.count == 1 ? nb::cast(to_numpy_1d(std::move(col.floats)))
                                   : nb::cast(to_numpy(std::move(col.floats), {rows, col.count}));
        }
        // The key is made from data and size, so the name's length is taken from the string, not
        // from a terminator.
        d[nb::str(name.data(), name.size())] = value;
    }
    return d;
}

// Converts the Python layout into the tuples build_schema takes, one inner vector per card. A
// layout build_schema rejects is raised through unwrap.
Schema schema_from_args(const std::string& keyword, const LayoutArg& cards, bool repeat) {
    std::vector<std::vector<LayoutTuple>> tuples;
    for (const auto& card : cards) {
        std::vector<LayoutTuple> c;
        for (const auto& [name, type, width, count] : card)
            c.emplace_back(name, type, width.get("width"), count.get("count"));
        tuples.push_back(std::move(c));
    }
    return unwrap(build_schema(keyword, tuples, repeat));
}

// A source that was truncated on disk while mapped may have given wrong bytes, so callers run this
// after reading and before returning. The OS error carries errno 0, the file's path as filename,
// and a message replaced by one naming the path.
void check_intact(const ParsedFile& f) {
    if (f.source && f.source->truncated_while_mapped()) {
        Error e = Error::os(0).with_file(f.path);
        e.message = "file was truncated on disk while in use: " + f.path;
        raise(e);
    }
}

namespace {

// Readers below hold a SharedClaim and set_keyword an ExclusiveClaim, so an edit never runs during
// a read of the same object.
struct KeywordFile : Claimable {
    ParsedFile file;
};

std::size_t checked_block(const KeywordFile& kf, const Index& index) {
    std::uint64_t i = index.get("index");
    // Valid indices are 0 to blocks.size()-1: with 5 blocks an index of 5 raises IndexError.
    if (i >= kf.file.blocks.size()) raise(Error::index("block index " + std::to_string(i) + " out of range"));
    return static_cast<std::size_t>(i);
}


// A write_keyword column: 1-D int64, float64 or int32 array (any strides,
// copied), or a sequence of str.
bool array_column(nb::handle obj, WCol& out) {
    // Only 1-D buffers are accepted; false here lets the caller try the object as a sequence of
    // str instead.
    ArrayView array;
    if (!array.get(obj) || array.ndim() != 1) return false;
    // Every element is copied out with memcpy through the view's each, so strided or unaligned
    // data is read correctly. Integer sources are widened into an int64 vector and double stays
    // double.
    auto gather = [&](auto tag) {
        using S = decltype(tag);
        std::vector<std::conditional_t<std::is_same_v<S, double>, double, std::int64_t>> dst;
        dst.reserve(array.size());
        array.each([&](const char* p) {
            S v;
            std::memcpy(&v, p, sizeof(S));
            dst.push_back(v);
        });
        out = std::move(dst);
        return true;
    };
    char c = array.format();
    std::size_t size = array.itemsize();
    // 'l' is accepted both with 8 bytes and with 4 because the width of C long differs between
    // platforms; an int32 array ('i', 4 bytes) is widened to int64 through the third branch.
    if ((c == 'l' || c == 'q') && size == 8) return gather(std::int64_t{});
    if (c == 'd' && size == 8) return gather(double{});
    if ((c == 'i' || c == 'l') && size == 4) return gather(std::int32_t{});
    return false;
}

bool text_column(nb::handle obj, WCol& out) {
    // str and bytes are sequences too, but they are rejected so that a single string is not split
    // into one-character cells.
    if (PyUnicode_Check(obj.ptr()) || PyBytes_Check(obj.ptr()) || !PySequence_Check(obj.ptr())) return false;
    Py_ssize_t n = PySequence_Size(obj.ptr());
    if (n < 0) {
        PyErr_Clear();
        return false;
    }
    std::vector<std::string> v;
    v.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        nb::object item = nb::steal(PySequence_GetItem(obj.ptr(), i));
        // Any failure clears the Python error and returns false, so the caller raises its own
        // TypeError instead of a leftover error.
        if (!item.is_valid()) {
            PyErr_Clear();
            return false;
        }
        if (!PyUnicode_Check(item.ptr())) return false;
        Py_ssize_t len;
        const char* s = PyUnicode_AsUTF8AndSize(item.ptr(), &len);
        if (!s) {
            PyErr_Clear();
            return false;
        }
        v.emplace_back(s, static_cast<std::size_t>(len));
    }
    out = std::move(v);
    return true;
}

std::size_t wcol_size(const WCol& c) {
    // The row count of whichever alternative the column holds.
    return std::visit([](const auto& v) { return v.size(); }, c);
}

}  // namespace

void bind_keyword_file(nb::module_& m) {
    nb::class_<KeywordFile>(m, "KeywordFile",
                            "One LS-DYNA keyword file split into blocks: byte-exact round trip, block access, "
                            "columnar reads and whole-block edits. Made by parse_keyword_file().",
                            nb::is_final())
        .def_prop_ro(
            "num_blocks",
            [](const KeywordFile& k) {
                SharedClaim c(k);
                return k.file.blocks.size();
            },
            "Number of keyword blocks.")
        .def_prop_ro(
            "dirty",
            [](const KeywordFile& k) {
                SharedClaim c(k);
                return k.file.dirty();
            },
            "Whether any block has a pending edit.")
        .def(
            "block_names",
            [](const KeywordFile& k) {
                SharedClaim c(k);
                std::vector<std::string> names;
                names.reserve(k.file.blocks.size());
                for (const Block& b : k.file.blocks) names.push_back(keyword_name(k.file, b));
                // Checked after the names are read, so names taken from a truncated mapping are
                // never returned.
                check_intact(k.file);
                return names;
            },
            "Keyword name of every block, in file order, as written (no '*', options not included).")
        .def(
            "keyword",
            [](const KeywordFile& k, const Index& index) {
                SharedClaim c(k);
                std::size_t i = checked_block(k, index);
                const Block& b = k.file.blocks[i];
                nb::dict d;
                d["name"] = keyword_name(k.file, b);
                d["options"] = keyword_options(k.file, b);
                // Cards come from the block's original body, which is why pending edits do not
                // show here.
                d["cards"] = card_iter(k.file.body(b), b.format);
                check_intact(k.file);
                return d;
            },
            nb::arg("index"),
            nb::sig("def keyword(self, index: int) -> dict[str, typing.Any]"),
            "The block at `index` as a dict: 'name' (str), 'options' (list[str]) and 'cards' "
            "(list[list[str]], the card lines cut into fields). Pending edits are not seen.")
        .def(
            "parse_schema",
            [](const KeywordFile& k, const std::string& keyword, const LayoutArg& cards, std::optional<Bool> repeat) {
                SharedClaim c(k);
                // When repeat is None, a default-constructed Bool is used.
                Schema schema = schema_from_args(keyword, cards, repeat.value_or(Bool{}).v);
                // The shared claim stays held for the whole parse, so the ParsedFile cannot be
                // edited while it is read.
                Table table = released([&] { return parse_schema_files({&k.file}, schema); });
                check_intact(k.file);
                return table_to_pydict(std::move(table));
            },
            nb::arg("keyword"), nb::arg("cards"), nb::arg("repeat") = nb::none(),
            nb::sig("def parse_schema(self, keyword: str, cards: typing.Sequence[typing.Sequence[tuple[str, str, int, "
                    "int]]], repeat: bool = False) -> dict[str, typing.Any]"),
            "Read every block named `keyword` (case-insensitive, whole name) against a layout: `cards` is a "
            "list of cards, each a list of (name, type, width, count) with type 'int', 'float' or 'str'. With "
            "`repeat` the cards repeat until the block's card lines run out. Returns a dict of columns: int64 / "
            "float64 arrays (2-D (rows, count) when count > 1) and lists of str.")
        .def(
            "parse_builtin",
            [](const KeywordFile& k, const std::string& keyword, bool defaults) {
                SharedClaim c(k);
                std::optional<Table> table = released([&] {
                    // The parameters this file defines stand in its fields.
                    ParameterSources src;
                    src.files.push_back(&k.file);
                    auto params = ParameterTable::build(src);
                    return keywords::read_library_columns({&k.file}, keyword, defaults, params.get());
                });
                // No table means the library has no layout for the name: KeyError, with a note
                // listing close keyword names.
                if (!table) raise(Error::key("'" + keyword + "' is not in the built-in keyword library")
                                    .note(keywords::closest_keywords_note(keyword)));
                check_intact(k.file);
                return table_to_pydict(std::move(*table));
            },
            nb::arg("keyword"), nb::arg("defaults") = false,
            nb::sig("def parse_builtin(self, keyword: str, defaults: bool = False) -> dict[str, typing.Any]"),
            "Read every block of `keyword` with its layout from the built-in keyword library, as the solver "
            "reads it (the name is looked up without regard to case; blocks are matched against the library's "
            "name). A name ending in _TITLE or _ID that the library lacks is read with its base entry plus the "
            "title line (a first column TITLE) or the ID card. Blank lines before a block's last card line are "
            "cards with default values; cards whose condition is false are skipped; missing trailing cards read "
            "as defaults; a block holding several records gives one row per record. A layout with a table "
            "(curve points, set members) gives one row per table row, the record's other values repeated on "
            "each row. A blank field, or one of a card the block leaves out, reads as 0, 0.0 or '', or with "
            "defaults=True as the manual's default where it gives one (SECTION_SHELL ELFORM 2, SHRF 1.0, NIP 2, "
            "...). An integer field written with a zero fraction ('3.') reads as that integer. A keyword written "
            "without its option reads as the form the manual gives (SET_PART as SET_PART_LIST). Returns the same "
            "dict of columns as parse_schema. Raises KeyError when the library has no layout for the keyword.")
        .def(
            "set_keyword",
            [](KeywordFile& k, const Index& index, const std::string& name,
               const std::vector<std::vector<std::string>>& cards, std::optional<std::vector<std::string>> options) {
                ExclusiveClaim c(k);
                std::size_t i = checked_block(k, index);
                // None for options means no options after the name.
                set_keyword(k.file, i, name, cards, options.value_or(std::vector<std::string>{}));
            },
            nb::arg("index"), nb::arg("name"), nb::arg("cards"), nb::arg("options") = nb::none(),
            "Replace block `index` by the keyword line '*name options...' and the given cards, written "
            "comma-separated. Comment lines in front of the block are kept; every other block keeps its bytes.")
        .def(
            "to_bytes",
            [](const KeywordFile& k) {
                SharedClaim c(k);
                // The bytes are built first and checked for truncation before any copy is handed
                // to Python.
                std::string out = to_bytes(k.file);
                check_intact(k.file);
                return nb::bytes(out.data(), out.size());
            },
            "The file's bytes with pending edits applied.")
        .def(
            "write",
            [](const KeywordFile& k, const FsPath& path) {
                SharedClaim c(k);
                // The whole output is built in memory before write_file runs, so replacing the
                // very file this object was read from still writes complete data.
                std::string out = to_bytes(k.file);
                check_intact(k.file);
                unwrap(write_file(path, out));
            },
            nb::arg("path"),
            "Write to_bytes() to `path`, creating or replacing the file (also the file this object was read "
            "from). Edits stay pending.")
        .def_prop_ro(
            "path",
            [](const KeywordFile& k) {
                SharedClaim c(k);
                return text::utf8_lossy(k.file.path);
            },
            "The path the file was read from (invalid UTF-8 replaced by U+FFFD).")
        .def(
            "__getstate__",
            [](const KeywordFile& k) {
                SharedClaim c(k);
                // The state holds only a path, so pending edits would be lost on unpickling; hence
                // the TypeError. The path is made absolute so unpickling from another working
                // directory opens the same file.
                if (k.file.dirty())
                    raise(Error::type("cannot pickle a KeywordFile with pending edits (" +
                                      text::utf8_lossy(k.file.path) +
                                      "): write it first; an unpickled file is read from disk"));
                return path_state(path::absolute(k.file.path));
            },
            nb::sig("def __getstate__(self) -> tuple[typing.Any, ...]"),
            "What opens the file: its path (never its bytes). Raises TypeError when it has pending edits.")
        .def(
            "__setstate__",
            [](KeywordFile& self, nb::handle state) {
                std::string path = path_from_state(state, "KeywordFile");
                // Parsing comes before the placement new: if it raises, self is never constructed
                // and no half-built KeywordFile exists.
                ParsedFile f = unwrap(released([&] { return parse_file_blocks(path); }));
                new (&self) KeywordFile();
                self.file = std::move(f);
            },
            nb::sig("def __setstate__(self, state: tuple[typing.Any, ...]) -> None"),
            "Read the file again from its path, as it is now.")
        .def("__repr__", [](const KeywordFile& k) {
            SharedClaim c(k);
            return "KeywordFile('" + text::utf8_lossy(k.file.path) + "', " + std::to_string(k.file.blocks.size()) +
                   " blocks" + (k.file.dirty() ? ", edited" : "") + ")";
        });
}

void bind_parse_keyword_file(nb::module_& m) {
    m.def(
        "parse_keyword_file",
        [](const FsPath& path) {
            // Held in a unique_ptr so a failing parse frees the object; release then hands it to
            // Python under take_ownership.
            auto kf = std::make_unique<KeywordFile>();
            kf->file = unwrap(released([&] { return parse_file_blocks(path); }));
            return kf.release();
        },
        nb::arg("path"), nb::rv_policy::take_ownership,
        "Read and split an LS-DYNA keyword file into blocks. Raises OSError when the file cannot be opened "
        "or mapped.");
}

void bind_write_keyword(nb::module_& m) {
    m.def(
        "write_keyword",
        [](const FsPath& path, const std::string& name, nb::dict columns) {
            std::vector<WCol> cols;
            // Keys are ignored; dict order sets the column order. Each value is tried as a buffer
            // first, then as a str sequence.
            for (auto [key, value] : columns) {
                WCol c;
                if (!array_column(value, c) && !text_column(value, c))
                    raise(Error::type("each column must be an int64/float64 numpy array or a list[str]"));
                cols.push_back(std::move(c));
            }
            // At least one column is needed; the first column's length sets the row count. Lengths
            // 3 and 2 raise ValueError before anything is written.
            if (cols.empty()) raise(Error::value("no columns given"));
            std::size_t rows = wcol_size(cols[0]);
            for (const auto& c : cols)
                if (wcol_size(c) != rows) raise(Error::value("all columns must have the same length"));
            // The deck is fully built before the write, so a length or type error never leaves a
            // partial file.
            std::string out = released([&] { return emit_free_deck(name, cols, rows); });
            unwrap(write_file(path, out));
        },
        nb::arg("path"), nb::arg("name"), nb::arg("columns"),
        nb::sig("def write_keyword(path: str | os.PathLike[str], name: str, columns: dict[typing.Any, typing.Any]) "
                "-> None"),
        "Write a single-keyword deck: '*KEYWORD', '*name', one comma-separated card line per row, '*END'. "
        "`columns` maps any keys to equally long columns, in dict order: 1-D int64 / float64 / int32 NumPy "
        "arrays or sequences of str.");
}

}  // namespace tarvex::py
