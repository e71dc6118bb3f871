// Python face of the d3plot layer: D3plot / open_d3plot, the writers, the
// editor and the enumerations StateBlock, InterfaceField and FsiforField.
#include <nanobind/stl/pair.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/variant.h>
#include <nanobind/stl/vector.h>

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <functional>
#include <tuple>

#include "file/write.hpp"
#include "python/bindings.hpp"
#include "python/frame.hpp"
#include "results/d3plot.hpp"
#include "results/d3plot_arrays.hpp"
#include "util/closest.hpp"
#include "util/text.hpp"

namespace tarvex::py {

namespace d3 = tarvex::d3plot;

namespace {

// Empty tags that make each Python enumeration its own EnumValue type. This is what lets
// d3plot_segment_field tell an InterfaceField from an FsiforField with nb::isinstance, although
// both carry only an integer value.
struct StateBlockTag {};
struct InterfaceFieldTag {};
struct FsiforFieldTag {};
using StateBlockV = EnumValue<StateBlockTag>;
using InterfaceFieldV = EnumValue<InterfaceFieldTag>;
using FsiforFieldV = EnumValue<FsiforFieldTag>;

// Rejects values outside [0, kNumStateBlocks) with ValueError before the cast. A Python integer
// that no enumerator has therefore never reaches the reader as a d3::StateBlock.
d3::StateBlock to_block(const StateBlockV& b) {
    if (b.value < 0 || b.value >= d3::kNumStateBlocks) raise(Error::value("invalid StateBlock value"));
    return static_cast<d3::StateBlock>(b.value);
}

// ---- Array arguments ----------------------------------------------------------

// A float32 or float64 NumPy array of any shape, in logical order, as singles.
// `last_dim` receives the length of the last dimension (1 for 0-d arrays).
std::vector<float> float_values(nb::handle obj, std::size_t* last_dim = nullptr) {
    // The buffer is read through ArrayView. An object that exposes no buffer fails here with the
    // same TypeError as a wrong dtype.
    ArrayView b;
    const Error bad = Error::type("expected a float32 or float64 numpy array");
    if (!b.get(obj)) raise(bad);
    char f = b.format();
    std::size_t isz = b.itemsize();
    // Only float32 ('f', 4 bytes) and float64 ('d', 8 bytes) pass. Integer arrays, float16 and
    // other widths raise TypeError rather than being converted.
    if (!((f == 'f' && isz == 4) || (f == 'd' && isz == 8))) raise(bad);
    // Sized to the total element count of the array, whatever its shape. Every shape is flattened,
    // so a (2, 3) array and a (6,) array give the same six floats.
    std::vector<float> out(b.size());
    float* o = out.data();
    // each visits the elements in logical order whatever the strides are, so transposed or sliced
    // arrays come out in C order. memcpy avoids reading through misaligned pointers.
    if (f == 'f')
        b.each([&](const char* p) { std::memcpy(o++, p, 4); });
    else
        b.each([&](const char* p) {
            // float64 input is rounded to single precision here. Values kept by a writer are
            // therefore float32 even when the caller passed float64.
            double v;
            std::memcpy(&v, p, 8);
            *o++ = static_cast<float>(v);
        });
    // For example, an array of shape (10, 200, 6) gives 6 and a 0-d array gives 1. Callers such as
    // set_solid_results use this as the values per entity.
    if (last_dim) *last_dim = b.view().ndim == 0 ? 1 : static_cast<std::size_t>(b.view().shape[b.view().ndim - 1]);
    return out;
}

// None becomes nullopt, not an empty vector. The writer can then tell an omitted velocity or
// acceleration from an empty one.
std::optional<std::vector<float>> opt_float_values(nb::handle obj) {
    if (obj.is_none()) return std::nullopt;
    return float_values(obj);
}

// A two-dimensional int64 array (rows, k) as low 32 bits, row by row.
std::vector<std::int32_t> conn_rows(nb::handle obj, std::size_t k, const char* shape_msg) {
    // Same pattern as float_values, but for connectivity: any failure to get a buffer or a wrong
    // layout is reported as the int64 TypeError.
    ArrayView b;
    const Error bad = Error::type("argument 'conn' must be a 2-D numpy.ndarray of dtype int64");
    if (!b.get(obj)) raise(bad);
    char f = b.format();
    // Both 'l' and 'q' are accepted with itemsize 8, because NumPy's int64 reports one or the
    // other depending on the platform's C long. Only 2-D arrays are taken.
    if (b.view().ndim != 2 || b.view().itemsize != 8 || !(f == 'l' || f == 'q')) raise(bad);
    // A wrong column count is a ValueError carrying the caller's message. For example, add_solids
    // passes k = 8 and "solid conn must have shape (M, 8)".
    if (static_cast<std::size_t>(b.view().shape[1]) != k) raise(Error::value(shape_msg));
    std::vector<std::int32_t> out(b.size());
    std::int32_t* o = out.data();
    // Elements arrive row by row in logical order. The output is therefore M * k values with row i
    // at offset i * k, whatever the strides of the input.
    b.each([&](const char* p) {
        std::int64_t v;
        // The value goes through uint32 so that only the low 32 bits survive. For example, 2^32 +
        // 1 becomes 1, and -1 stays -1 (0xFFFFFFFF).
        std::memcpy(&v, p, 8);
        *o++ = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    });
    return out;
}

// Id lists go through the same low-32-bit truncation as conn_rows, so an id of 4294967297 is
// stored as 1.
std::vector<std::int32_t> low32(const std::vector<std::int64_t>& v) {
    std::vector<std::int32_t> out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) out[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(v[i]));
    return out;
}

// `states` of D3plot.block: None, an int, or a sequence of ints.
std::optional<std::vector<std::int64_t>> states_arg(nb::handle obj, std::size_t num_states) {
    // The result keeps negative and duplicate indices exactly as given. Interpreting them,
    // including counting from the end, is left to the plan functions that receive the vector.
    const Error bad = Error::type("states must be None, an int, or a sequence of ints");
    if (obj.is_none()) return std::nullopt;
    // Converts one item through as_int. A non-integer raises TypeError; an integer beyond long
    // long raises RuntimeError quoting the value and the state count.
    auto one = [&](PyObject* o) -> std::int64_t {
        nb::object i = as_int(o);
        if (!i.is_valid()) raise(bad);
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(i.ptr(), &overflow);
        if (overflow)
            raise(Error::runtime("state index " + nb::cast<std::string>(nb::str(i)) + " out of range (" +
                                 std::to_string(num_states) + " states)"));
        return v;
    };
    // A plain Python int becomes a one-element selection, for example 3 gives {3}.
    if (PyLong_Check(obj.ptr())) return std::vector<std::int64_t>{one(obj.ptr())};
    // str, bytes and bytearray pass PySequence_Check but are refused explicitly, so "12" is never
    // read as a sequence of characters.
    if (PyUnicode_Check(obj.ptr()) || PyBytes_Check(obj.ptr()) || PyByteArray_Check(obj.ptr())) raise(bad);
    nb::object seq;
    // PySequence_Fast gives a list or tuple to index. If it fails, the error is cleared and the
    // object is tried as an integer scalar below instead.
    if (PySequence_Check(obj.ptr())) {
        seq = nb::steal(PySequence_Fast(obj.ptr(), "states"));
        if (!seq.is_valid()) PyErr_Clear();
    }
    if (!seq.is_valid()) {
        // Integer scalars other than int (NumPy's, 0-d integer arrays).
        if (!PyIndex_Check(obj.ptr()) || PyFloat_Check(obj.ptr())) raise(bad);
        return std::vector<std::int64_t>{one(obj.ptr())};
    }
    // Items of the fast sequence are borrowed references, valid while seq is held. For example,
    // [0, -1, 0] yields {0, -1, 0} unchanged.
    Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.ptr());
    std::vector<std::int64_t> out;
    out.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PySequence_Fast_GET_ITEM(seq.ptr(), i);
        if (PyUnicode_Check(item) || PyFloat_Check(item)) raise(bad);
        out.push_back(one(item));
    }
    return out;
}

