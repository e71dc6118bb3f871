/*
 * Converts Python argument objects into C++ values for the bindings, raising type and overflow
 * errors whose messages name the parameter. Integers go through as_int, which takes int or
 * __index__ objects but not float, then arg_int, and then arg_i64, or index_of_int and Index::get
 * for unsigned counts. The sequence readers share seq_items, whose borrowed handles stay valid
 * only while the caller's `keep` object holds the fast sequence. Path readers return the file
 * system's bytes for str or os.PathLike arguments, and path_state and path_from_state pack a path
 * as a one-element tuple of bytes and read it back.
 */
#include "python/args.hpp"

namespace tarvex::py {

Error type_error(const char* param, const std::string& want) {
    return Error::type(std::string("argument '") + param + "' must be " + want);
}

// A bool passes as a PyLong subclass. When __index__ fails, the error is cleared and an invalid
// object returned, so every caller must test is_valid.
nb::object as_int(nb::handle h) {
    if (PyLong_Check(h.ptr())) return nb::borrow(h);
    if (PyFloat_Check(h.ptr()) || !PyIndex_Check(h.ptr())) return {};
    nb::object v = nb::steal(PyNumber_Index(h.ptr()));
    if (!v.is_valid()) PyErr_Clear();
    return v;
}

// The range error is raised only here, so an Index can be computed first and reported later with
// the parameter's name.
std::uint64_t Index::get(const char* param) const {
    if (overflow)
        raise(Error::overflow(negative ? std::string("can't convert negative int to unsigned (argument '") + param + "')"
                                       : std::string("int too big to convert (argument '") + param + "')"));
    return v;
}

// Expects a Python int. A positive overflow from the signed read (above 2**63 - 1) is retried
// unsigned: 2**63 becomes 9223372036854775808, 2**64 sets overflow, and -1 sets overflow and
// negative.
Index index_of_int(nb::handle int_obj) {
    Index out;
    int sign = 0;
    long long s = PyLong_AsLongLongAndOverflow(int_obj.ptr(), &sign);
    // Clearing here leaves no exception pending on any path.
    if (s == -1 && PyErr_Occurred()) PyErr_Clear();
    if (sign == 0 && s >= 0) {
        out.v = static_cast<std::uint64_t>(s);
    } else if (sign < 0 || (sign == 0 && s < 0)) {
        out.overflow = out.negative = true;
    } else {
        unsigned long long u = PyLong_AsUnsignedLongLong(int_obj.ptr());
        if (u == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
            PyErr_Clear();
            out.overflow = true;
        } else {
            out.v = u;
        }
    }
    return out;
}

nb::object arg_int(nb::handle h, const char* param) {
    nb::object v = as_int(h);
    if (!v.is_valid()) raise(type_error(param, std::string("an int, not ") + Py_TYPE(h.ptr())->tp_name));
    return v;
}

std::int64_t arg_i64(nb::handle h, const char* param) {
    nb::object v = arg_int(h, param);
    int overflow = 0;
    long long r = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    // The accepted range is that of int64; the overflow flag, not the -1 result, marks the
    // failure.
    if (overflow) raise(Error::overflow(std::string("argument '") + param + "' does not fit in a 64-bit integer"));
    return r;
}

std::uint64_t arg_count(nb::handle h, const char* param) { return index_of_int(arg_int(h, param)).get(param); }

// A result of -1.0 is ambiguous, so only a pending exception marks failure; an int too large for a
// double raises OverflowError, and any other failure a type error with the argument's type name.
double arg_f64(nb::handle h, const char* param) {
    double v = PyFloat_AsDouble(h.ptr());
    if (v == -1.0 && PyErr_Occurred()) {
        if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
            PyErr_Clear();
            raise(Error::overflow(std::string("int too large to convert to float (argument '") + param + "')"));
        }
        PyErr_Clear();
        raise(type_error(param, std::string("a real number, not ") + Py_TYPE(h.ptr())->tp_name));
    }
    return v;
}

std::string arg_str(nb::handle h, const char* param) {
    if (!PyUnicode_Check(h.ptr())) raise(type_error(param, std::string("str, not ") + Py_TYPE(h.ptr())->tp_name));
    Py_ssize_t n = 0;
    // The explicit size keeps embedded NUL characters; this call fails on a str holding lone
    // surrogates.
    const char* s = PyUnicode_AsUTF8AndSize(h.ptr(), &n);
    if (!s) {
        PyErr_Clear();
        raise(type_error(param, "str encodable as UTF-8"));
    }
    return std::string(s, static_cast<std::size_t>(n));
}

