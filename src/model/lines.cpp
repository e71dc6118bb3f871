/*
 * Turns one parsed block into positioned reads. Each function bounds-checks the block index first
 * and then asks the keywords library for the block's data lines, or walks them with the record
 * walker. Results are views into the file's parsed bytes, so pending edits are never seen.
 * block_layout fills the caller's data-line vector, and card_line and record_first_line later take
 * that vector as their span, so a layout and its lines must come from the same call. Field slices
 * use comma pieces for free lines and summed fixed widths otherwise, and line numbers come from
 * counting newline bytes.
 */
#include "model/lines.hpp"

#include <cstring>

#include "util/text.hpp"

namespace tarvex::model {

// A block index past the end yields an empty vector; the DataLine scratch vector is local, so
// every call re-collects the block's lines.
std::vector<std::string_view> data_lines(const ParsedFile& f, std::size_t block) {
    std::vector<std::string_view> out;
    if (block >= f.blocks.size()) return out;
    std::vector<DataLine> lines;
    keywords::block_data_lines(f, f.blocks[block], lines);
    out.reserve(lines.size());
    for (const DataLine& l : lines) out.push_back(line_text(f, l.begin, l.end));
    return out;
}

// Collects all of the block's data lines on every call, so reading many indices this way rescans
// the block each time; data_lines reads them in one pass.
std::optional<std::string_view> data_line_at(const ParsedFile& f, std::size_t block, std::size_t index) {
    if (block >= f.blocks.size()) return std::nullopt;
    std::vector<DataLine> lines;
    keywords::block_data_lines(f, f.blocks[block], lines);
    if (index >= lines.size()) return std::nullopt;
    return line_text(f, lines[index].begin, lines[index].end);
}

BlockLayout block_layout(const ParsedFile& f, std::size_t block, std::string_view name,
                         std::vector<DataLine>& lines) {
    // Cleared first, so an out-of-range block or an unknown name leaves the caller with no lines,
    // matching the empty layout returned.
    lines.clear();
    if (block >= f.blocks.size()) return {};
    const Block& b = f.blocks[block];
    BlockLayout layout = keywords::layout_for_name(name);
    // Fallback when the walker has no layout for the full name: use the canonical base's entry,
    // with a title line only when the name ends in _TITLE and that entry does not set
    // heading_first.
    if (!layout) {
        const keywords::KeywordDef* def = keywords::find(keywords::canonical_base(name));
        if (!def) return {};
        layout.def = def;
        layout.title = title_offset(name) == 1 && !def->heading_first;
    }
    // The lines are gathered only once a layout exists, and refine_for_block then adapts that
    // layout to these lines and the block's format.
    keywords::block_data_lines(f, b, lines);
    return keywords::refine_for_block(layout, f.bytes(), lines, b.format);
}

std::optional<CardHit> card_line(const ParsedFile& f, std::size_t block, const BlockLayout& layout,
                                 std::span<const DataLine> lines, std::uint16_t card, std::uint32_t record) noexcept {
    if (!layout || block >= f.blocks.size()) return std::nullopt;
    return keywords::first_card_line(f.bytes(), lines, f.blocks[block].format, layout, card, record);
}

std::optional<std::uint32_t> record_first_line(const ParsedFile& f, std::size_t block, const BlockLayout& layout,
                                               std::span<const DataLine> lines, std::uint32_t record) noexcept {
    if (!layout || block >= f.blocks.size()) return std::nullopt;
    std::optional<std::uint32_t> found;
    // The callback returns true to keep walking past earlier records and false to stop at the
    // first hit of a later or equal record; if the walker reaches a later record first, found
    // stays empty.
    keywords::walk_lines(f.bytes(), lines, f.blocks[block].format, layout, [&](const CardHit& h) {
        if (h.record < record) return true;
        if (h.record == record) found = h.line;
        return false;
    });
    return found;
}

std::optional<std::string_view> library_field_slice(std::string_view line, const keywords::CardDef& card,
                                                    std::size_t n, CardFormat fmt) noexcept {
    // A Text card is one field spanning the whole line: only n == 0 reads, and a card whose count
    // is zero reads nothing.
    if (card.kind == keywords::CardKind::Text) {
        if (n != 0 || card.count == 0) return std::nullopt;
        return line;
    }
    return card_field_slice(line, card.fields(), n, fmt);
}

std::size_t title_offset(std::string_view name) noexcept {
    constexpr std::string_view kTitle = "_TITLE";
    // "part_title" gives 1 (case folded); a name shorter than six characters, such as "TITLE",
    // gives 0.
    return name.size() >= kTitle.size() && text::iequals(name.substr(name.size() - kTitle.size()), kTitle) ? 1 : 0;
}

std::optional<std::string_view> comma_piece(std::string_view line, std::size_t n) noexcept {
    std::size_t start = 0;
    // Skips n commas: on "1,2,3", n = 2 leaves start at 4 and yields "3", while n = 3 finds no
    // third comma and yields nothing.
    for (std::size_t k = 0; k < n; ++k) {
        std::size_t comma = line.find(',', start);
        if (comma == std::string_view::npos) return std::nullopt;
        start = comma + 1;
    }
    std::size_t comma = line.find(',', start);
    // The last piece runs to the line end; two adjacent commas yield an empty view, not nothing.
    return line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
}

std::optional<std::string_view> fixed_slice(std::string_view line, std::size_t start, std::size_t width) noexcept {
    // substr clamps the width at the line end: "abc" with start 1 and width 10 gives "bc".
    if (start >= line.size()) return std::nullopt;
    return line.substr(start, width);
}

std::optional<std::string_view> card_field_slice(std::string_view line, std::span<const keywords::FieldDef> fields,
                                                 std::size_t n, CardFormat fmt) noexcept {
    if (n >= fields.size()) return std::nullopt;
    if (is_free_line(line, fmt)) return comma_piece(line, n);
    // Long format doubles every width: with widths 10 and 10, field 1 starts at column 20.
    std::size_t scale = fmt == CardFormat::Long ? 2 : 1;
    std::size_t start = 0;
    for (std::size_t k = 0; k < n; ++k) start += fields[k].width * scale;
    return fixed_slice(line, start, fields[n].width * scale);
}

std::optional<std::int64_t> first_field_id(std::string_view line, const keywords::FieldDef& first, CardFormat fmt,
                                           FieldText text) noexcept {
    std::string_view piece;
    if (is_free_line(line, fmt)) {
        // With no comma, find returns npos and the whole line is the piece.
        piece = line.substr(0, line.find(','));
    } else {
        piece = line.substr(0, first.width * (fmt == CardFormat::Long ? 2 : 1));
    }
    return read_id(text(piece));
}

std::vector<std::uint64_t> block_start_lines(const ParsedFile& f) { return keyword_line_numbers(f); }

std::uint64_t block_start_line(const ParsedFile& f, std::size_t block) noexcept {
    if (block >= f.blocks.size()) return 0;
    std::string_view bytes = f.bytes();
    // A block index past the end returns 0, which no real line has; the keyword start is clamped
    // to the byte count.
    std::size_t to = std::min(f.blocks[block].kw_start, bytes.size());
    std::uint64_t line = 1;
    for (std::size_t pos = 0; pos < to;) {
        // memchr jumps from newline to newline; the number of newlines before the keyword start,
        // plus one, is the 1-based line.
        const void* lf = std::memchr(bytes.data() + pos, '\n', to - pos);
        if (!lf) break;
        ++line;
        pos = static_cast<std::size_t>(static_cast<const char*>(lf) - bytes.data()) + 1;
    }
    return line;
}

}  // namespace tarvex::model
