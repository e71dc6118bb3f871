/*
 * Reads caller arrays for native code and allocates native buffers that NumPy later owns. The
 * NumPy type, callables and dtype used here are looked up once, on first use, and kept for the
 * process. F64Array first tries a read-only buffer view through ArrayView and falls back to
 * real_array, which turns any real array-like into a C-contiguous, aligned float64 ndarray;
 * F64Channels always goes through real_array. allocate_array and free_array are a pair: every
 * block from the first is released by the second, and large blocks are aligned to 2 MiB.
 */
#include "python/numpy.hpp"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace tarvex::py {

bool is_ndarray(nb::handle obj) {
    // The reference taken here is never dropped, so the raw pointer stays valid on every later
    // call.
    static PyObject* nd = [] {
        nb::module_ np = nb::module_::import_("numpy");
        return np.attr("ndarray").inc_ref().ptr();
    }();
    // PyObject_IsInstance returns -1 on error, and comparing with 1 counts that the same as 0.
    return PyObject_IsInstance(obj.ptr(), nd) == 1;
}

bool ArrayView::get(nb::handle obj) {
    // A second get on a view that already holds a buffer is refused, so a held buffer is never
    // replaced without being released.
    if (have_ || !is_ndarray(obj)) return false;
    // PyBUF_RECORDS_RO asks for shape, strides and format without requiring a writable buffer, so
    // read-only arrays are accepted.
    if (PyObject_GetBuffer(obj.ptr(), &view_, PyBUF_RECORDS_RO) != 0) {
        // The failure is cleared so the caller can fall back to conversion instead of finding a
        // pending exception.
        PyErr_Clear();
        return false;
    }
    have_ = true;
    return true;
}

ArrayView::~ArrayView() {
    // Only a buffer that was actually taken is released; a default or refused view holds nothing.
    if (have_) PyBuffer_Release(&view_);
}

char ArrayView::format() const noexcept {
    // In the buffer protocol a null format means unsigned bytes.
    const char* f = view_.format ? view_.format : "B";
    // One native or little-endian prefix is dropped, while '>' and '!' stay: "<d" gives 'd' but
    // ">d" gives '\0', because the '>' is followed by another character.
    if (*f == '<' || *f == '=' || *f == '@') ++f;
    return f[0] && !f[1] ? f[0] : '\0';
}

std::size_t ArrayView::size() const noexcept {
    std::size_t n = 1;
    // The product of the extents: shape (3, 4) gives 12, a 0-d buffer gives 1 and any zero extent
    // gives 0.
    for (int i = 0; i < view_.ndim; ++i) n *= static_cast<std::size_t>(view_.shape[i]);
    return n;
}

nb::object real_array(nb::handle obj, const char* param, int max_ndim, const char* what) {
    auto refuse = [&]() -> Error { return Error::type(std::string("argument '") + param + "' must be " + what); };
    PyObject* o = obj.ptr();
    // None, str, bytes and bytearray are refused before they reach asarray's own conversion.
    if (obj.is_none() || PyUnicode_Check(o) || PyBytes_Check(o) || PyByteArray_Check(o)) raise(refuse());
    static PyObject* as_array = [] { return nb::module_::import_("numpy").attr("asarray").inc_ref().ptr(); }();
    // C-contiguous and aligned: a view at an odd byte offset is copied, as
    // ascontiguousarray alone would keep it misaligned.
    static PyObject* require = [] { return nb::module_::import_("numpy").attr("require").inc_ref().ptr(); }();
    static PyObject* contiguous_aligned = [] { return nb::str("CA").inc_ref().ptr(); }();
    static PyObject* float64 = [] { return nb::module_::import_("numpy").attr("float64").inc_ref().ptr(); }();
    // Only ndarrays are checked by dtype kind (float, signed, unsigned, bool); lists and other
    // array-likes are left to asarray.
    if (is_ndarray(obj)) {
        // Complex values would lose their imaginary parts, text and objects have no numbers.
        nb::object kind = nb::borrow(obj).attr("dtype").attr("kind");
        std::string k = nb::cast<std::string>(kind);
        if (k != "f" && k != "i" && k != "u" && k != "b") raise(refuse());
    }
    // asarray(o, float64) returns o itself when it already is a float64 ndarray, else a converted
    // copy.
    PyObject* out = PyObject_CallFunctionObjArgs(as_array, o, float64, nullptr);
    // A failed conversion, such as a ragged list or text, becomes the same TypeError instead of
    // NumPy's message.
    if (!out) {
        PyErr_Clear();
        raise(refuse());
    }
    nb::object arr = nb::steal(out);
    int nd = nb::cast<int>(arr.attr("ndim"));
    // A bare number gives 0 dimensions and is refused; with max_ndim 1 only vectors pass.
    if (nd < 1 || nd > max_ndim) raise(refuse());
    // require(arr, None, "CA") keeps the dtype and copies only when arr is not C-contiguous or not
    // aligned; unlike the conversion above, a failure here raises NumPy's own exception.
    out = PyObject_CallFunctionObjArgs(require, arr.ptr(), Py_None, contiguous_aligned, nullptr);
    if (!out) throw nb::python_error();
    return nb::steal(out);
}

