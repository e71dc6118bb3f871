/*
 * Reads and locates named fields in one block of a deck. Entity reads (entity_field, first_ref_to)
 * go through the block's library layout. They find the card and field index by name, locate that
 * card's line in the chosen record, slice out the field's bytes, optionally substitute parameter
 * text, and then either type the slice or fall back to the field's default. Keyword reads start
 * from keyword_field, which prefers a caller layout registered under the block's canonical base
 * and otherwise uses the library. The FieldLoc it returns holds pointers to the deck and a card;
 * raw_bytes, field_value and field_write_target recompute the slice from those pointers.
 */
#include "model/fields.hpp"

#include <algorithm>

#include "model/lines.hpp"
#include "util/text.hpp"

namespace tarvex::model {

namespace {

// A count of 0 still takes one column, so both count 0 and count 1 give 1, and count 3 gives 3.
std::size_t repeat_of(const FieldSpec& f) noexcept { return std::max<std::size_t>(f.count, 1); }

// Unlike field_value, a slice that fails its type's parse gives nothing rather than falling back
// to a string; Str needs valid UTF-8 and is trimmed.
std::optional<Value> typed_library_value(std::string_view slice, FieldType ty) {
    switch (ty) {
        case FieldType::Int:
            if (auto v = read_id(slice)) return Value::of_int(*v);
            return std::nullopt;
        case FieldType::Float:
            if (auto v = parse_plain_float(slice)) return Value::of_float(*v);
            return std::nullopt;
        case FieldType::Str:
            if (!text::is_valid_utf8(slice)) return std::nullopt;
            return Value::of_str(std::string(text::trim_unicode(slice)));
    }
    return std::nullopt;
}

}  // namespace

namespace {

// A named field of the block's library layout: its card, index, and the hit
// of that card's line in the record (none when the block leaves it out).
struct LibraryField {
    // Points into layout.def's card table.
    const keywords::CardDef* card;
    std::size_t field;
    // Empty when the record has no line for this card.
    std::optional<CardHit> hit;