std::optional<std::string> fs_path_text(nb::handle h) {
    PyObject* o = h.ptr();
    nb::object fspath;
    if (!PyUnicode_Check(o)) {
        // Plain bytes are refused here, yet bytes returned by an __fspath__ are accepted below;
        // __fspath__ is looked up on the type, not the instance.
        if (PyBytes_Check(o) || !PyObject_HasAttrString(reinterpret_cast<PyObject*>(Py_TYPE(o)), "__fspath__"))
            return std::nullopt;
        PyObject* p = PyOS_FSPath(o);
        if (!p) {
            PyErr_Clear();
            return std::nullopt;
        }
        fspath = nb::steal(p);
        o = p;
    }
    if (PyBytes_Check(o)) return std::string(PyBytes_AS_STRING(o), static_cast<std::size_t>(PyBytes_GET_SIZE(o)));
    if (!PyUnicode_Check(o)) return std::nullopt;
    // Names the file system gave as undecodable bytes come back as lone
    // surrogates (surrogateescape): encode them back to those bytes.
    PyObject* b = PyUnicode_EncodeFSDefault(o);
    if (!b) {
        PyErr_Clear();
        return std::nullopt;
    }
    // keep owns the encoded bytes until the string is copied out.
    nb::object keep = nb::steal(b);
    return std::string(PyBytes_AS_STRING(b), static_cast<std::size_t>(PyBytes_GET_SIZE(b)));
}

FsPath arg_fs_path(nb::handle h, const char* param) {
    std::optional<std::string> t = fs_path_text(h);
    if (!t) raise(type_error(param, std::string("str or os.PathLike, not ") + Py_TYPE(h.ptr())->tp_name));
    return FsPath{std::move(*t)};
}

std::vector<std::string> arg_fs_path_seq(nb::handle h, const char* param) {
    nb::object keep;
    std::vector<std::string> out;
    for (nb::handle it : seq_items(h, param, "a sequence of str or os.PathLike", keep))
        out.push_back(arg_fs_path(it, param).v);
    return out;
}

std::vector<nb::handle> seq_items(nb::handle h, const char* param, const char* want, nb::object& keep) {
    PyObject* o = h.ptr();
    // str, bytes and bytearray are sequences too, but are refused so that a lone string is never
    // split into characters.
    if (PyUnicode_Check(o) || PyBytes_Check(o) || PyByteArray_Check(o) || !PySequence_Check(o))
        raise(type_error(param, want));
    PyObject* fast = PySequence_Fast(o, "");
    if (!fast) {
        PyErr_Clear();
        raise(type_error(param, want));
    }
    // The handles returned below are borrowed from `fast`; `keep` must outlive every use of them.
    keep = nb::steal(fast);
    Py_ssize_t n = PySequence_Fast_GET_SIZE(fast);
    PyObject** items = PySequence_Fast_ITEMS(fast);
    return std::vector<nb::handle>(items, items + n);
}

std::vector<std::string> arg_str_seq(nb::handle h, const char* param) {
    nb::object keep;
    std::vector<std::string> out;
    for (nb::handle it : seq_items(h, param, "a sequence of str", keep)) {
        // Checking the type first gives the sequence-wide message instead of arg_str's per-item
        // one.
        if (!PyUnicode_Check(it.ptr())) raise(type_error(param, "a sequence of str"));
        out.push_back(arg_str(it, param));
    }
    return out;
}

std::vector<std::int64_t> arg_i64_seq(nb::handle h, const char* param) {
    nb::object keep;
    std::vector<std::int64_t> out;
    for (nb::handle it : seq_items(h, param, "a sequence of int", keep)) {
        // as_int only picks the message here; arg_i64 converts the item again.
        if (!as_int(it).is_valid()) raise(type_error(param, "a sequence of int"));
        out.push_back(arg_i64(it, param));
    }
    return out;
}

std::vector<double> arg_f64_sequence(nb::handle h, const char* param) {
    nb::object keep;
    // The message carries the outer object's type name and is used only when it is not a sequence.
    const std::string want = std::string("a sequence of real numbers, not ") + Py_TYPE(h.ptr())->tp_name;
    std::vector<nb::handle> items = seq_items(h, param, want.c_str(), keep);
    std::vector<double> out(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        double v = PyFloat_AsDouble(items[i].ptr());
        if (v == -1.0 && PyErr_Occurred()) {
            // An int too large for a double is an OverflowError, as for a
            // single number.
            if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
                PyErr_Clear();
                raise(Error::overflow(std::string("int too large to convert to float (argument '") + param +
                                      "', item " + std::to_string(i) + ")"));
            }
            // Any other failure names the index and type of the offending item.
            PyErr_Clear();
            raise(type_error(param, "a sequence of real numbers; item " + std::to_string(i) + " is " +
                                        Py_TYPE(items[i].ptr())->tp_name));
        }
        out[i] = v;
    }
    return out;
}

// The state is a one-element tuple holding the path as bytes, the shape path_from_state requires.
nb::tuple path_state(const std::string& path) { return nb::make_tuple(nb::bytes(path.data(), path.size())); }

std::string path_from_state(nb::handle state, const char* what) {
    // Any other shape is a ValueError naming `what`.
    if (!nb::isinstance<nb::tuple>(state) || nb::len(state) != 1 || !nb::isinstance<nb::bytes>(state[0]))
        raise(Error::value(std::string("invalid ") + what + " state"));
    nb::bytes b = nb::borrow<nb::bytes>(state[0]);
    return std::string(b.c_str(), b.size());
}

}  // namespace tarvex::py