// ---- D3plot -----------------------------------------------------------------

using SegStates = std::optional<std::variant<std::int64_t, std::vector<std::int64_t>>>;

// A zero-copy view of `block` has its D3plot as NumPy base: the D3plot
// exports the viewed bytes through the buffer protocol, but only while
// `block` builds the array over them, and only to the thread doing so.
struct PendingExport {
    // The object allowed to export, and the byte range it exports. These are set only inside
    // strided_view and cleared when it returns.
    PyObject* owner = nullptr;
    const char* data = nullptr;
    std::size_t len = 0;
};
// Per thread, so a request for the same D3plot's buffer from another thread finds a different
// owner and is refused while one thread builds its view.
thread_local PendingExport g_export;

// Any buffer request outside strided_view fails, including memoryview(d3plot). Only the exact
// object recorded for this thread may export.
int d3plot_getbuffer(PyObject* self, Py_buffer* view, int flags) {
    if (g_export.owner != self) {
        // On failure the buffer protocol expects view->obj to be NULL and an exception to be set
        // before returning -1.
        view->obj = nullptr;
        PyErr_SetString(PyExc_BufferError, "a D3plot exports its data only through D3plot.block");
        return -1;
    }
    // readonly is 1. PyBuffer_FillInfo raises BufferError if the consumer asks for a writable
    // buffer, and otherwise stores a new reference to self in view->obj.
    return PyBuffer_FillInfo(view, self, const_cast<char*>(g_export.data), static_cast<Py_ssize_t>(g_export.len),
                             1, flags);
}

// The getbuffer slot, terminated by the {0, nullptr} sentinel. It is attached to the D3plot class
// through nb::type_slots in bind_d3plot.
PyType_Slot d3plot_slots[] = {{Py_bf_getbuffer, reinterpret_cast<void*>(&d3plot_getbuffer)}, {0, nullptr}};

// A read-only float32 array of `shape` and byte `strides` over mapped memory
// of `self` spanning `extent` bytes from `data`, whose base is `self`.
nb::object strided_view(nb::handle self, const float* data, std::size_t extent, nb::tuple shape, nb::tuple strides) {
    // The ndarray constructor (shape, dtype, buffer, offset, strides) is used so that NumPy takes
    // the buffer from self and keeps self as the array's base, holding the mapping open.
    nb::object ndarray = nb::module_::import_("numpy").attr("ndarray");
    // Must be set before the constructor runs, since that is when NumPy calls d3plot_getbuffer.
    // The Reset guard clears it on return or on an exception alike.
    g_export = {self.ptr(), reinterpret_cast<const char*>(data), extent};
    struct Reset {
        ~Reset() { g_export = {}; }
    } reset;
    return ndarray(shape, "float32", self, 0, strides);
}

// A read-only float32 array (n, count, values) with strides (step, values * 4,
// 4) bytes over mapped memory of `self`, whose base is `self`.
nb::object view_array(nb::handle self, const float* data, std::uint64_t step, std::size_t n, std::uint64_t count,
                      std::uint64_t values) {
    // The bytes from the first state's start to the end of the last state's data. For example, n =
    // 3, step = 1000, count = 10 and values = 6 give 2 * 1000 + 240 = 2240.
    const std::size_t extent = (n - 1) * step + count * values * 4;
    // Strides are in bytes: step between states, values * 4 between entities, 4 between values.
    // Within a state, entities and their values are contiguous.
    return strided_view(self, data, extent, nb::make_tuple(n, count, values), nb::make_tuple(step, values * 4, 4));
}

// Every read first checks that no file of the family was cut short on disk:
// OSError as for a truncated keyword file (the pages past its new end are gone).
void check_family(const d3::D3plot& d) {
    // truncated_file names the first file of the family found shorter than when it was mapped. The
    // error carries that path both as its file and in its message.
    if (auto path = d.truncated_file()) {
        Error e = Error::os(0).with_file(*path);
        e.message = "file was truncated on disk while in use: " + *path;
        raise(e);
    }
}

nb::object d3plot_block(nb::handle self, const StateBlockV& which, nb::handle states) {
    // The D3plot is borrowed from the Python object rather than copied, because a view needs self
    // as its base.
    const d3::D3plot& d = *nb::inst_ptr<d3::D3plot>(self);
    check_family(d);
    // unwrap turns a failed plan into a Python exception, such as KeyError for an absent block per
    // the docstring. The states are resolved and validated inside plan_block.
    auto plan = unwrap(d.plan_block(to_block(which), states_arg(states, d.num_states())));
    const std::size_t n = plan.states.size();
    // Zero-copy case: the plan found the selected states at a constant byte stride. The array then
    // reads the mapped file directly.
    if (plan.view) return view_array(self, plan.view->data, plan.view->stride_bytes, n, plan.extent.count, plan.extent.values);
    // Copies keep the file's precision: 4-byte words give float32, anything else float64. The
    // element count comes from the plan.
    if (d.control().word_size == 4) {
        OwnedArray<float> out(plan.elements);
        unwrap(d.copy_block(plan, out.data()));
        return out.to_numpy({n, plan.extent.count, plan.extent.values});
    }
    OwnedArray<double> out(plan.elements);
    unwrap(d.copy_block(plan, out.data()));
    return out.to_numpy({n, plan.extent.count, plan.extent.values});
}

