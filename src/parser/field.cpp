#include "parser/field.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "util/text.hpp"

namespace tarvex {

std::string_view trim_field(std::string_view s) noexcept { return text::trim_left_blanks(text::trim_right(s)); }

std::string_view strip_crlf(std::string_view line) noexcept {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    return line;
}

std::optional<std::int64_t> Field::as_i64(std::string_view s) noexcept {
    s = trim_field(s);
    if (s.empty()) return std::nullopt;
    bool neg = false;
    if (s.front() == '+' || s.front() == '-') {
        neg = s.front() == '-';
        s.remove_prefix(1);
        if (s.empty()) return std::nullopt;
    }
    // Digits only, accumulated in the unsigned range; -2**63 is the one
    // value whose magnitude exceeds the positive range.
    constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX);
    std::uint64_t v = 0;
    for (char c : s) {
        unsigned d = static_cast<unsigned char>(c) - unsigned{'0'};
        if (d > 9) return std::nullopt;
        if (v > (kMax + 1 - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    if (neg) return v == kMax + 1 ? INT64_MIN : -static_cast<std::int64_t>(v);
    if (v > kMax) return std::nullopt;
    return static_cast<std::int64_t>(v);
}

std::optional<std::int64_t> Field::as_int(std::string_view s) noexcept {
    if (auto v = as_i64(s)) return v;
    s = trim_field(s);
    std::size_t dot = s.find('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    for (char c : s.substr(dot + 1))
        if (c != '0') return std::nullopt;
    char last = s[dot - 1];
    if (last < '0' || last > '9') return std::nullopt;
    return as_i64(s.substr(0, dot));
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Standard syntax only: [sign] (digits[.digits] | .digits) [e[sign]digits],
// or inf / infinity / nan in any case.  `s` is trimmed and non-empty.
std::optional<double> parse_standard(std::string_view s) noexcept {
    std::string_view body = s;
    bool neg = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        neg = body.front() == '-';
        body.remove_prefix(1);
    }
    if (body.empty()) return std::nullopt;
    char c0 = body.front();
    if (!is_digit(c0) && c0 != '.') {
        if (text::iequals(body, "inf") || text::iequals(body, "infinity"))
            return neg ? -HUGE_VAL : HUGE_VAL;
        if (text::iequals(body, "nan")) return neg ? -std::nan("") : std::nan("");
        return std::nullopt;
    }
    // Validate the decimal form before handing it to from_chars (which would
    // also take "nan(...)" and the like), gathering the significand on the way:
    // while it stays below 2**53 and the decimal exponent within 10**22, one
    // IEEE multiplication or division gives the correctly rounded value
    // (Clinger's fast path), which is what from_chars would give.
    constexpr std::uint64_t kExactLimit = ((std::uint64_t{1} << 53) - 10) / 10;
    std::uint64_t m = 0;
    bool exact = true;
    int scale = 0;  // decimal exponent of the significand's last digit
    std::size_t i = 0, n = body.size(), digits = 0;
    auto digit = [&](char c, bool fraction) {
        if (m > kExactLimit) {
            exact = false;
            return;
        }
        m = m * 10 + static_cast<unsigned>(c - '0');
        if (fraction) --scale;
    };
    while (i < n && is_digit(body[i])) digit(body[i++], false), ++digits;
    if (i < n && body[i] == '.') {
        ++i;
        while (i < n && is_digit(body[i])) digit(body[i++], true), ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < n && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        bool eneg = false;
        if (i < n && (body[i] == '+' || body[i] == '-')) eneg = body[i++] == '-';
        std::size_t e0 = i;
        int e = 0;
        while (i < n && is_digit(body[i])) {
            if (e < 100000) e = e * 10 + (body[i] - '0');
            ++i;
        }
        if (i == e0) return std::nullopt;
        scale += eneg ? -e : e;
    }
    if (i != n) return std::nullopt;
    if (exact && scale >= -22 && scale <= 22) {
        static constexpr double kPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                              1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        double v = static_cast<double>(m);
        v = scale < 0 ? v / kPow10[-scale] : v * kPow10[scale];
        return neg ? -v : v;
    }
    double v = 0;
    auto r = std::from_chars(body.data(), body.data() + n, v);
    if (r.ptr != body.data() + n) return std::nullopt;
    if (r.ec == std::errc::result_out_of_range) {
        // Overflow or underflow: strtod rounds those to inf / 0 / subnormal.
        std::string z(body);
        v = std::strtod(z.c_str(), nullptr);
    } else if (r.ec != std::errc()) {
        return std::nullopt;
    }
    return neg ? -v : v;
}

}  // namespace

std::optional<double> Field::as_f64(std::string_view s) noexcept {
    s = trim_field(s);
    if (s.empty()) return std::nullopt;
    if (auto v = parse_standard(s)) return v;
    // Fortran styles: copy into a small buffer (fields are short).
    char stack[64];
    std::string heap;
    char* buf = stack;
    if (s.size() + 2 > sizeof(stack)) {
        heap.resize(s.size() + 2);
        buf = heap.data();
    }
    bool changed = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == 'd' || c == 'D') {
            c = 'E';
            changed = true;
        }
        buf[i] = c;
    }
    std::string_view t(buf, s.size());
    if (changed)
        if (auto v = parse_standard(t)) return v;
    for (std::size_t p = 1; p < t.size(); ++p) {
        char c = t[p], prev = t[p - 1];
        if ((c == '+' || c == '-') && (is_digit(prev) || prev == '.')) {
            // Insert 'E' before position p.
            for (std::size_t k = t.size(); k > p; --k) buf[k] = buf[k - 1];
            buf[p] = 'E';
            return parse_standard(std::string_view(buf, t.size() + 1));
        }
    }
    return std::nullopt;
}

std::vector<std::string> fixed_tokens(std::string_view line, const std::vector<std::size_t>& widths) {
    std::vector<std::string> out;
    out.reserve(widths.size());
    std::size_t pos = 0;
    for (std::size_t w : widths) {
        std::string_view piece;
        if (pos < line.size()) piece = line.substr(pos, w);
        pos += w;
        out.push_back(text::utf8_or_empty(trim_field(piece)));
    }
    return out;
}

}  // namespace tarvex

namespace tarvex {
std::optional<double> parse_standard_f64(std::string_view s) noexcept {
    if (s.empty()) return std::nullopt;
    return parse_standard(s);
}
}  // namespace tarvex
