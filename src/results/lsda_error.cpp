/*
 * Builds the unknown-name error with nearest-name suggestions and formats each error kind's
 * message.
 */
#include "results/lsda_error.hpp"

#include <string_view>

#include "util/closest.hpp"

namespace tarvex::results {

// The suggestion note is computed from views over known, so known must stay alive only for this
// call; the name itself becomes the error text.
LsdaError LsdaError::unknown_name(std::string name, const std::vector<std::string>& known) {
    std::vector<std::string_view> views(known.begin(), known.end());
    std::vector<std::string> close = text::closest_names(name, views);
    LsdaError e = symbol_not_found(std::move(name));
    e.notes.push_back(text::names_note(close, views));
    return e;
}

std::string LsdaError::message() const {
    switch (kind) {
        case Kind::Io: return "IO error: " + text;
        case Kind::InvalidDataTypeSize: return "Invalid data type size";
        case Kind::FileNotFound: return "File not found";
        case Kind::SymbolNotFound: return "Symbol not found: " + text;
        case Kind::InvalidPath: return "Invalid path: " + text;
        case Kind::Conversion: return "Conversion error: " + text;
        case Kind::Utf8: return "UTF-8 error: " + text;
        case Kind::EntityNotFound: return text;
    }
    // Reached only for a kind value outside the enumerators, which then shows its bare text.
    return text;
}

}  // namespace tarvex::results