// D3plot.array: a strided view when the plan has one, else a C-order copy.
nb::object d3plot_array(nb::handle self, const std::string& name, nb::handle states) {
    const d3::D3plot& d = *nb::inst_ptr<d3::D3plot>(self);
    check_family(d);
    auto plan = unwrap(d3::plan_array(d, name, states_arg(states, d.num_states())));
    const d3::NamedArray& a = plan.array;
    const std::size_t n = plan.states.size();
    // The result shape is (n, *a.shape). For example, a [shells, layers, 6] array over 4 states is
    // (4, shells, layers, 6).
    nb::list shape;
    shape.append(n);
    for (std::uint64_t k : a.shape) shape.append(k);
    if (plan.view) {
        nb::list strides;
        strides.append(plan.view->stride_bytes);
        // NamedArray strides are in 4-byte words and are turned into bytes here. The state stride
        // is already in bytes.
        for (std::uint64_t k : a.strides) strides.append(k * 4);
        // For example, n = 2, stride_bytes = 5000 and extent_words = 300 give 5000 + 1200 = 6200
        // bytes.
        const std::size_t extent = (n - 1) * plan.view->stride_bytes + a.extent_words() * 4;
        return strided_view(self, plan.view->data, extent, nb::tuple(shape), nb::tuple(strides));
    }
    // The copy is produced flat and then reshaped. Reshaping a fresh contiguous array needs no
    // further copy.
    nb::object flat;
    if (d.control().word_size == 4) {
        OwnedArray<float> out(plan.elements);
        unwrap(d3::copy_array(d, plan, out.data()));
        flat = out.to_numpy({plan.elements});
    } else {
        OwnedArray<double> out(plan.elements);
        unwrap(d3::copy_array(d, plan, out.data()));
        flat = out.to_numpy({plan.elements});
    }
    return flat.attr("reshape")(nb::tuple(shape));
}

// D3plot.control: the control words by name, as a read-only mapping.
// A dict whose missing keys raise KeyError with the closest keys as a note;
// the class is made once.
nb::object named_dict() {
    // The class is built on first use and its reference is kept for the life of the process, so
    // every control mapping shares one class.
    static PyObject* cls = nullptr;
    if (!cls) {
        nb::object builtins = nb::module_::import_("builtins");
        nb::dict ns;
        // dict.__getitem__ calls __missing__ for an absent key. This one lists the present keys as
        // strings and raises KeyError with a note naming the closest matches.
        ns["__missing__"] = nb::cpp_function(
            [](nb::handle self, nb::handle key) -> nb::object {
                std::vector<std::string> keys;
                for (nb::handle k : nb::borrow<nb::dict>(self).keys()) keys.push_back(nb::cast<std::string>(nb::str(k)));
                std::vector<std::string_view> views(keys.begin(), keys.end());
                std::string name = nb::cast<std::string>(nb::str(key));
                raise(Error::key(name).note(text::names_note(text::closest_names(name, views), views)));
            },
            nb::is_method(), nb::arg("key"));
        ns["__module__"] = "tarvex";
        // Equivalent to type("ControlWords", (dict,), ns) in Python: a dict subclass whose only
        // addition is __missing__, reported under the tarvex module.
        cls = builtins.attr("type")("ControlWords", nb::make_tuple(builtins.attr("dict")), ns).release().ptr();
    }
    // Each call returns a new, empty ControlWords instance.
    return nb::borrow(cls)();
}

nb::object d3plot_control(const d3::D3plot& d) {
    nb::object words_obj = named_dict();
    nb::dict words = nb::borrow<nb::dict>(words_obj);
    // The words come from the parsed control block together with the first file of the family.
    // Words held only in later continuation files are not consulted.
    for (const d3::ControlWord& w : d3::control_words(d.control(), d.file(0)))
        std::visit(
            [&](const auto& v) {
                // Text words are decoded lossily, so bad bytes never raise. Numeric words are cast
                // by their C++ type to Python int or float.
                if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>)
                    words[w.name.c_str()] = nb::str(text::utf8_lossy(v).c_str());  // bytes that are no UTF-8 as U+FFFD
                else
                    words[w.name.c_str()] = nb::cast(v);
            },
            w.value);
    // MappingProxyType blocks assignment from Python. Lookups still go through the ControlWords
    // dict, so a misspelt key still gets the closest-names note.
    return nb::module_::import_("types").attr("MappingProxyType")(words);
}

nb::object d3plot_segment_field(const d3::D3plot& d, nb::handle field, const SegStates& states) {
    check_family(d);
    using Kind = d3::D3plot::SegmentFieldKind;
    Kind kind;
    std::int64_t index;
    // The enum class decides the kind, and its integer value is passed on as the field index. For
    // example, InterfaceField.Gap gives (Interface, 4).
    if (nb::isinstance<InterfaceFieldV>(field)) {
        kind = Kind::Interface;
        index = nb::cast<const InterfaceFieldV&>(field).value;
    } else if (nb::isinstance<FsiforFieldV>(field)) {
        kind = Kind::Fsifor;
        index = nb::cast<const FsiforFieldV&>(field).value;
    } else {
        // Plain integers are refused here, even ones matching a field value; only the two
        // enumerations select a field.
        raise(Error::type("field must be an InterfaceField or FsiforField"));
    }
    std::optional<std::vector<std::int64_t>> sel;
    // None selects every state. A single int becomes a one-element list; a list is passed as
    // given, with negative indices left to segment_field.
    if (states) {
        if (auto* i = std::get_if<std::int64_t>(&*states))
            sel = std::vector<std::int64_t>{*i};
        else
            sel = std::get<std::vector<std::int64_t>>(*states);
    }
    auto f = unwrap(d.segment_field(kind, index, sel));
    // The reader returns flat float32 values plus their dimensions, which become the array shape
    // (states, segments, width).
    return nb::cast(to_numpy<float>(std::move(f.values), {f.states, f.segments, f.width}));
}

// A state argument: an int, negative ones counting from the end as Python
// sequences do; one out of range is passed on as such (the reader's error).
std::uint64_t state_index(nb::handle h, std::size_t num_states) {
    // Anything without an integer conversion raises TypeError naming the received type, for
    // example "int, not float".
    nb::object i = as_int(h);
    if (!i.is_valid()) raise(type_error("state", std::string("int, not ") + Py_TYPE(h.ptr())->tp_name));
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(i.ptr(), &overflow);
    auto out_of_range = [&] {
        return Error::runtime("state " + nb::cast<std::string>(nb::str(i)) + " out of range (" +
                              std::to_string(num_states) + ")");
    };
    // Integers beyond long long are always reported as out of range, whatever the state count.
    if (overflow) raise(out_of_range());
    // Non-negative indices are returned unchecked; a value past the last state is reported by the
    // reader call that receives it.
    if (v >= 0) return static_cast<std::uint64_t>(v);
    // Computing -(v + 1) + 1 instead of -v keeps LLONG_MIN from overflowing. For example, with 10
    // states, -1 maps to 9, -10 to 0, and -11 raises.
    std::uint64_t back = static_cast<std::uint64_t>(-(v + 1)) + 1;  // |v| without overflow
    if (back > num_states) raise(out_of_range());
    return num_states - back;
}

