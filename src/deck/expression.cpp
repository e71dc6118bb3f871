/*
 * Evaluates one expression by recursive descent: run calls sum (+ and -), which calls product (*
 * and /), then unary (leading signs), then power (** and ^), then primary (parentheses, numbers,
 * names, calls). Each level writes its value into a double& and returns false on failure; fail
 * keeps the first message, so the innermost error is the one reported. sum, unary and primary bump
 * a depth counter and stop past kMaxExpressionDepth. Parameter names go to the caller's
 * NameLookup, while pi and function names are handled here.
 */
#include "deck/expression.hpp"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "parser/field.hpp"
#include "util/text.hpp"

namespace tarvex {

namespace {

bool name_start(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool name_char(char c) noexcept { return name_start(c) || (c >= '0' && c <= '9'); }
bool digit(char c) noexcept { return c >= '0' && c <= '9'; }

struct Failure {
    std::string reason;
};

// One parser per evaluation; pos_ is the only cursor and moves forward only, apart from the
// exponent back-off in number.
class Parser {
public:
    Parser(std::string_view text, const NameLookup& lookup) : s_(text), lookup_(lookup) {}

    ExprResult run() {
        ExprResult out;
        skip();
        // Whitespace-only text counts as empty.
        if (pos_ >= s_.size()) {
            out.error = "empty expression";
            return out;
        }
        double v = 0;
        if (!sum(v)) {
            out.error = error_;
            return out;
        }
        skip();
        // Leftover text is an error with a 1-based position; e.g. "1 2" stops after 1 and reports
        // unexpected '2' at position 3.
        if (pos_ < s_.size()) {
            out.error = "unexpected '" + std::string(1, s_[pos_]) + "' at position " + std::to_string(pos_ + 1);
            return out;
        }
        // Overflow such as exp(1000) yields infinity, which is rejected here.
        if (!std::isfinite(v)) {
            out.error = "the result is not a finite number";
            return out;
        }
        out.value = v;
        return out;
    }

private:
    // Always returns false so callers can write return fail(...); a later message never replaces
    // the first.
    bool fail(std::string reason) {
        if (error_.empty()) error_ = std::move(reason);
        return false;
    }
    void skip() noexcept {
        while (pos_ < s_.size() && text::is_ws(s_[pos_])) ++pos_;
    }
    // Skips whitespace and consumes nothing.
    bool peek(char c) noexcept {
        skip();
        return pos_ < s_.size() && s_[pos_] == c;
    }
    // Consumes the operator when present; both ** and ^ mean power.
    bool power_op() noexcept {
        skip();
        if (pos_ + 1 < s_.size() && s_[pos_] == '*' && s_[pos_ + 1] == '*') {
            pos_ += 2;
            return true;
        }
        if (pos_ < s_.size() && s_[pos_] == '^') {
            ++pos_;
            return true;
        }
        return false;
    }

    // Counts the nesting for the lifetime of a frame, so the count drops on every return path.
    struct Depth {
        Parser& p;
        explicit Depth(Parser& parser) : p(parser) { ++p.depth_; }
        ~Depth() { --p.depth_; }
    };
    // True only past the limit; fail returns false, so !fail(...) both records the message and
    // makes the result true.
    bool too_deep() { return depth_ > kMaxExpressionDepth && !fail("nested deeper than " + std::to_string(kMaxExpressionDepth) + " levels"); }

    // Left-associative: "8-3-2" is (8-3)-2 = 3; each operand is a product, so "2+3*4" is 14.
    bool sum(double& v) {
        Depth d(*this);
        if (too_deep() || !product(v)) return false;
        for (;;) {
            skip();
            if (pos_ >= s_.size() || (s_[pos_] != '+' && s_[pos_] != '-')) return true;
            char op = s_[pos_++];
            double r = 0;
            if (!product(r)) return false;
            v = op == '+' ? v + r : v - r;
        }
    }

    bool product(double& v) {
        if (!unary(v)) return false;
        for (;;) {
            skip();
            if (pos_ >= s_.size() || (s_[pos_] != '*' && s_[pos_] != '/')) return true;
            if (s_[pos_] == '*' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '*') return true;  // a power: lower down
            char op = s_[pos_++];
            double r = 0;
            if (!unary(r)) return false;
            if (op == '/') {
                // Dividing by zero is an error rather than infinity.
                if (r == 0.0) return fail("division by zero");
                v /= r;
            } else {
                v *= r;
            }
        }
    }

    // Signs nest, so "--2" is 2, and bind looser than power: "-2**2" negates 2**2 and gives -4.
    bool unary(double& v) {
        Depth d(*this);
        if (too_deep()) return false;
        skip();
        if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) {
            // A minus before an & is a negated reference; here it is the same sign.
            char op = s_[pos_++];
            if (!unary(v)) return false;
            if (op == '-') v = -v;
            return true;
        }
        return power(v);
    }

    // The exponent is parsed by unary, so "2**-1" is 0.5 and "2**3**2" is 2**9 = 512.
    bool power(double& v) {
        if (!primary(v)) return false;
        if (!power_op()) return true;
        double e = 0;
        if (!unary(e)) return false;  // right-associative: a**b**c is a**(b**c)
        // Zero to a negative power would be infinite.
        if (v == 0.0 && e < 0) return fail("division by zero");
        v = std::pow(v, e);
        // e.g. (-8)**(1/3): pow gives NaN for a negative base and a fractional exponent.
        if (std::isnan(v)) return fail("a negative number raised to a fractional power");
        return true;
    }

    // Digits, an optional fraction and an optional exponent marked e, E, d or D; ".5" also arrives
    // here because primary sends a leading '.' too.
    bool number(double& v) {
        std::size_t start = pos_;
        while (pos_ < s_.size() && digit(s_[pos_])) ++pos_;
        if (pos_ < s_.size() && s_[pos_] == '.') {
            ++pos_;
            while (pos_ < s_.size() && digit(s_[pos_])) ++pos_;
        }
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E' || s_[pos_] == 'd' || s_[pos_] == 'D')) {
            std::size_t mark = pos_++;
            if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
            if (pos_ < s_.size() && digit(s_[pos_])) {
                while (pos_ < s_.size() && digit(s_[pos_])) ++pos_;
            } else {
                pos_ = mark;  // "2e" is no exponent
            }
        }
        // The collected text is converted by Field::as_f64, which decides what counts as
        // malformed.
        auto parsed = Field::as_f64(s_.substr(start, pos_ - start));
        if (!parsed) return fail("malformed number '" + std::string(s_.substr(start, pos_ - start)) + "'");
        v = *parsed;
        return true;
    }

