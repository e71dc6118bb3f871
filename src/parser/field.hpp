// Card fields: the tolerant number readers and cutting a card line into values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex {

enum class CardFormat : std::uint8_t { Fixed = 0, Long = 1, Free = 2 };

struct Field {
    // Optional sign and digits only; out of the int64 range is no value.
    static std::optional<std::int64_t> as_i64(std::string_view bytes) noexcept;
    // An integer field as the solver reads it: as_i64, or digits with a
    // decimal point and a zero fraction ("3.", "-12.00") as that integer;
    // any other fraction ("3.5") is no value.
    static std::optional<std::int64_t> as_int(std::string_view bytes) noexcept;
    // Standard decimal syntax, inf/infinity/nan, then Fortran D exponents,
    // then exponents written without the letter ("1.5-3").
    static std::optional<double> as_f64(std::string_view bytes) noexcept;
};

// Leading blanks and trailing whitespace removed.
std::string_view trim_field(std::string_view s) noexcept;

// The common forms of the bulk readers, inline so that a column loop pays no
// call: blanks, an optional sign, digits (with a decimal point and at most 15
// significant digits for `fast_decimal`), blanks.  They give the same value as
// Field::as_int / Field::as_f64 and answer false for every other text (blank
// included), which the caller then reads with those.
inline bool fast_int(std::string_view raw, std::int64_t& out) noexcept {
    std::size_t i = 0, n = raw.size();
    while (i < n && raw[i] == ' ') ++i;
    bool neg = false;
    if (i < n && (raw[i] == '-' || raw[i] == '+')) neg = raw[i++] == '-';
    std::size_t d0 = i;
    std::int64_t v = 0;
    while (i < n && i - d0 < 18 && static_cast<unsigned>(raw[i] - '0') < 10) v = v * 10 + (raw[i++] - '0');
    if (i == d0) return false;
    std::size_t tail = i;
    while (i < n && (raw[i] == ' ' || raw[i] == '\r')) ++i;
    if (i != n || (tail < n && static_cast<unsigned>(raw[tail] - '0') < 10)) return false;
    out = neg ? -v : v;
    return true;
}

inline bool fast_decimal(std::string_view raw, double& out) noexcept {
    static constexpr double kPow10[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    std::size_t i = 0, n = raw.size();
    while (i < n && raw[i] == ' ') ++i;
    bool neg = false;
    if (i < n && (raw[i] == '-' || raw[i] == '+')) neg = raw[i++] == '-';
    std::uint64_t m = 0;
    int digits = 0, frac = 0;
    bool any = false;
    while (i < n && static_cast<unsigned>(raw[i] - '0') < 10) {
        m = m * 10 + static_cast<unsigned>(raw[i++] - '0');
        digits += (m != 0);
        any = true;
    }
    if (i < n && raw[i] == '.') {
        ++i;
        while (i < n && static_cast<unsigned>(raw[i] - '0') < 10) {
            m = m * 10 + static_cast<unsigned>(raw[i++] - '0');
            digits += (m != 0);
            ++frac;
            any = true;
        }
    }
    if (!any || digits > 15 || frac > 15) return false;
    while (i < n && (raw[i] == ' ' || raw[i] == '\r')) ++i;
    if (i != n) return false;
    double v = static_cast<double>(m) / kPow10[frac];
    out = neg ? -v : v;
    return true;
}

// Pieces of the given widths from the start of the line, trimmed; a piece
// that is not valid UTF-8 becomes empty.
std::vector<std::string> fixed_tokens(std::string_view line, const std::vector<std::size_t>& widths);

// The line without every trailing CR and LF.
std::string_view strip_crlf(std::string_view line) noexcept;

// Whether a card line is read comma-separated.
inline bool is_free_line(std::string_view line, CardFormat fmt) noexcept {
    return fmt == CardFormat::Free || line.find(',') != std::string_view::npos;
}

// Cuts one card line into consecutive values: comma pieces in comma mode,
// fixed columns otherwise (widths doubled in Long format).  `next(width)`
// returns the next value's raw bytes (not trimmed; empty when missing).
class LineCutter {
public:
    LineCutter(std::string_view line, CardFormat fmt) noexcept
        : line_(strip_crlf(line)), free_(is_free_line(line_, fmt)), scale_(fmt == CardFormat::Long ? 2 : 1) {}

    std::string_view next(std::size_t width) noexcept {
        if (free_) {
            if (done_) return {};
            std::size_t comma = line_.find(',', pos_);
            std::string_view piece;
            if (comma == std::string_view::npos) {
                piece = line_.substr(pos_);
                done_ = true;
            } else {
                piece = line_.substr(pos_, comma - pos_);
                pos_ = comma + 1;
            }
            return piece;
        }
        // Saturating: a caller's width may be anything up to 2**64 - 1.
        constexpr std::size_t kMax = static_cast<std::size_t>(-1);
        std::size_t w = width > kMax / scale_ ? kMax : width * scale_;
        std::size_t start = pos_;
        pos_ = w > kMax - pos_ ? kMax : pos_ + w;
        if (start >= line_.size()) return {};
        return line_.substr(start, w);
    }

private:
    std::string_view line_;
    bool free_;
    std::size_t scale_;
    std::size_t pos_ = 0;
    bool done_ = false;
};

}  // namespace tarvex

namespace tarvex {
// The standard decimal syntax only ([sign] digits[.digits] | .digits, an
// optional e/E exponent; inf, infinity, nan in any case), no Fortran forms;
// `s` is taken as is (no trimming).
std::optional<double> parse_standard_f64(std::string_view s) noexcept;
}  // namespace tarvex