d3::D3plot open_released(const std::string& path) {
    // The open runs inside released. Its error is turned into a Python exception only after that
    // call returns.
    auto opened = released([&] { return d3::D3plot::open(path); });
    if (!opened.ok()) {
        Error e = to_error(opened.error());
        // A NotD3plot failure also gets a note repeating the quoted path, so the message shows
        // which file was not recognised.
        if (opened.error().kind == d3::D3plotError::Kind::NotD3plot)
            e.note("expected a d3plot file: " + text::quoted(path));
        raise(e);
    }
    return std::move(opened).value();
}

nb::object ids_array(std::vector<std::int64_t>&& v) { return nb::cast(to_numpy_1d<std::int64_t>(std::move(v))); }

// The row count comes from the part-number vector, so cp.first must hold exactly m * k values. For
// example, 3 solids with k = 8 need 24 node numbers.
nb::tuple conn_pair(std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>>&& cp, std::size_t k) {
    std::size_t m = cp.second.size();
    auto conn = to_numpy<std::int64_t>(std::move(cp.first), {m, k});
    auto parts = to_numpy_1d<std::int64_t>(std::move(cp.second));
    return nb::make_tuple(conn, parts);
}

// ---- Writers and editor -------------------------------------------------------

struct PyD3plotWriter : Claimable {
    // The wrapped writer. The bindings take an ExclusiveClaim on the wrapper before changing it
    // and a SharedClaim before only reading it.
    d3::D3plotWriter w;
    explicit PyD3plotWriter(d3::D3plotWriter x) : w(std::move(x)) {}
};

struct PyIntforWriter : Claimable {
    d3::IntforWriter w;
    explicit PyIntforWriter(d3::IntforWriter x) : w(std::move(x)) {}
};

struct PyD3plotEditor : Claimable {
    d3::D3plotEditor e;
    explicit PyD3plotEditor(d3::D3plotEditor x) : e(std::move(x)) {}
};

// Built from data and size rather than a C string, so NUL bytes inside the file content are kept.
nb::bytes as_py_bytes(const std::string& s) { return nb::bytes(s.data(), s.size()); }

void write_bytes_released(const std::string& bytes, const std::string& path) {
    // write_file is asked to wait for a reader when the path is a FIFO. A refused write raises
    // through unwrap.
    unwrap(released([&] { return write_file(path, bytes, FifoOpen::WaitForReader); }));
}


}  // namespace

// ---- Registration ---------------------------------------------------------------

