#include "python/errors.hpp"

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "util/text.hpp"

namespace tarvex::py {

Error to_error(const results::LsdaError& e) {
    using Kind = results::LsdaError::Kind;
    switch (e.kind) {
        case Kind::FileNotFound: {
            Error out = Error::not_found(e.message()).with_file(e.path, ENOENT);
            if (!e.path.empty()) out.note("no binout file matches " + text::quoted(e.path));
            return out;
        }
        case Kind::SymbolNotFound:
        case Kind::EntityNotFound: {
            Error out = Error::key(e.message());
            out.notes = e.notes;
            return out;
        }
        default: {
            Error out = Error::runtime(e.message());
            if (e.os_errno) out.with_file(e.path, e.os_errno);
            if (e.os_errno && !e.path.empty()) out.note("while opening " + text::quoted(e.path));
            return out;
        }
    }
}

// A block or field that is not there is a KeyError; every other d3plot
// failure (open, read, write) a RuntimeError.
Error to_error(const d3plot::D3plotError& e) {
    if (e.kind == d3plot::D3plotError::Kind::Missing) {
        Error out = Error::key(e.message());
        out.notes = e.notes;
        return out;
    }
    Error out = Error::runtime(e.message());
    if (e.os_errno) out.with_file(e.path, e.os_errno);
    if (e.os_errno && !e.path.empty()) out.note("while opening " + text::quoted(e.path));
    return out;
}

namespace {

PyObject* g_panic = nullptr;

// The OSError subclass Python picks for an error number (FileNotFoundError,
// PermissionError, ...), borrowed.
PyObject* os_subclass(int err) {
    PyObject* args = Py_BuildValue("(is)", err, "");
    PyObject* probe = args ? PyObject_Call(PyExc_OSError, args, nullptr) : nullptr;
    Py_XDECREF(args);
    if (!probe) {
        PyErr_Clear();
        return PyExc_OSError;
    }
    PyObject* cls = reinterpret_cast<PyObject*>(Py_TYPE(probe));
    Py_DECREF(probe);
    return cls;
}

// The class raised for an OS error: a subclass of the OSError subclass of the
// error number (also of RuntimeError when the described type of the failure
// is RuntimeError) whose str() is the message alone, so that setting
// `filename` does not turn the message into "[Errno n] ...: 'path'".  One
// class per (base, runtime) pair, made on first use; borrowed.
PyObject* raised_os_class(int err, bool runtime) {
    static std::vector<std::pair<std::pair<PyObject*, bool>, PyObject*>> made;
    PyObject* base = os_subclass(err);
    for (const auto& [key, cls] : made)
        if (key.first == base && key.second == runtime) return cls;
    const char* name = reinterpret_cast<PyTypeObject*>(base)->tp_name;
    std::string qual = std::string("tarvex.") + name;
    PyObject* bases = runtime ? PyTuple_Pack(2, base, PyExc_RuntimeError) : PyTuple_Pack(1, base);
    if (!bases) return base;
    PyObject* dict = PyDict_New();
    PyObject* str = dict ? PyObject_GetAttrString(PyExc_BaseException, "__str__") : nullptr;
    if (str) PyDict_SetItemString(dict, "__str__", str);
    Py_XDECREF(str);
    PyObject* cls = dict ? PyErr_NewException(qual.c_str(), bases, dict) : nullptr;
    Py_XDECREF(dict);
    Py_DECREF(bases);
    if (!cls) {
        PyErr_Clear();
        return base;
    }
    made.push_back({{base, runtime}, cls});  // kept for the process's life
    return cls;
}

// Raise an OSError-family exception: `message` as its text, errno and filename set.
void set_os_error(const Error& e, bool runtime) {
    PyObject* cls = raised_os_class(e.os_errno ? e.os_errno : (runtime ? ENOENT : 0), runtime);
    PyObject* exc = PyObject_CallFunction(cls, "s", e.message.c_str());
    if (!exc) return;
    if (e.os_errno) {
        PyObject* num = PyLong_FromLong(e.os_errno);
        if (num) {
            PyObject_SetAttrString(exc, "errno", num);
            Py_DECREF(num);
        }
    }
    if (!e.filename.empty()) {
        PyObject* name =
            PyUnicode_DecodeFSDefaultAndSize(e.filename.data(), static_cast<Py_ssize_t>(e.filename.size()));
        if (name) {
            PyObject_SetAttrString(exc, "filename", name);
            Py_DECREF(name);
        } else {
            PyErr_Clear();
        }
    }
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc)), exc);
    Py_DECREF(exc);
}

