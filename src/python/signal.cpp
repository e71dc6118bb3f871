// Python face of the signal functions: cfc, butterworth, filtfilt, integrate,
// differentiate, decimate and resample_linear.  The values are any array-like
// of real numbers: 1-D, one channel, on the calling thread with the
// interpreter lock held; or 2-D, channels along the first axis and samples
// along the last (SciPy's axis=-1), the channels spread over the pool with the
// lock released.  Arguments are converted in signature order.
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>

#include "python/bindings.hpp"
#include "python/frame.hpp"
#include "results/signal.hpp"
#include "util/pool.hpp"

namespace tarvex::py {

namespace {

// Return annotation shared by every nb::sig below.
#define TARVEX_F64_ARRAY "numpy.typing.NDArray[numpy.float64]"


// The vector moves into storage owned by the NumPy array, so returning it copies no samples.
nb::object to_array(std::vector<double>&& v) { return nb::cast(to_numpy_1d(std::move(v))); }

// These overloads let per_channel accept f's result whether it is a plain vector or a Result; the
// Result form raises its error through unwrap.
std::vector<double> value_of(std::vector<double>&& v) { return std::move(v); }
std::vector<double> value_of(Result<std::vector<double>>&& r) { return unwrap(std::move(r)); }

// f(channel) for every channel: a 1-D input gives f's array, a 2-D one the
// arrays of its channels stacked (channels, n).  f returns a vector or a
// Result of one; the first failing channel's error is raised.
template <class F>
nb::object per_channel(const F64Channels& x, F&& f) {
    // A 1-D input runs on the calling thread with the interpreter lock held, and its one array is
    // returned as it is.
    if (!x.two_d()) return to_array(value_of(f(signal::Span{x.channel(0), x.samples()})));
    using R = decltype(f(signal::Span{x.channel(0), x.samples()}));
    const std::size_t rows = x.channels();
    // Zero channels give an empty (0, 0) array without calling f.
    if (rows == 0) return OwnedArray<double>(0).to_numpy({0, 0});
    // The first channel tells the output's length (every channel has the
    // input's); the others write straight into the output, in parallel.
    std::vector<double> first = value_of(released([&] { return f(signal::Span{x.channel(0), x.samples()}); }));
    const std::size_t cols = first.size();
    // rows * cols doubles: 3 channels of 1000 output samples allocate 3000, and a byte count that
    // overflows is reported as bad_alloc.
    OwnedArray<double> arr(rows * cols);
    double* out = arr.data();
    // The copy is skipped for cols 0, where first.data() may be null.
    if (cols) std::memcpy(out, first.data(), cols * sizeof(double));
    // One error slot per channel, written only by the worker that handles that channel, so the
    // slots need no lock.
    std::vector<std::optional<Error>> failed(rows);
    released([&] {
        // Channels 1 to rows - 1 are split over the pool; each worker writes only the rows it was
        // given, so no two workers touch the same part of out.
        pool::parallel_for(1, rows, 1, [&](std::size_t lo, std::size_t hi) {
            for (std::size_t i = lo; i < hi; ++i) {
                R r = f(signal::Span{x.channel(i), x.samples()});
                const std::vector<double>* v = nullptr;
                if constexpr (std::is_same_v<R, std::vector<double>>) {
                    v = &r;
                } else {
                    if (!r.ok()) {
                        // A failing channel is recorded and skipped; the remaining channels still
                        // run.
                        failed[i] = r.error();
                        continue;
                    }
                    v = &r.value();
                }
                // Row i starts at out + i * cols: with cols 4, channel 2 is written from out + 8.
                if (v->size() == cols && cols) std::memcpy(out + i * cols, v->data(), cols * sizeof(double));
            }
        });
        // The value returned here is discarded.
        return 0;
    });
    // Errors are raised once every channel has finished and the lock is held again; the lowest
    // failing channel's error wins, and arr's destructor frees the buffer on that path.
    for (auto& e : failed)
        if (e) raise(*e);
    // The buffer passes to the returned NumPy array, and arr no longer frees it.
    return arr.to_numpy({rows, cols});
}

#define TARVEX_SIGNAL_IN "numpy.typing.ArrayLike"
#define TARVEX_SIGNAL_DT_DOC \
    "  Times and intervals are in seconds: a binout's time axis is in the model's time unit, often " \
    "milliseconds, so convert it first (``dt = (t[1] - t[0]) * 1e-3`` for a model in ms).\n\n" \
    "``values`` is any array-like of real numbers (a list, an integer, float32 or non-contiguous array): " \
    "1-D for one channel, or 2-D with the channels along the first axis and the samples along the last " \
    "(SciPy's ``axis=-1``), filtered channel by channel in parallel; the input is never modified."

// The filter order: an int from 0 to 4294967295.
std::uint32_t arg_order(nb::handle arg) {
    // The argument is first checked as an integer by arg_int and then read as a 64-bit value.
    nb::object h = arg_int(arg, "order");
    long long v = PyLong_AsLongLong(h.ptr());
    if (v == -1 && PyErr_Occurred()) throw nb::python_error();  // beyond the 64-bit range
    // Negative values and values above 2**32 - 1 raise OverflowError: an order of -1 or of
    // 4294967296 both fail here.
    if (v < 0 || v > 4294967295LL) raise(Error::overflow("out of range integral type conversion attempted"));
    return static_cast<std::uint32_t>(v);
}

}  // namespace

void bind_cfc(nb::module_& m) {
    m.def(
        "cfc",
        [](nb::handle values, nb::handle cfc_class, nb::handle dt) {
            // Arguments convert in signature order, so a bad values argument is reported before a
            // bad cfc or dt.
            F64Channels x(values, "values");
            const double c = arg_f64(cfc_class, "cfc");
            const double step = arg_f64(dt, "dt");
            // c and step are captured by reference; they live until per_channel, and with it every
            // worker, has finished.
            return per_channel(x, [&](signal::Span s) { return signal::cfc(s, c, step); });
        },
        nb::arg("values").none(), nb::arg("cfc").none(), nb::arg("dt").none(),
        nb::sig("def cfc(values: " TARVEX_SIGNAL_IN ", cfc: float, dt: float) -> " TARVEX_F64_ARRAY),
        "Zero-phase SAE J211 channel-frequency-class low-pass filter.\n\n"
        "``cfc`` is the channel frequency class in Hz (60, 180, 600, 1000 or any other value) and ``dt`` "
        "the sample interval in seconds.  The second-order J211 design is run forward and backward "
        "(see ``filtfilt``), so the output has no phase shift and is as long as ``values``.  ``cfc`` and "
        "``dt`` are not validated: zero gives non-finite output." TARVEX_SIGNAL_DT_DOC);
}

void bind_filtfilt(nb::module_& m) {
    m.def(
        "filtfilt",
        [](nb::handle b, nb::handle a, nb::handle values) {
            // The coefficients are converted once, before the channels, and every channel's call
            // reads the same vectors.
            std::vector<double> bv = arg_f64_sequence(b, "b");
            std::vector<double> av = arg_f64_sequence(a, "a");
            F64Channels x(values, "values");
            return per_channel(x, [&](signal::Span s) { return signal::filtfilt(bv, av, s); });
        },
        nb::arg("b").none(), nb::arg("a").none(), nb::arg("values").none(),
        nb::sig("def filtfilt(b: collections.abc.Sequence[float], a: collections.abc.Sequence[float], values: " TARVEX_SIGNAL_IN
                ") -> " TARVEX_F64_ARRAY),
        "Zero-phase forward-backward filtering through the transfer function ``b`` / ``a``.\n\n"
        "The coefficients are divided by ``a[0]`` and the shorter list is padded with zeros.  The "
        "channel is extended at both ends by an odd reflection of ``min(len(values) - 1, 3 * ntaps)`` "
        "samples, filtered forward and then backward starting from the steady-state filter state, and "
        "cut back to its length.  Fewer than two samples or taps return a copy (the gain of a "
        "single-coefficient filter is not applied).  An empty ``a`` raises ValueError.\n\n"
        "``values`` is any array-like of real numbers, 1-D or 2-D (channels along the first axis, filtered "
        "along the last, as SciPy's ``axis=-1``, in parallel); the input is never modified.");
}

void bind_butterworth(nb::module_& m) {
    m.def(
        "butterworth",
        [](nb::handle values, nb::handle order, nb::handle cutoff, nb::handle fs, nb::handle btype) {
            F64Channels x(values, "values");
            // Only the 32-bit range is checked here; the other limits the docstring lists are not
            // checked in this function.
            const std::uint32_t n = arg_order(order);
            const double fc = arg_f64(cutoff, "cutoff");
            const double rate = arg_f64(fs, "fs");
            // A missing btype and an explicit None both mean low-pass; any other word goes to
            // parse_band_type, whose error unwrap raises before any filtering.
            const std::string word = btype.is_none() ? std::string("low") : arg_str(btype, "btype");
            const signal::BandType band = unwrap(signal::parse_band_type(word));
            return per_channel(x, [&](signal::Span s) { return signal::butterworth(s, n, fc, rate, band); });
        },
        nb::arg("values").none(), nb::arg("order").none(), nb::arg("cutoff").none(), nb::arg("fs").none(), nb::arg("btype").none() = nb::str("low"),
        nb::sig("def butterworth(values: " TARVEX_SIGNAL_IN
                ", order: int, cutoff: float, fs: float, btype: str | None = 'low') -> " TARVEX_F64_ARRAY),
        "Zero-phase digital Butterworth filter.\n\n"
        "``order`` poles, corner ``cutoff`` Hz at sampling rate ``fs`` Hz, ``btype`` one of 'low', "
        "'lowpass', 'high', 'highpass' (None means 'low').  The standard design (analogue prototype, pre-warping, "
        "bilinear transform) is run forward and backward (see ``filtfilt``).  Raises ValueError for "
        "another ``btype``, a cutoff <= 0, a cutoff not below fs / 2, or an order above 10000; "
        "OverflowError for an order outside 0 .. 4294967295.  Order 0 returns a copy.  ``fs`` is in Hz (1 / the "
        "interval in seconds).\n\n"
        "``values`` is any array-like of real numbers, 1-D or 2-D (channels along the first axis, filtered "
        "along the last, in parallel); the input is never modified.");
}

void bind_integrate(nb::module_& m) {
    m.def(
        "integrate",
        [](nb::handle values, nb::handle dt) {
            F64Channels x(values, "values");
            // dt is read as a double with no range check here.
            const double step = arg_f64(dt, "dt");
            return per_channel(x, [&](signal::Span s) { return signal::integrate(s, step); });
        },
        nb::arg("values").none(), nb::arg("dt").none(),
        nb::sig("def integrate(values: " TARVEX_SIGNAL_IN ", dt: float) -> " TARVEX_F64_ARRAY),
        "Cumulative trapezoidal integral starting at 0, as long as ``values``." TARVEX_SIGNAL_DT_DOC);
}

void bind_differentiate(nb::module_& m) {
    m.def(
        "differentiate",
        [](nb::handle values, nb::handle dt) {
            F64Channels x(values, "values");
            const double step = arg_f64(dt, "dt");
            return per_channel(x, [&](signal::Span s) { return signal::differentiate(s, step); });
        },
        nb::arg("values").none(), nb::arg("dt").none(),
        nb::sig("def differentiate(values: " TARVEX_SIGNAL_IN ", dt: float) -> " TARVEX_F64_ARRAY),
        "Derivative by central differences, one-sided at both ends; one sample gives [0.0]." TARVEX_SIGNAL_DT_DOC);
}

void bind_decimate(nb::module_& m) {
    m.def(
        "decimate",
        [](nb::handle values, nb::handle factor) {
            F64Channels x(values, "values");
            // arg_count gives an unsigned 64-bit factor: with 3, samples 0, 3, 6 and so on are
            // kept.
            const std::uint64_t f = arg_count(factor, "factor");
            return per_channel(x, [&](signal::Span s) { return signal::decimate(s, f); });
        },
        nb::arg("values").none(), nb::arg("factor").none(),
        nb::sig("def decimate(values: " TARVEX_SIGNAL_IN ", factor: int) -> " TARVEX_F64_ARRAY),
        "Every ``factor``-th sample, starting with the first; ``factor`` 0 or 1 returns a copy.\n\n"
        "No anti-alias filtering: low-pass filter first (for example with ``cfc``).  The new interval "
        "is ``dt * factor``.  ``values`` is 1-D or 2-D (channels along the first axis), as for ``cfc``.");
}

void bind_resample_linear(nb::module_& m) {
    m.def(
        "resample_linear",
        [](nb::handle values, nb::handle dt_in, nb::handle dt_out) {
            F64Channels x(values, "values");
            const double din = arg_f64(dt_in, "dt_in");
            const double dout = arg_f64(dt_out, "dt_out");
            // The output length differs from the input's: n = 5, dt_in 1 and dt_out 2 give floor(4
            // * 1 / 2) + 1 = 3 samples, which is why per_channel sizes its output from channel 0.
            return per_channel(x, [&](signal::Span s) { return signal::resample_linear(s, din, dout); });
        },
        nb::arg("values").none(), nb::arg("dt_in").none(), nb::arg("dt_out").none(),
        nb::sig("def resample_linear(values: " TARVEX_SIGNAL_IN ", dt_in: float, dt_out: float) -> " TARVEX_F64_ARRAY),
        "Linear interpolation from interval ``dt_in`` onto interval ``dt_out``.\n\n"
        "The output has ``floor((n - 1) * dt_in / dt_out) + 1`` samples, the last at or before the last "
        "input time.  A non-positive interval or an empty input gives an empty array; one sample is "
        "returned as is.  An output of 2**32 samples or more raises ValueError.  ``values`` is 1-D or 2-D "
        "(channels along the first axis), as for ``cfc``.");
}

}  // namespace tarvex::py