void bind_d3plot(nb::module_& m) {
    // The class is final and carries the buffer slot from d3plot_slots. That slot is what lets
    // block and array hand out views whose base is the D3plot.
    nb::class_<d3::D3plot>(m, "D3plot",
                           "A d3plot, intfor or FSIFOR family opened read-only: the base file and its numbered "
                           "continuation files, memory-mapped for the life of the object.",
                           nb::is_final(), nb::type_slots(d3plot_slots))
        .def(
            "__init__", [](d3::D3plot* self, const FsPath& path) { new (self) d3::D3plot(open_released(path)); },
            nb::arg("path"),
            "Open the family whose base file is `path` (continuation files path01, path02, ... are found in "
            "its directory).  Raises RuntimeError when the files cannot be read or are not a d3plot.")
        .def_prop_ro(
            "path", [](const d3::D3plot& d) { return text::utf8_lossy(d.path()); },
            "The path of the family's base file, as it was opened and made absolute (invalid UTF-8 replaced by "
            "U+FFFD).")
        .def(
            "__getstate__", [](const d3::D3plot& d) { return path_state(d.path()); },
            nb::sig("def __getstate__(self) -> tuple[typing.Any, ...]"),
            "What opens the family: its base path (never its bytes).")
        .def(
            "__setstate__",
            [](d3::D3plot& self, nb::handle state) {
                // Unpickling reopens the files at the stored path rather than restoring bytes, so
                // the new object reflects the family as it is at load time.
                new (&self) d3::D3plot(open_released(path_from_state(state, "D3plot")));
            },
            nb::sig("def __setstate__(self, state: tuple[typing.Any, ...]) -> None"),
            "Open the family again from its path, as it is now.")
        .def("__repr__",
             [](const d3::D3plot& d) {
                 // Only the node and state counts are shown, which read no per-state data and skip
                 // the truncation check.
                 return "D3plot(" + std::to_string(d.num_nodes()) + " nodes, " + std::to_string(d.num_states()) +
                        " states)";
             })
        .def_prop_ro(
            "num_nodes", [](const d3::D3plot& d) { return d.num_nodes(); }, "Number of nodes (NUMNP).")
        .def_prop_ro(
            "num_states", [](const d3::D3plot& d) { return d.num_states(); }, "Number of states of the family.")
        .def_prop_ro(
            "filetype", [](const d3::D3plot& d) { return d.control().filetype; },
            "The FILETYPE control word: 1 for d3plot, 4 for interface-force files.")
        .def_prop_ro(
            "is_interface_force", [](const d3::D3plot& d) { return d.control().filetype == 4; },
            "True for an interface-force (intfor) file.")
        .def_prop_ro(
            "is_fsifor", [](const d3::D3plot& d) { return d.control().fsifor; },
            "True for an FSIFOR file (negative NV2D).")
        .def(
            "times", [](const d3::D3plot& d) { return to_numpy_1d<double>(std::vector<double>(d.times())); },
            "The time of every state, float64 [num_states].")
        .def(
            "initial_coordinates",
            [](const d3::D3plot& d) {
                // The initial coordinates are copied into a new vector that NumPy then owns as a
                // (num_nodes, 3) array.
                return to_numpy<double>(std::vector<double>(d.initial_coords()), {d.num_nodes(), 3});
            },
            "The initial node coordinates, float64 [num_nodes, 3].")
        .def(
            "node_coordinates",
            [](const d3::D3plot& d, nb::handle state) {
                // The index is resolved first, so a bad argument raises TypeError before the
                // family is checked for truncation.
                std::uint64_t s = state_index(state, d.num_states());
                check_family(d);
                auto v = unwrap(released([&] { return d.node_coordinates(s); }));
                return to_numpy<double>(std::move(v), {d.num_nodes(), 3});
            },
            nb::arg("state"), nb::sig("def node_coordinates(self, state: int) -> numpy.ndarray"),
            "The current node coordinates of one state (negative indices count from the end: -1 is the "
            "last state), float64 [num_nodes, 3].")
        .def(
            "node_coordinates_all",
            [](const d3::D3plot& d) {
                check_family(d);
                // The buffer holds num_states * num_nodes * 3 doubles and is filled in place by
                // the reader, then handed to NumPy without another copy.
                OwnedArray<double> out(d.num_states() * d.num_nodes() * 3);
                unwrap(released([&] { return d.node_coordinates_all_into(out.data()); }));
                return out.to_numpy({d.num_states(), d.num_nodes(), 3});
            },
            nb::sig("def node_coordinates_all(self) -> numpy.typing.NDArray[numpy.float64]"),
            "The current node coordinates of every state, float64 [num_states, num_nodes, 3].")
        .def(
            "displacement_magnitudes",
            [](const d3::D3plot& d, nb::handle state) {
                // Same order as node_coordinates: argument conversion, then the truncation check,
                // then the read.
                std::uint64_t s = state_index(state, d.num_states());
                check_family(d);
                return to_numpy_1d<double>(
                    unwrap(released([&] { return d.displacement_magnitudes(s); })));
            },
            nb::arg("state"), nb::sig("def displacement_magnitudes(self, state: int) -> numpy.ndarray"),
            "Distance of every node from its initial position in one state (negative indices count from the "
            "end), float64 [num_nodes].")
        .def(
            "max_displacement_final",
            [](const d3::D3plot& d) { return unwrap(released([&] { return d.max_displacement_final(); })); },
            "The largest node displacement of the last state (NaN skipped, never negative).")
        .def(
            "node_ids", [](const d3::D3plot& d) { return ids_array(d.node_ids()); },
            nb::sig("def node_ids(self) -> numpy.typing.NDArray[numpy.int64]"),
            "User node ids, int64 (1, 2, ... when the file has no numbering section).")
        .def(
            "solid_ids", [](const d3::D3plot& d) { return ids_array(d.solid_ids()); },
            nb::sig("def solid_ids(self) -> numpy.typing.NDArray[numpy.int64]"), "User solid ids, int64.")
        .def(
            "shell_ids", [](const d3::D3plot& d) { return ids_array(d.shell_ids()); },
            nb::sig("def shell_ids(self) -> numpy.typing.NDArray[numpy.int64]"),
            "User shell ids (segment ids of an interface-force file), int64.")
        .def(
            "part_ids", [](const d3::D3plot& d) { return ids_array(d.part_ids()); },
            nb::sig("def part_ids(self) -> numpy.typing.NDArray[numpy.int64]"), "User part ids, int64.")
        .def(
            "solid_connectivity", [](const d3::D3plot& d) { return conn_pair(d.solid_connectivity(), 8); },
            nb::sig("def solid_connectivity(self) -> tuple[numpy.ndarray, numpy.ndarray]"),
            "Solid connectivity as (int64 [NEL8, 8] node numbers as stored, int64 [NEL8] part numbers).")
        .def(
            "shell_connectivity", [](const d3::D3plot& d) { return conn_pair(d.shell_connectivity(), 4); },
            nb::sig("def shell_connectivity(self) -> tuple[numpy.ndarray, numpy.ndarray]"),
            "Shell connectivity as (int64 [NEL4, 4] node numbers as stored, int64 [NEL4] part numbers).")
        .def(
            "beam_ids", [](const d3::D3plot& d) { return ids_array(d.beam_ids()); },
            nb::sig("def beam_ids(self) -> numpy.typing.NDArray[numpy.int64]"), "User beam ids, int64.")
        .def(
            "thick_shell_ids", [](const d3::D3plot& d) { return ids_array(d.thick_shell_ids()); },
            nb::sig("def thick_shell_ids(self) -> numpy.typing.NDArray[numpy.int64]"),
            "User thick-shell ids, int64.")
        .def(
            "part_titles",
            [](const d3::D3plot& d) {
                // ids and titles are filled in one pass, so titles[i] belongs to ids[i]. A family
                // without titles gives an empty array and an empty list.
                std::vector<std::int64_t> ids;
                nb::list titles;
                for (auto& t : d.part_titles()) {
                    ids.push_back(t.id);
                    titles.append(nb::str(text::utf8_lossy(t.title).c_str()));
                }
                return nb::make_tuple(ids_array(std::move(ids)), titles);
            },
            nb::sig("def part_titles(self) -> tuple[numpy.ndarray, list[str]]"),
            "Part ids (int64) and titles (trailing blanks removed) of the title section that follows the "
            "geometry; empty when the family stores none.")
        .def(
            "beam_connectivity", [](const d3::D3plot& d) { return conn_pair(d.beam_connectivity(), 5); },
            nb::sig("def beam_connectivity(self) -> tuple[numpy.ndarray, numpy.ndarray]"),
            "Beam connectivity as (int64 [NEL2, 5]: the two end nodes, the orientation node and two further "
            "words as stored, int64 [NEL2] part numbers).")
        .def(
            "thick_shell_connectivity", [](const d3::D3plot& d) { return conn_pair(d.thick_shell_connectivity(), 8); },
            nb::sig("def thick_shell_connectivity(self) -> tuple[numpy.ndarray, numpy.ndarray]"),
            "Thick-shell connectivity as (int64 [NELT, 8] node numbers as stored, int64 [NELT] part numbers).")
        .def_prop_ro("control", &d3plot_control,
                     nb::sig("def control(self) -> collections.abc.Mapping[str, int | float | str]"),
                     "The control words of the first file by their database names, read-only: TITLE (text), "
                     "RUNTIME, FILETYPE, SOURCE_VERSION, RELEASE_NUMBER (text), VERSION (a real), NDIM, NUMNP, ICODE, "
                     "NGLBV, IT, IU, IV, IA, NEL8, NUMMAT8, NUMDS, NUMST, NV3D, NEL2, NUMMAT2, NV1D, NEL4, NUMMAT4, "
                     "NV2D, NEIPH, NEIPS, MAXINT, NMSPH, NGPSPH, NARBS, NELT, NUMMATT, NV3DT, IOSHL1 ... IOSHL4, "
                     "IALEMAT, NCFDV1, NCFDV2, NADAPT, NMMAT, NUMFLUID, INN, NPEFG, NEL48, IDTDT and EXTRA as "
                     "stored; NWEAR, NPRESSURE, NSHEAR, NFORCE and NGAP in an interface-force file; the EXTRA "
                     "words NEL20, NT3D, NEL27, NEIPB, ... that the file holds; NUMRBE when NDIM is 5 or 7.")
        .def(
            "arrays",
            [](const d3::D3plot& d) {
                // list_arrays fails as a whole when any control word disagrees with its block
                // size. One bad block raises rather than being left out.
                std::vector<std::string> names;
                for (const d3::NamedArray& a : unwrap(d3::list_arrays(d))) names.push_back(a.name);
                return names;
            },
            "The names of the per-state result arrays of this family, in state-record order (see array).  "
            "Raises RuntimeError when a control word disagrees with the size of its block.")
        .def("array", &d3plot_array, nb::arg("name"), nb::arg("states") = nb::none(),
             nb::sig("def array(self, name: str, states: int | collections.abc.Sequence[int] | None = None) "
                     "-> numpy.ndarray"),
             "One named per-state result array of the selected states, shape (n, ...), under the names of "
             "lasso-python's ArrayType: timesteps; global_kinetic_energy, global_internal_energy, "
             "global_total_energy, global_velocity [n, 3]; part_internal_energy, part_kinetic_energy, "
             "part_velocity [n, parts, 3], part_mass, part_hourglass_energy, rigid_wall_force, "
             "rigid_wall_position; node_displacement [n, nodes, 3] (current coordinates), node_temperature, "
             "node_heat_flux, node_mass_scaling, node_temperature_gradient, node_residual_forces, "
             "node_residual_moments, node_velocity, node_acceleration; element_solid_stress [n, solids, ips, 6], "
             "element_solid_effective_plastic_strain, element_solid_history_variables, element_solid_strain; "
             "element_tshell_stress [n, tshells, layers, 6], element_tshell_effective_plastic_strain, "
             "element_tshell_history_variables, element_tshell_strain [n, tshells, 2, 6]; element_beam_axial_force, "
             "element_beam_shear_force, element_beam_bending_moment, element_beam_torsion_moment, "
             "element_beam_axial_stress, element_beam_shear_stress, element_beam_plastic_strain, "
             "element_beam_axial_strain, element_beam_history_vars; element_shell_stress "
             "[n, shells, layers, 6], element_shell_effective_plastic_strain [n, shells, layers], "
             "element_shell_history_vars, element_shell_bending_moment, element_shell_shear_force, "
             "element_shell_normal_force, element_shell_thickness, element_shell_unknown_variables, "
             "element_shell_strain [n, shells, 2, 6], element_shell_internal_energy, "
             "element_shell_plastic_strain_tensor, element_shell_thermal_strain_tensor; node_is_alive or "
             "element_solid_is_alive, element_tshell_is_alive, element_shell_is_alive, element_beam_is_alive.\n\n"
             "`states` is as for block.  Single-precision arrays of evenly spaced states of one file are "
             "read-only strided float32 views over the mapped file that keep this object alive (no copy); "
             "otherwise a new array in the file's precision.  A name the family does not hold raises KeyError; "
             "a control word that disagrees with the size of its block raises RuntimeError naming the word.")
        .def(
            "available_blocks",
            [](const d3::D3plot& d) {
                // Every block number is probed; block_extent is empty for a block the control
                // words leave out. For example, a file with nodes and shells only lists
                // Displacement and Shell, plus any others its words declare.
                nb::list out;
                for (int i = 0; i < d3::kNumStateBlocks; ++i)
                    if (d.control().block_extent(static_cast<d3::StateBlock>(i))) out.append(enum_member<StateBlockTag>(i));
                return out;
            },
            nb::sig("def available_blocks(self) -> list[StateBlock]"),
            "The result blocks present in every state, in StateBlock value order.")
        .def(
            "block_layout",
            [](const d3::D3plot& d, const StateBlockV& b) -> std::optional<std::tuple<std::uint64_t, std::uint64_t>> {
                // The same control-word extent that block uses for its shape. None here means
                // block would raise KeyError for this StateBlock.
                auto layout = d.control().block_extent(to_block(b));
                if (!layout) return std::nullopt;
                return std::make_tuple(layout->count, layout->values);
            },
            nb::arg("block"), "(count, values per entity) of a block, or None when the block is absent.")
        .def("block", &d3plot_block, nb::arg("block"), nb::arg("states") = nb::none(),
             nb::sig("def block(self, block: StateBlock, states: int | collections.abc.Sequence[int] | None = None) "
                     "-> numpy.ndarray"),
             "One result block of the selected states as [n, count, values].\n\n"
             "`states` is None (all), an int or a sequence of ints; negative indices count from the end.  "
             "Single-precision blocks of evenly spaced states of one file are read-only float32 views over the "
             "mapped file that keep this object alive; otherwise a new array in the file's precision.  An "
             "absent block raises KeyError.")
        .def("segment_field", &d3plot_segment_field, nb::arg("field"), nb::arg("states") = nb::none(),
             nb::sig("def segment_field(self, field: InterfaceField | FsiforField, "
                     "states: int | collections.abc.Sequence[int] | None = None) -> numpy.ndarray"),
             "One named per-segment field of an interface-force or FSIFOR file, float32 [n, segments, width].");
}

