// Arithmetic of *PARAMETER_EXPRESSION: the operators + - * / ** with
// parentheses and unary signs, numbers in the solver's syntax, parameter names
// (written bare or with a leading &), the constant pi, and the functions the
// manual lists: sin cos tan csc sec ctn asin acos atan atan2 sinh cosh tanh
// asinh acosh atanh sqrt abs sign exp log log10 min max mod int aint nint
// anint float.  Names and functions are compared without regard to case.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarvex {

// The value of a name an expression uses: a number, or why it has none.
struct NameValue {
    enum class Kind : unsigned char { Number, Character, Undefined, Failed };
    Kind kind = Kind::Undefined;
    double number = 0.0;
    std::string reason;  // Failed: why the parameter itself has no value
};

using NameLookup = std::function<NameValue(std::string_view name)>;

// The outcome of one evaluation: a finite number, or the reason it has none
// ("division by zero", "unknown function 'foo'", "undefined parameter &x", ...).
struct ExprResult {
    std::optional<double> value;
    std::string error;
};

// Nesting deeper than this (parentheses, signs, calls) is an error, not a
// deep recursion.
inline constexpr std::size_t kMaxExpressionDepth = 200;

// Evaluates `text`; `lookup` answers for every parameter name it uses.
ExprResult evaluate_expression(std::string_view text, const NameLookup& lookup);

}  // namespace tarvex