    // Expects pos_ on '('; "f()" yields no arguments, which call then rejects through its count
    // check.
    bool arguments(std::vector<double>& args) {
        ++pos_;  // '('
        if (peek(')')) {
            ++pos_;
            return true;
        }
        for (;;) {
            double a = 0;
            // Each argument is a full expression, so commas inside nested calls belong to those
            // calls.
            if (!sum(a)) return false;
            args.push_back(a);
            skip();
            if (pos_ < s_.size() && s_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (pos_ < s_.size() && s_[pos_] == ')') {
                ++pos_;
                return true;
            }
            return fail("missing ')'");
        }
    }

    bool call(std::string_view name, const std::vector<double>& a, double& v) {
        std::string f(name);
        // ASCII lower-casing makes "SIN" and "sin" the same function.
        for (char& c : f) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        auto arity = [&](std::size_t n) {
            return a.size() == n || fail("function " + f + " takes " + std::to_string(n) + " argument" +
                                          (n == 1 ? "" : "s") + ", got " + std::to_string(a.size()));
        };
        auto domain = [&](bool ok) { return ok || fail("function " + f + " is not defined for its argument"); };
        // Any count of one or more arguments.
        if (f == "min" || f == "max") {
            if (a.empty()) return fail("function " + f + " takes at least 1 argument, got 0");
            v = a[0];
            for (double x : a) v = f == "min" ? std::min(v, x) : std::max(v, x);
            return true;
        }
        if (f == "atan2" || f == "sign" || f == "mod") {
            if (!arityq(a, 2, f)) return false;
            if (f == "atan2") v = std::atan2(a[0], a[1]);
            else if (f == "sign") v = a[1] >= 0 ? std::fabs(a[0]) : -std::fabs(a[0]);
            else {
                if (a[1] == 0.0) return fail("division by zero");
                // fmod keeps the sign of the first argument: mod(-7, 3) is -1.
                v = std::fmod(a[0], a[1]);
            }
            return true;
        }
        static const char* const kOne[] = {"sin", "cos", "tan", "csc", "sec", "ctn", "asin", "acos", "atan",
                                           "sinh", "cosh", "tanh", "asinh", "acosh", "atanh", "sqrt", "abs",
                                           "exp", "log", "log10", "int", "aint", "nint", "anint", "float"};
        bool known = false;
        for (const char* k : kOne) known = known || f == k;
        // Unknown names are reported before the count, with the name as written.
        if (!known) return fail("unknown function '" + std::string(name) + "'");
        if (!arity(1)) return false;
        double x = a[0];
        if (f == "sin") v = std::sin(x);
        else if (f == "cos") v = std::cos(x);
        else if (f == "tan") v = std::tan(x);
        else if (f == "csc") { if (!domain(std::sin(x) != 0.0)) return false; v = 1.0 / std::sin(x); }
        else if (f == "sec") { if (!domain(std::cos(x) != 0.0)) return false; v = 1.0 / std::cos(x); }
        else if (f == "ctn") { if (!domain(std::sin(x) != 0.0)) return false; v = std::cos(x) / std::sin(x); }
        else if (f == "asin") { if (!domain(x >= -1 && x <= 1)) return false; v = std::asin(x); }
        else if (f == "acos") { if (!domain(x >= -1 && x <= 1)) return false; v = std::acos(x); }
        else if (f == "atan") v = std::atan(x);
        else if (f == "sinh") v = std::sinh(x);
        else if (f == "cosh") v = std::cosh(x);
        else if (f == "tanh") v = std::tanh(x);
        else if (f == "asinh") v = std::asinh(x);
        else if (f == "acosh") { if (!domain(x >= 1)) return false; v = std::acosh(x); }
        else if (f == "atanh") { if (!domain(x > -1 && x < 1)) return false; v = std::atanh(x); }
        else if (f == "sqrt") { if (!domain(x >= 0)) return false; v = std::sqrt(x); }
        else if (f == "abs") v = std::fabs(x);
        else if (f == "exp") v = std::exp(x);
        else if (f == "log") { if (!domain(x > 0)) return false; v = std::log(x); }
        else if (f == "log10") { if (!domain(x > 0)) return false; v = std::log10(x); }
        else if (f == "int" || f == "aint") v = std::trunc(x);
        else if (f == "nint" || f == "anint") v = std::round(x);
        else v = x;  // float
        return true;
    }

    // Used only for the two-argument functions, hence the fixed plural.
    bool arityq(const std::vector<double>& a, std::size_t n, const std::string& f) {
        return a.size() == n || fail("function " + f + " takes " + std::to_string(n) + " arguments, got " +
                                     std::to_string(a.size()));
    }

    bool primary(double& v) {
        Depth d(*this);
        if (too_deep()) return false;
        skip();
        if (pos_ >= s_.size()) return fail("the expression ends early");
        char c = s_[pos_];
        // A parenthesised group restarts at sum, and its depth counts toward the limit.
        if (c == '(') {
            ++pos_;
            if (!sum(v)) return false;
            if (!peek(')')) return fail("missing ')'");
            ++pos_;
            return true;
        }
        if (digit(c) || c == '.') return number(v);
        bool amp = false;
        if (c == '&') {
            amp = true;
            ++pos_;
        }
        // A name must start with a letter or underscore.
        if (pos_ >= s_.size() || !name_start(s_[pos_])) {
            if (amp) return fail("a name must follow '&'");
            return fail("unexpected '" + std::string(1, c) + "' at position " + std::to_string(pos_ + 1));
        }
        std::size_t start = pos_;
        while (pos_ < s_.size() && name_char(s_[pos_])) ++pos_;
        std::string_view name = s_.substr(start, pos_ - start);
        // Only a bare name before '(' is a call; after '&' the name is a parameter and the '(' is
        // left for run to report.
        if (!amp && peek('(')) {
            std::vector<double> args;
            if (!arguments(args)) return false;
            return call(name, args, v);
        }
        // Only bare pi is the constant; &pi is looked up as a parameter.
        if (!amp && text::iequals(name, "pi")) {
            v = 3.14159265358979323846;
            return true;
        }
        // Every other name, bare or with '&', is answered by the lookup.
        NameValue nv = lookup_(name);
        switch (nv.kind) {
            case NameValue::Kind::Number: v = nv.number; return true;
            case NameValue::Kind::Character:
                return fail("character parameter &" + std::string(name) + " in arithmetic");
            case NameValue::Kind::Undefined: return fail("undefined parameter &" + std::string(name));
            case NameValue::Kind::Failed:
                return fail("parameter &" + std::string(name) + " has no value (" + nv.reason + ")");
        }
        // Reached only for a kind outside the four listed.
        return false;
    }

    // A view of the caller's text and a reference to its lookup; evaluate_expression keeps both
    // alive for the whole evaluation.
    std::string_view s_;
    const NameLookup& lookup_;
    std::size_t pos_ = 0;
    std::size_t depth_ = 0;
    std::string error_;
};

}  // namespace

ExprResult evaluate_expression(std::string_view text, const NameLookup& lookup) {
    // A fresh parser per call, so no position, depth or error carries over.
    return Parser(text, lookup).run();
}

}  // namespace tarvex