void bind_open_d3plot(nb::module_& m) {
    // Returns the D3plot by value. nanobind converts it to the class registered in bind_d3plot, so
    // that registration must have run before this is called.
    m.def(
        "open_d3plot", [](const FsPath& path) { return open_released(path); }, nb::arg("path"),
        "Open a d3plot family; the same as D3plot(path).");
}

void bind_d3plot_writer(nb::module_& m) {
    nb::class_<PyD3plotWriter>(m, "D3plotWriter",
                               "Builds a single-precision d3plot of nodes, solids and shells with per-state node "
                               "motion and optional element result blocks, written as one file.",
                               nb::is_final())
        .def(
            "__init__",
            [](PyD3plotWriter* self, nb::handle coords, std::optional<std::string> title) {
                // node_coords of any shape is flattened to x, y, z triples. A missing title is
                // passed as an empty string, and a failed create raises through unwrap.
                auto w = unwrap(d3::D3plotWriter::create(float_values(coords), title.value_or("")));
                new (self) PyD3plotWriter(std::move(w));
            },
            nb::arg("node_coords"), nb::arg("title") = nb::none(),
            nb::sig("def __init__(self, node_coords: numpy.ndarray, title: str | None = None) -> None"),
            "A new writer for the nodes of `node_coords` (a float32 or float64 array of x, y, z values).")
        .def(
            "add_solids",
            [](PyD3plotWriter& s, nb::handle conn, std::optional<std::vector<std::int64_t>> parts) {
                // The connectivity is parsed only after the claim is taken. A missing parts list
                // is passed as nullptr, which the docstring says numbers every solid part 1.
                ExclusiveClaim claim(s);
                auto rows = conn_rows(conn, 8, "solid conn must have shape (M, 8)");
                s.w.add_solids(rows, parts ? &*parts : nullptr);
            },
            nb::arg("conn"), nb::arg("parts") = nb::none(),
            nb::sig("def add_solids(self, conn: numpy.ndarray, parts: collections.abc.Sequence[int] | None = None) "
                    "-> None"),
            "Append solids: `conn` is an int64 array (M, 8) of node numbers; parts default to 1.")
        .def(
            "add_shells",
            [](PyD3plotWriter& s, nb::handle conn, std::optional<std::vector<std::int64_t>> parts) {
                // Same as add_solids with four columns per row.
                ExclusiveClaim claim(s);
                auto rows = conn_rows(conn, 4, "shell conn must have shape (M, 4)");
                s.w.add_shells(rows, parts ? &*parts : nullptr);
            },
            nb::arg("conn"), nb::arg("parts") = nb::none(),
            nb::sig("def add_shells(self, conn: numpy.ndarray, parts: collections.abc.Sequence[int] | None = None) "
                    "-> None"),
            "Append shells: `conn` is an int64 array (M, 4) of node numbers; parts default to 1.")
        .def(
            "set_ids",
            [](PyD3plotWriter& s, std::optional<std::vector<std::int64_t>> node_ids,
               std::optional<std::vector<std::int64_t>> shell_ids, std::optional<std::vector<std::int64_t>> solid_ids,
               std::optional<std::vector<std::int64_t>> part_ids) {
                // Each list is replaced only when given, so set_ids(node_ids=...) leaves earlier
                // shell, solid and part ids as they were. Ids are cut to their low 32 bits.
                ExclusiveClaim claim(s);
                if (node_ids) s.w.set_node_ids(low32(*node_ids));
                if (shell_ids) s.w.set_shell_ids(low32(*shell_ids));
                if (solid_ids) s.w.set_solid_ids(low32(*solid_ids));
                if (part_ids) s.w.set_part_ids(low32(*part_ids));
            },
            nb::arg("node_ids") = nb::none(), nb::arg("shell_ids") = nb::none(), nb::arg("solid_ids") = nb::none(),
            nb::arg("part_ids") = nb::none(),
            "Replace each id list that is given.  Node, solid and shell lists must match their entity counts "
            "when the file is written; the first P part ids are written (P = the largest part number), parts "
            "without one are numbered i + 1.")
        .def(
            "set_solid_results",
            [](PyD3plotWriter& s, nb::handle results) {
                ExclusiveClaim claim(s);
                // last receives the values per solid from the array's last dimension. For example,
                // shape (5, 100, 7) gives last = 7 and 3500 flattened values.
                std::size_t last = 0;
                auto v = float_values(results, &last);
                s.w.set_solid_results(last, std::move(v));
            },
            nb::arg("results"), nb::sig("def set_solid_results(self, results: numpy.ndarray) -> None"),
            "Raw solid results (n_states, solids, values); the last dimension is the values per solid.")
        .def(
            "set_shell_results",
            [](PyD3plotWriter& s, nb::handle results) {
                // Same as set_solid_results with the shell block.
                ExclusiveClaim claim(s);
                std::size_t last = 0;
                auto v = float_values(results, &last);
                s.w.set_shell_results(last, std::move(v));
            },
            nb::arg("results"), nb::sig("def set_shell_results(self, results: numpy.ndarray) -> None"),
            "Raw shell results (n_states, shells, values); the last dimension is the values per shell.")
        .def(
            "add_state",
            [](PyD3plotWriter& s, double time, nb::handle disp, nb::handle vel, nb::handle acc) {
                // time is narrowed to float32 for the single-precision file. vel and acc may be
                // None, which becomes nullopt.
                ExclusiveClaim claim(s);
                auto d = float_values(disp);
                auto v = opt_float_values(vel);
                auto a = opt_float_values(acc);
                unwrap(s.w.add_state(static_cast<float>(time), std::move(d), std::move(v), std::move(a)));
            },
            nb::arg("time"), nb::arg("disp"), nb::arg("vel") = nb::none(), nb::arg("acc") = nb::none(),
            nb::sig("def add_state(self, time: float, disp: numpy.ndarray, vel: numpy.ndarray | None = None, "
                    "acc: numpy.ndarray | None = None) -> None"),
            "Append a state: current coordinates `disp` (3 * num_nodes values) and optional velocities and "
            "accelerations (present on every state or on none).")
        .def(
            "to_bytes",
            [](PyD3plotWriter& s) {
                // A shared claim, since building the bytes only reads the writer. Mismatches
                // between ids, results and counts surface here through unwrap.
                SharedClaim claim(s);
                return as_py_bytes(unwrap(s.w.to_bytes()));
            },
            "The whole file as bytes.  Raises RuntimeError when ids or results disagree with the entities "
            "and states.")
        .def(
            "write",
            [](PyD3plotWriter& s, const FsPath& path) {
                // The whole file is built in memory under the claim and only then written, so a
                // build error leaves nothing written to path.
                SharedClaim claim(s);
                write_bytes_released(unwrap(s.w.to_bytes()), path);
            },
            nb::arg("path"), "Write the file to `path` (OSError when the system refuses).");
}