    const keywords::FieldDef& def() const noexcept { return card->fields()[field]; }
};

// find_field gives the card and field indices; card_line then finds that card's line within record
// `record`, taking the card index narrowed to 16 bits.
std::optional<LibraryField> library_field(const ParsedFile& f, std::size_t block, const BlockLayout& layout,
                                          std::span<const DataLine> lines, std::string_view name,
                                          std::uint32_t record = 0) {
    auto pos = keywords::find_field(*layout.def, name);
    if (!pos) return std::nullopt;
    auto hit = card_line(f, block, layout, lines, static_cast<std::uint16_t>(pos->card), record);
    return LibraryField{&layout.def->cards()[pos->card], pos->field, hit};
}

// Empty or all trailing whitespace counts as blank, since trim_right strips everything from such a
// string.
bool blank(std::string_view s) noexcept { return text::trim_right(s).empty(); }

// The library layout of a block of the deck (`lines` filled); none for an
// index outside the deck or a block without a layout.
BlockLayout deck_block_layout(const Deck& deck, std::size_t file, std::size_t block, std::vector<DataLine>& lines) {
    // An out-of-range index returns a default BlockLayout, which callers test as false.
    if (file >= deck.files.size() || block >= deck.files[file].blocks.size()) return {};
    const ParsedFile& f = deck.files[file];
    return block_layout(f, block, keyword_name(f, f.blocks[block]), lines);
}

}  // namespace

std::optional<Value> default_value(const keywords::FieldDef& field) {
    const keywords::FieldDefault* d = field.default_value();
    if (!d) return std::nullopt;
    switch (field.ty) {
        // Defaults are stored as numbers, so an Int default is truncated and clamped: 2.7 reads as
        // 2.
        case FieldType::Int: return Value::of_int(truncate_saturating(d->number));
        case FieldType::Float: return Value::of_float(d->number);
        // A Str default with no text reads as an empty string, not as nothing.
        case FieldType::Str: return Value::of_str(d->text ? std::string(d->text) : std::string());
    }
    return std::nullopt;
}

std::optional<Value> entity_field(const Deck& deck, std::size_t file, std::size_t block, std::uint32_t record,
                                  std::string_view name, bool defaults, bool resolve) {
    std::vector<DataLine> lines;
    BlockLayout layout = deck_block_layout(deck, file, block, lines);
    if (!layout) return std::nullopt;
    const ParsedFile& f = deck.files[file];
    auto lf = library_field(f, block, layout, lines, name, record);
    if (!lf) return std::nullopt;
    std::optional<std::string_view> slice;
    // The field is sliced only when its card's line is present in the record.
    if (lf->hit)
        slice = library_field_slice(line_text(f, lf->hit->begin, lf->hit->end), *lf->card, lf->field,
                                    f.blocks[block].format);
    // Substitution runs before the blank test, so a parameter whose text is blank also takes the
    // default.
    if (slice && resolve) slice = deck.field_text(file, *slice);
    // With defaults, both a missing line and a blank slice read as the default, which may itself
    // be nothing.
    if (defaults && (!slice || blank(*slice))) return default_value(lf->def());
    // Without defaults, a missing line gives nothing, while a blank slice is typed: Int and Float
    // then fail, and Str gives an empty string.
    if (!slice) return std::nullopt;
    return typed_library_value(*slice, lf->def().ty);
}

std::optional<std::int64_t> first_ref_to(const Deck& deck, std::size_t file, std::size_t block, std::uint32_t record,
                                         EntityKind kind) {
    std::vector<DataLine> lines;
    BlockLayout layout = deck_block_layout(deck, file, block, lines);
    if (!layout) return std::nullopt;
    // Cards are walked in layout order and fields in card order, and the first targeting field
    // that reads as a number wins; Str values are skipped. Each entity_field call rebuilds the
    // block layout, and blank fields are not defaulted.
    for (const keywords::CardDef& card : layout.def->cards())
        for (const keywords::FieldDef& field : card.fields()) {
            if (!field.refers.targets(kind)) continue;
            auto v = entity_field(deck, file, block, record, field.name_view());
            if (!v) continue;
            if (v->kind == Value::Kind::Int) return v->i;
            // A Float id is truncated with saturation, e.g. 7.9 gives 7.
            if (v->kind == Value::Kind::Float) return truncate_saturating(v->f);
        }
    return std::nullopt;
}

std::optional<FieldLoc> keyword_field(const Deck& deck, std::size_t file, std::size_t block, std::string_view name,
                                      std::uint32_t record) {
    if (file >= deck.files.size()) return std::nullopt;
    const ParsedFile& f = deck.files[file];
    if (block >= f.blocks.size()) return std::nullopt;
    std::string kw = keyword_name(f, f.blocks[block]);
    std::string base = keywords::canonical_base(kw);
    FieldLoc loc;
    loc.deck = &deck;
    loc.file = file;
    loc.block = block;
    std::size_t card_index = 0;
    bool found = false;
    // A caller layout registered under the canonical base takes precedence over the library and
    // ignores `record`; names match case-insensitively, and the first match in card order wins.
    auto user = deck.user_schemas.find(base);
    if (user != deck.user_schemas.end()) {
        const auto& cards = user->second.cards;
        // The `!found` test ends the outer loop after the inner break.
        for (std::size_t c = 0; c < cards.size() && !found; ++c)
            for (std::size_t k = 0; k < cards[c].size(); ++k)
                if (text::iequals(cards[c][k].name, name)) {
                    loc.user_card = &cards[c];
                    loc.field = k;
                    card_index = c;
                    found = true;
                    break;
                }
        if (!found) return std::nullopt;
        // Card c of a caller layout maps to data line c plus the keyword's title offset.
        loc.line = card_index + title_offset(kw);
        if (!data_line_at(f, block, loc.line)) return std::nullopt;
        return loc;
    }
    std::vector<DataLine> lines;
    BlockLayout layout = block_layout(f, block, kw, lines);
    if (!layout) return std::nullopt;
    auto lf = library_field(f, block, layout, lines, name, record);
    // A library card absent from the record gives nothing here; keyword_field_value then supplies
    // a default when asked.
    if (!lf || !lf->hit) return std::nullopt;
    loc.lib_card = lf->card;
    loc.field = lf->field;
    loc.line = lf->hit->line;
    return loc;
}

std::optional<Value> keyword_field_value(const Deck& deck, std::size_t file, std::size_t block,
                                         std::string_view name, bool defaults, bool resolve) {
    if (auto loc = keyword_field(deck, file, block, name)) {
        // Only library fields have defaults; caller-layout fields always read through field_value.
        if (defaults && loc->lib_card) {
            auto raw = raw_bytes(*loc);
            if (raw && resolve) raw = deck.field_text(file, *raw);
            // When the field has no default, control falls through to field_value, which reads the
            // blank as an empty Str.
            if (!raw || blank(*raw))
                if (auto d = default_value(loc->lib_card->fields()[loc->field])) return d;
        }
        return field_value(*loc, resolve);
    }
    // Reaching here means the field was not located; only a left-out library card can still yield
    // a default.
    if (!defaults || file >= deck.files.size() || block >= deck.files[file].blocks.size()) return std::nullopt;
    // A card the block leaves out: its fields take their defaults.
    const ParsedFile& f = deck.files[file];
    std::string base = keywords::canonical_base(keyword_name(f, f.blocks[block]));
    // A caller layout lacking the name gives nothing even with defaults.
    if (deck.user_schemas.count(base)) return std::nullopt;
    std::vector<DataLine> lines;
    BlockLayout layout = deck_block_layout(deck, file, block, lines);
    if (!layout) return std::nullopt;
    auto pos = keywords::find_field(*layout.def, name);
    if (!pos) return std::nullopt;
    return default_value(*pos->def);
}

// A missing data line reads as an empty line rather than failing.
std::optional<std::string_view> raw_bytes(const FieldLoc& loc) {
    const ParsedFile& f = loc.deck->files[loc.file];
    CardFormat fmt = f.blocks[loc.block].format;
    std::string_view line = data_line_at(f, loc.block, loc.line).value_or(std::string_view());
    if (loc.lib_card) return library_field_slice(line, *loc.lib_card, loc.field, fmt);
    const Card& card = *loc.user_card;
    if (loc.field >= card.size()) return std::nullopt;
    // The offset sums all repeats of the preceding fields. For fields (width 8, count 0), (width
    // 10, count 3) and target field 2 in long format: piece = 1 + 3 = 4, start = (8·1 + 10·3)·2 =
    // 76, and the width read is the target width doubled.
    std::size_t piece = 0, start = 0;
    std::size_t scale = fmt == CardFormat::Long ? 2 : 1;
    for (std::size_t k = 0; k < loc.field; ++k) {
        piece += repeat_of(card[k]);
        start += card[k].width * repeat_of(card[k]) * scale;
    }
    // Free-format lines are split by comma piece, and fixed lines by column offset; only the
    // target field's first repeat is read.
    if (is_free_line(line, fmt)) return comma_piece(line, piece);
    return fixed_slice(line, start, card[loc.field].width * scale);
}

Value field_value(const FieldLoc& loc, bool resolve) {
    auto raw = raw_bytes(loc);
    // Never fails: no bytes read as an empty Str.
    if (!raw) return Value::of_str({});
    if (resolve) raw = loc.deck->field_text(loc.file, *raw);
    FieldType ty = loc.lib_card ? loc.lib_card->fields()[loc.field].ty : (*loc.user_card)[loc.field].ty;
    if (ty == FieldType::Int) {
        if (auto v = read_id(*raw)) return Value::of_int(*v);
    } else if (ty == FieldType::Float) {
        if (auto v = parse_plain_float(*raw)) return Value::of_float(*v);
    }
    // A failed Int or Float parse falls back to the trimmed text, and invalid UTF-8 gives an empty
    // string.
    return Value::of_str(text::is_valid_utf8(*raw) ? std::string(text::trim_unicode(*raw)) : std::string());
}

FieldWrite field_write_target(const FieldLoc& loc) {
    const ParsedFile& f = loc.deck->files[loc.file];
    std::size_t scale = f.blocks[loc.block].format == CardFormat::Long ? 2 : 1;
    FieldWrite w{loc.line, 0, {}};
    if (loc.lib_card) {
        // A library card has one column per field, and the column index is the field index.
        for (const auto& field : loc.lib_card->fields()) w.widths.push_back(field.width * scale);
        w.column = loc.field;
    } else {
        const Card& card = *loc.user_card;
        for (std::size_t k = 0; k < card.size(); ++k) {
            // With the card from the raw_bytes example, widths are [8, 10, 10, 10, 8], doubled to
            // [16, 20, 20, 20, 16] in long format, and column = 1 + 3 = 4.
            for (std::size_t r = 0; r < repeat_of(card[k]); ++r) w.widths.push_back(card[k].width * scale);
            if (k < loc.field) w.column += repeat_of(card[k]);
        }
    }
    return w;
}

}  // namespace tarvex::model
