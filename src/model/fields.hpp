// Named field reads and writes of one block: through the library layout
// (entity reads) or through a caller layout registered on the deck first
// (keyword handles), and the references a block's fields make.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deck/deck.hpp"
#include "keywords/library.hpp"
#include "model/value.hpp"

namespace tarvex::model {

// The typed value of a named library field of record `record` of a block:
// integers read as ids (integer, else truncated float), floats in plain
// decimal syntax, strings trimmed; nothing where the field, its line or a
// readable value is missing.  With `defaults`, a blank field or a left-out
// card reads as the field's default (nothing when the manual gives none).
// A field holding a parameter reference (&name, -&name) reads as the
// parameter's value unless `resolve` is false (then as written).
std::optional<Value> entity_field(const Deck& deck, std::size_t file, std::size_t block, std::uint32_t record,
                                  std::string_view name, bool defaults = false, bool resolve = true);

// The value of the record's first field that references `kind` (alone or in
// an any-of list) and holds a number; nothing when none does.
std::optional<std::int64_t> first_ref_to(const Deck& deck, std::size_t file, std::size_t block, std::uint32_t record,
                                         EntityKind kind);

// The default of a library field as a typed value; nothing when it has none.
std::optional<Value> default_value(const keywords::FieldDef& field);

// A located field of a keyword occurrence.
struct FieldLoc {
    const Deck* deck = nullptr;
    std::size_t file = 0, block = 0;
    std::size_t line = 0;   // data-line index
    std::size_t field = 0;  // index within the card
    // The card: library fields, or a caller layout's card.
    const keywords::CardDef* lib_card = nullptr;
    const Card* user_card = nullptr;
};

// The named field of a block: the registered caller layout of its canonical
// base first, else the library entry; nothing when the layout lacks the
// field or the block lacks its data line.
// `record` picks the record of a library layout (several parts in one block).
std::optional<FieldLoc> keyword_field(const Deck& deck, std::size_t file, std::size_t block, std::string_view name,
                                      std::uint32_t record = 0);

// The field's bytes on its line; nothing when it has none.
std::optional<std::string_view> raw_bytes(const FieldLoc& loc);
// The typed value (never fails: a blank int field reads as an empty Str);
// a parameter reference reads as the parameter's value unless `resolve` is false.
Value field_value(const FieldLoc& loc, bool resolve = true);

// The named field of a block read as Keyword.field reads it: nothing when the
// layout lacks the field; else its value (field_value).  With `defaults`, a
// blank library field or one whose card the block leaves out reads as the
// field's default where the manual gives one.
std::optional<Value> keyword_field_value(const Deck& deck, std::size_t file, std::size_t block,
                                         std::string_view name, bool defaults, bool resolve = true);

// Where a field write goes: the column widths of the field's card (caller
// layouts: each width repeated max(count, 1) times; doubled in long format)
// and the column index.
struct FieldWrite {
    std::size_t line;
    std::size_t column;
    std::vector<std::size_t> widths;
};
FieldWrite field_write_target(const FieldLoc& loc);

}  // namespace tarvex::model