// Adds the error's notes to the exception being raised (PEP 678).
void add_notes(const Error& e) {
    if (e.notes.empty()) return;
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    if (value) {
        for (const std::string& n : e.notes) {
            PyObject* r = PyObject_CallMethod(value, "add_note", "s", n.c_str());
            if (!r) {
                PyErr_Clear();  // before Python 3.11: no notes
                break;
            }
            Py_DECREF(r);
        }
    }
    PyErr_Restore(type, value, tb);
}

// Set the Python error for a native error value.
void set_python_error(const Error& e) {
    switch (e.kind) {
        case ErrorKind::Index: PyErr_SetString(PyExc_IndexError, e.message.c_str()); return;
        case ErrorKind::Key: {
            nb::str msg(e.message.c_str(), e.message.size());
            PyErr_SetObject(PyExc_KeyError, msg.ptr());
            return;
        }
        case ErrorKind::Value: PyErr_SetString(PyExc_ValueError, e.message.c_str()); return;
        case ErrorKind::Type: PyErr_SetString(PyExc_TypeError, e.message.c_str()); return;
        case ErrorKind::Overflow: PyErr_SetString(PyExc_OverflowError, e.message.c_str()); return;
        case ErrorKind::OS:
            if (e.os_errno == 0 && e.filename.empty()) {
                PyErr_SetString(PyExc_OSError, e.message.c_str());
                return;
            }
            set_os_error(e, false);
            return;
        case ErrorKind::FileNotFound: {
            Error f = e;
            if (!f.os_errno) f.os_errno = ENOENT;
            set_os_error(f, false);
            return;
        }
        case ErrorKind::Runtime:
            // A file that cannot be opened: RuntimeError as described, and the OSError subclass.
            if (e.os_errno != 0) {
                set_os_error(e, true);
                return;
            }
            PyErr_SetString(PyExc_RuntimeError, e.message.c_str());
            return;
    }
    PyErr_SetString(PyExc_RuntimeError, e.message.c_str());
}
}  // namespace

PyObject* panic_type() noexcept { return g_panic; }

[[noreturn]] void raise(const Error& e) { throw ErrorException(e); }

void init_errors(nb::module_&) {
    if (!g_panic) {
        g_panic = PyErr_NewExceptionWithDoc(
            "tarvex.PanicException",
            "An unrecoverable internal failure of the native code (a broken invariant). Derived from "
            "BaseException, so `except Exception` does not swallow it.",
            PyExc_BaseException, nullptr);
        if (!g_panic) throw nb::python_error();
        // Reachable without being an attribute of _tarvex: the tarvex package
        // re-exports it as tarvex.PanicException.
        PyObject* holder = PyModule_New("_tarvex_runtime");
        if (!holder) throw nb::python_error();
        Py_INCREF(g_panic);
        PyModule_AddObject(holder, "PanicException", g_panic);
        PyObject* modules = PyImport_GetModuleDict();
        PyDict_SetItemString(modules, "_tarvex_runtime", holder);
        Py_DECREF(holder);
    }
    nb::register_exception_translator([](const std::exception_ptr& p, void*) {
        try {
            std::rethrow_exception(p);
        } catch (const ErrorException& e) {
            set_python_error(e.error());
            add_notes(e.error());
        } catch (const Panic& e) {
            PyErr_SetString(g_panic, e.what());
        }
    });
}

}  // namespace tarvex::py