void bind_d3plot_editor(nb::module_& m) {
    nb::class_<PyD3plotEditor>(m, "D3plotEditor",
                               "A single-precision d3plot family loaded into memory to overwrite node coordinates "
                               "or result blocks and write back; every other byte is kept.",
                               nb::is_final())
        .def(
            "__init__",
            [](PyD3plotEditor* self, const FsPath& path) {
                // The family is loaded inside released. A load failure raises through unwrap
                // before any Python object is built.
                auto e = unwrap(released([&] { return d3::D3plotEditor::load(path); }));
                new (self) PyD3plotEditor(std::move(e));
            },
            nb::arg("path"), "Load the family whose base file is `path`.")
        .def_prop_ro(
            "num_nodes",
            [](PyD3plotEditor& s) {
                // A read of the loaded family under a shared claim, so it cannot overlap a
                // set_block in progress.
                SharedClaim claim(s);
                return s.e.num_nodes();
            },
            "Number of nodes (NUMNP).")
        .def_prop_ro(
            "num_states",
            [](PyD3plotEditor& s) {
                SharedClaim claim(s);
                return s.e.num_states();
            },
            "Number of states of the family.")
        .def(
            "set_block",
            [](PyD3plotEditor& s, const StateBlockV& b, Index state, nb::handle data) {
                // state goes through Index with the name "state" used in its errors. Negative
                // values are not counted from the end here, unlike D3plot.node_coordinates.
                ExclusiveClaim claim(s);
                std::uint64_t st = state.get("state");
                auto v = float_values(data);
                unwrap(s.e.set_block(to_block(b), st, v));
            },
            nb::arg("block"), nb::arg("state"), nb::arg("data"),
            nb::sig("def set_block(self, block: StateBlock, state: int, data: numpy.ndarray) -> None"),
            "Overwrite one block of one state with `data` (count * values values, as D3plot.block gives "
            "for one state).")
        .def(
            "set_node_coordinates",
            [](PyD3plotEditor& s, Index state, nb::handle coords) {
                ExclusiveClaim claim(s);
                std::uint64_t st = state.get("state");
                auto v = float_values(coords);
                // The same path as set_block with the Displacement block, so coords must be one
                // state's [num_nodes, 3] of current coordinates in flattened form.
                unwrap(s.e.set_block(d3::StateBlock::Displacement, st, v));
            },
            nb::arg("state"), nb::arg("coords"),
            nb::sig("def set_node_coordinates(self, state: int, coords: numpy.ndarray) -> None"),
            "Overwrite the current node coordinates (3 * num_nodes values) of one state.")
        .def(
            "save",
            [](PyD3plotEditor& s) {
                SharedClaim claim(s);
                // Saving only reads the edited buffers, hence the shared claim. The
                // temporary-then-rename order is inside D3plotEditor::save.
                unwrap(released([&] { return s.e.save(); }));
            },
            "Rewrite every loaded file in place.  Each file is written to a temporary name and renamed "
            "into place once all are written, so a failure leaves the old files.")
        .def(
            "write",
            [](PyD3plotEditor& s, const FsPath& path) {
                // The target name is passed to the editor, which derives the continuation names
                // from it.
                SharedClaim claim(s);
                unwrap(released([&] { return s.e.write(path); }));
            },
            nb::arg("path"), "Write the family as path, path01 ... path99, path100 ...");
}

