/*
 * Builds Io errors from a system error number and renders the user-facing text of each error kind;
 * only NotD3plot ignores the stored text.
 */
#include "results/d3plot_error.hpp"

namespace tarvex::d3plot {

D3plotError D3plotError::io(int err, std::string path) { return {Kind::Io, os_text(err), std::move(path), err, {}}; }

std::string D3plotError::message() const {
    switch (kind) {
        case Kind::Io: return "io: " + text;
        case Kind::NotD3plot: return "not a recognizable d3plot (could not determine word size)";
        case Kind::Message:
        case Kind::Missing: return text;
    }
    return text;
}

}  // namespace tarvex::d3plot
