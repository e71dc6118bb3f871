// The error of the d3plot layer (reader, writers, editor).  The binding layer
// turns Missing into KeyError and every other kind into RuntimeError, each
// with message().
#pragma once

#include <string>
#include <vector>
#include <utility>

#include "util/error.hpp"

namespace tarvex::d3plot {

struct D3plotError {
    enum class Kind { Io, NotD3plot, Message, Missing } kind = Kind::Message;
    std::string text;  // Io: the system's description; Message: the message
    std::string path;  // Io: the file it is about (may be empty)
    int os_errno = 0;  // Io: the system's error number (0 when unknown)
    std::vector<std::string> notes;  // lines shown under the message (the closest names of an unknown one)

    static D3plotError io(int err, std::string path = {});
    static D3plotError io_text(std::string t) { return {Kind::Io, std::move(t), {}, 0, {}}; }
    static D3plotError not_d3plot() { return {Kind::NotD3plot, {}, {}, 0, {}}; }
    static D3plotError msg(std::string m) { return {Kind::Message, std::move(m), {}, 0, {}}; }
    // A block or field the file does not hold.
    static D3plotError missing(std::string m) { return {Kind::Missing, std::move(m), {}, 0, {}}; }

    // The user-facing message of every kind.
    std::string message() const;
};

// A value or a D3plotError.
template <class T>
using D3Result = Result<T, D3plotError>;
using D3Status = D3Result<Unit>;

}  // namespace tarvex::d3plot