void bind_intfor_writer(nb::module_& m) {
    nb::class_<PyIntforWriter>(m, "IntforWriter",
                               "Builds a single-precision interface-force (intfor) file, or its FSIFOR variant, of "
                               "contact segments with per-state node motion and per-segment values.",
                               nb::is_final())
        .def(
            "__init__",
            [](PyIntforWriter* self, nb::handle coords, Index n_interfaces, std::optional<std::string> title) {
                // n_interfaces is converted through Index before the writer is created. create's
                // failure raises through unwrap.
                std::uint64_t nif = n_interfaces.get("n_interfaces");
                auto w = unwrap(d3::IntforWriter::create(float_values(coords), nif, title.value_or("")));
                new (self) PyIntforWriter(std::move(w));
            },
            nb::arg("node_coords"), nb::arg("n_interfaces") = 1, nb::arg("title") = nb::none(),
            nb::sig("def __init__(self, node_coords: numpy.ndarray, n_interfaces: int = 1, "
                    "title: str | None = None) -> None"),
            "A new writer for the nodes of `node_coords`.")
        .def(
            "add_segments",
            [](PyIntforWriter& s, nb::handle conn, std::optional<std::vector<std::int64_t>> ids) {
                // Segments use four node numbers per row, like shells. Without ids, the docstring
                // says numbering restarts at 1 for each call.
                ExclusiveClaim claim(s);
                auto rows = conn_rows(conn, 4, "segment conn must have shape (M, 4)");
                s.w.add_segments(rows, ids ? &*ids : nullptr);
            },
            nb::arg("conn"), nb::arg("ids") = nb::none(),
            nb::sig("def add_segments(self, conn: numpy.ndarray, ids: collections.abc.Sequence[int] | None = None) "
                    "-> None"),
            "Append segments (int64 array (M, 4)); ids default to 1 ... M within this call.")
        .def(
            "set_node_ids",
            [](PyIntforWriter& s, std::vector<std::int64_t> ids) {
                ExclusiveClaim claim(s);
                // Ids are truncated to their low 32 bits like every other id list.
                s.w.set_node_ids(low32(ids));
            },
            nb::arg("node_ids"), "Set the user node ids (one per node when the file is written).")
        .def(
            "set_fields",
            [](PyIntforWriter& s, Index wear, Index pressure, Index shear, Index force, Index gap) {
                ExclusiveClaim claim(s);
                // Each width goes through Index under its own name. All default to 0, so
                // set_fields() with no arguments gives zero-width fields.
                s.w.set_fields(wear.get("wear"), pressure.get("pressure"), shear.get("shear"), force.get("force"),
                               gap.get("gap"));
            },
            nb::arg("wear") = 0, nb::arg("pressure") = 0, nb::arg("shear") = 0, nb::arg("force") = 0,
            nb::arg("gap") = 0, "Set the widths of the five interface fields and clear FSIFOR.")
        .def(
            "set_fsifor",
            [](PyIntforWriter& s, Index n) {
                ExclusiveClaim claim(s);
                // Per the nv2d docstring, the FSIFOR count then replaces the sum of the field
                // widths as the values per segment.
                s.w.set_fsifor(n.get("n"));
            },
            nb::arg("n"), "Mark the file FSIFOR with `n` values per segment.")
        .def_prop_ro(
            "nv2d",
            [](PyIntforWriter& s) {
                SharedClaim claim(s);
                // Reads the current values per segment. A state's segment_values must then hold
                // segments * nv2d of them.
                return s.w.nv2d();
            },
            "Values per segment: the FSIFOR count, else the sum of the field widths.")
        .def(
            "add_state",
            [](PyIntforWriter& s, double time, nb::handle disp, nb::handle vel, nb::handle seg) {
                // Unlike D3plotWriter.add_state, velocities are required here: vel goes through
                // float_values, so None raises TypeError.
                ExclusiveClaim claim(s);
                auto d = float_values(disp);
                auto v = float_values(vel);
                auto g = float_values(seg);
                unwrap(s.w.add_state(static_cast<float>(time), std::move(d), std::move(v), std::move(g)));
            },
            nb::arg("time"), nb::arg("disp"), nb::arg("vel"), nb::arg("segment_values"),
            nb::sig("def add_state(self, time: float, disp: numpy.ndarray, vel: numpy.ndarray, "
                    "segment_values: numpy.ndarray) -> None"),
            "Append a state: coordinates and velocities (3 * num_nodes values each) and segments * nv2d "
            "segment values.")
        .def(
            "to_bytes",
            [](PyIntforWriter& s) {
                SharedClaim claim(s);
                return as_py_bytes(unwrap(s.w.to_bytes()));
            },
            "The whole file as bytes.  Raises RuntimeError when node ids or a state's segment values "
            "disagree with the nodes and segments.")
        .def(
            "write",
            [](PyIntforWriter& s, const FsPath& path) {
                SharedClaim claim(s);
                write_bytes_released(unwrap(s.w.to_bytes()), path);
            },
            nb::arg("path"), "Write the file to `path` (OSError when the system refuses).");
}

void bind_state_block(nb::module_& m) {
    // to_block casts these integers straight to d3::StateBlock, so each value here must equal the
    // C++ enumerator of the same block.
    bind_enum<StateBlockTag>(m, "StateBlock", "The result blocks of a d3plot state record.",
                             {{"Displacement", 0},
                              {"Velocity", 1},
                              {"Acceleration", 2},
                              {"Solid", 3},
                              {"ThickShell", 4},
                              {"Beam", 5},
                              {"Shell", 6}});
}

void bind_interface_field(nb::module_& m) {
    // These values are passed to segment_field as the field index of the Interface kind.
    bind_enum<InterfaceFieldTag>(m, "InterfaceField", "The per-segment fields of an interface-force file.",
                                 {{"Wear", 0}, {"Pressure", 1}, {"Shear", 2}, {"Force", 3}, {"Gap", 4}});
}

void bind_fsifor_field(nb::module_& m) {
    // These values are passed to segment_field as the index of the Fsifor kind.
    bind_enum<FsiforFieldTag>(m, "FsiforField", "The per-segment values of an FSIFOR file.",
                              {{"Pressure", 0},
                               {"ForceX", 1},
                               {"ForceY", 2},
                               {"ForceZ", 3},
                               {"RelativeVelocity", 4},
                               {"VelocityX", 5},
                               {"VelocityY", 6},
                               {"VelocityZ", 7}});
}

}  // namespace tarvex::py