F64Channels::F64Channels(nb::handle obj, const char* param) {
    // array_ keeps the converted array alive, so data_ stays valid for this object's lifetime.
    array_ = real_array(obj, param, 2, "a 1-D or 2-D array-like of real numbers (channels along the last axis)");
    auto a = nb::cast<nb::ndarray<const double, nb::c_contig>>(array_);
    // A 1-D input counts as one row: shape (n,) gives 1 x n, shape (3, n) gives 3 x n.
    two_d_ = a.ndim() == 2;
    rows_ = two_d_ ? a.shape(0) : 1;
    cols_ = two_d_ ? a.shape(1) : a.shape(0);
    data_ = a.data();
}

F64Array::F64Array(nb::handle obj, const char* param) {
    // The in-place path needs a 1-D buffer of 8-byte native doubles; lists, integer, float32,
    // big-endian or 2-D inputs go through real_array, and converted_ keeps its result alive.
    if (!array_.get(obj) || array_.ndim() != 1 || array_.itemsize() != 8 || array_.format() != 'd') {
        converted_ = real_array(obj, param, 1, "a 1-D array-like of real numbers");
        auto a = nb::cast<nb::ndarray<const double, nb::c_contig>>(converted_);
        data_ = a.data();
        size_ = a.shape(0);
        return;
    }
    const Py_buffer& v = array_.view();
    size_ = array_.shape(0);
    // Null strides mean C order, one 8-byte step per element.
    Py_ssize_t stride = v.strides ? v.strides[0] : 8;
    auto addr = reinterpret_cast<std::uintptr_t>(v.buf);
    // With 0 or 1 elements the stride is never used; a view such as a[::2] has stride 16 and is
    // copied.
    if ((stride == 8 || size_ <= 1) && addr % alignof(double) == 0) {
        data_ = static_cast<const double*>(v.buf);
        return;
    }
    copy_.resize(size_);
    double* out = copy_.data();
    // memcpy reads each element whatever the alignment of its source address.
    array_.each([&](const char* p) { std::memcpy(out++, p, sizeof(double)); });
    data_ = copy_.data();
}

void* allocate_array(std::size_t count, std::size_t size) {
    // 2 MiB, the alignment used for large blocks.
    constexpr std::size_t kHuge = 2u << 20;
    std::size_t bytes = 0;
    // A count * size that overflows size_t is reported as bad_alloc, the same as a failed
    // allocation.
    if (__builtin_mul_overflow(count, size, &bytes)) throw std::bad_alloc();
    void* data = nullptr;
    // Only blocks of 4 MiB or more are aligned; aligned_alloc needs a size that is a multiple of
    // the alignment, so 5 MiB is rounded up to 6 MiB.
    if (bytes >= 2 * kHuge) {
        std::size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
        data = std::aligned_alloc(kHuge, rounded);
        // madvise is advisory and its result is ignored; the memory is usable either way.
        if (data) ::madvise(data, rounded, MADV_HUGEPAGE);
    } else {
        // Zero bytes still allocate one, so an empty array gets a non-null pointer that the check
        // below does not take for a failure.
        data = std::malloc(bytes ? bytes : 1);
    }
    if (!data) throw std::bad_alloc();
    return data;
}

// Blocks from both malloc and aligned_alloc are released with free.
void free_array(void* p) noexcept { std::free(p); }

}  // namespace tarvex::py
