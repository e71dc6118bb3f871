// Block and field edits: each replaces the bytes of exactly one block; the
// source and the block table never change.
#include <string>

#include "parser/parsed_file.hpp"
#include "util/text.hpp"

namespace tarvex {

// Rebuilds the whole block: the bytes from the block start up to its keyword line are kept, then
// '*name' with the options separated by spaces, then each card as its fields joined by commas,
// every line ending in LF. The result replaces any pending edit of the block; index must name an
// existing block, since it is used unchecked.
void set_keyword(ParsedFile& f, std::size_t index, std::string_view name,
                 const std::vector<std::vector<std::string>>& cards, const std::vector<std::string>& options) {
    const Block& b = f.blocks[index];
    std::string out(f.bytes().substr(b.start, b.kw_start - b.start));
    out.push_back('*');
    out.append(name);
    for (const auto& o : options) {
        out.push_back(' ');
        out.append(o);
    }
    out.push_back('\n');
    for (const auto& card : cards) {
        for (std::size_t i = 0; i < card.size(); ++i) {
            if (i) out.push_back(',');
            out.append(card[i]);
        }
        out.push_back('\n');
    }
    f.edits[index] = std::move(out);
}

namespace {

// Where the edited text of a block starts: past the first line that starts
// with '*' (the keyword line), or npos when there is none.
std::size_t body_start(std::string_view w) noexcept {
    std::size_t pos = 0;
    // Lines before the keyword line, such as leading comments, are skipped; the first non-empty
    // line starting with '*' ends the header.
    while (pos < w.size()) {
        text::Line ln = text::line_at(w, pos);
        pos = ln.next;
        if (!ln.content.empty() && ln.content.front() == '*') return pos;
    }
    return std::string_view::npos;
}

// Start of the `index`-th card line of the working copy, or npos.
std::size_t nth_card_line(std::string_view w, std::size_t index) noexcept {
    std::size_t pos = body_start(w), count = 0;
    if (pos == std::string_view::npos) return pos;
    while (pos < w.size()) {
        text::Line ln = text::line_at(w, pos);
        // Only lines that is_card_line accepts are counted, so comment lines between cards do not
        // shift the index; count++ compares before it increments.
        if (is_card_line(ln.content) && count++ == index) return pos;
        pos = ln.next;
    }
    return std::string_view::npos;
}

// Start of the `index`-th data line of the working copy, or npos.
std::size_t nth_data_line(std::string_view w, std::size_t index) noexcept {
    std::size_t body = body_start(w), found = std::string_view::npos, count = 0;
    if (body == std::string_view::npos) return body;
    // The callback cannot stop the walk, so every data line is visited; the index-th offset,
    // relative to the body, is shifted back into working-copy coordinates.
    for_each_data_line(w.substr(body), [&](std::string_view, std::size_t offset, bool) {
        if (count++ == index) found = body + offset;
    });
    return found;
}

SetFieldOutcome edit_line(ParsedFile& f, std::size_t block, bool data_lines, std::size_t index, std::size_t value,
                          const std::vector<std::size_t>& widths, std::string_view new_text);

}  // namespace

SetFieldOutcome set_field(ParsedFile& f, std::size_t block, std::size_t card, std::size_t value,
                          const std::vector<std::size_t>& widths, std::string_view new_text) {
    // set_field counts card lines, while set_data_line_field counts data lines; both share
    // edit_line otherwise.
    return edit_line(f, block, false, card, value, widths, new_text);
}

SetFieldOutcome set_data_line_field(ParsedFile& f, std::size_t block, std::size_t line, std::size_t value,
                                    const std::vector<std::size_t>& widths, std::string_view new_text) {
    return edit_line(f, block, true, line, value, widths, new_text);
}

SetFieldOutcome set_data_line_tail(ParsedFile& f, std::size_t block, std::size_t line, std::size_t from,
                                   std::string_view new_text) {
    if (block >= f.blocks.size()) return SetFieldOutcome::NotApplied;
    auto existing = f.edits.find(block);
    // Starts from the block's pending edit when there is one, so successive edits of a block
    // compose; otherwise from a copy of its parsed bytes.
    std::string work = existing != f.edits.end() ? existing->second : std::string(f.block_bytes(f.blocks[block]));
    std::string_view w(work);
    std::size_t line_start = nth_data_line(w, line);
    if (line_start == std::string_view::npos) return SetFieldOutcome::NotApplied;
    std::string_view content = text::line_at(w, line_start).content;
    std::string_view body = strip_crlf(content);
    // from may equal the body length, which appends; past it nothing is applied. Only the body is
    // replaced, so the line ending stays.
    if (from > body.size()) return SetFieldOutcome::NotApplied;
    work.replace(line_start + from, body.size() - from, new_text);
    f.edits[block] = std::move(work);
    return SetFieldOutcome::InPlace;
}

namespace {

SetFieldOutcome edit_line(ParsedFile& f, std::size_t block, bool data_lines, std::size_t index, std::size_t value,
                          const std::vector<std::size_t>& widths, std::string_view new_text) {
    if (block >= f.blocks.size()) return SetFieldOutcome::NotApplied;
    const Block& b = f.blocks[block];
    auto existing = f.edits.find(block);
    // Same layering as set_data_line_tail: the working copy is the pending edit if any.
    std::string work = existing != f.edits.end() ? existing->second : std::string(f.block_bytes(b));

    std::string_view w(work);
    std::size_t line_start = data_lines ? nth_data_line(w, index) : nth_card_line(w, index);
    if (line_start == std::string_view::npos) return SetFieldOutcome::NotApplied;
    std::size_t content_len = text::line_at(w, line_start).content.size();
    std::string_view line = w.substr(line_start, content_len);

    std::string new_line;
    SetFieldOutcome outcome = SetFieldOutcome::InPlace;
    // Fixed columns apply only in a non-free block whose line holds no comma; anything else is
    // edited as comma pieces.
    if (b.format != CardFormat::Free && line.find(',') == std::string_view::npos) {
        if (value >= widths.size()) return SetFieldOutcome::NotApplied;
        std::size_t col = 0;
        for (std::size_t i = 0; i < value; ++i) {
            // Guards the running column sum against size_t overflow before each addition.
            if (widths[i] > static_cast<std::size_t>(-1) - col) return SetFieldOutcome::NotApplied;
            col += widths[i];
        }
        std::size_t width = widths[value], t = new_text.size();
        // The padded line must be representable (widths come from layouts).
        if (width > static_cast<std::size_t>(-1) - col || (t <= width && col + width > (std::size_t{1} << 40)))
            return SetFieldOutcome::NotApplied;
        // The text fits: columns before the field are kept (space-padded if the line is shorter),
        // the new text is right-aligned in the field, and columns after it are kept. Example:
        // widths {8,8}, value 1, text "42" gives the first 8 columns, six spaces, then "42".
        if (t <= width) {
            new_line.assign(line.substr(0, std::min(col, line.size())));
            new_line.resize(col + (width - t), ' ');
            new_line.append(new_text);
            if (line.size() > col + width) new_line.append(line.substr(col + width));
        } else {
            std::vector<std::string> toks = fixed_tokens(line, widths);
            if (toks.size() <= value) toks.resize(value + 1);
            toks[value] = std::string(new_text);
            while (toks.size() > value + 1 && toks.back().empty()) toks.pop_back();
            for (std::size_t i = 0; i < toks.size(); ++i) {
                if (i) new_line.push_back(',');
                new_line.append(toks[i]);
            }
            outcome = SetFieldOutcome::Reflowed;
        }
    } else {
        // Comma-separated: replace the piece, or append commas up to it.  The
        // line's trailing CR (content keeps one CR only if there were several)
        // stays outside the pieces.
        std::string_view body = strip_crlf(line);
        std::string_view tail = line.substr(body.size());
        std::vector<std::string_view> pieces;
        std::size_t s = 0;
        // Every comma ends a piece, so a body with no comma is one piece and a trailing comma adds
        // an empty last piece.
        for (;;) {
            std::size_t comma = body.find(',', s);
            if (comma == std::string_view::npos) {
                pieces.push_back(body.substr(s));
                break;
            }
            pieces.push_back(body.substr(s, comma - s));
            s = comma + 1;
        }
        if (value < pieces.size()) {
            for (std::size_t i = 0; i < pieces.size(); ++i) {
                if (i) new_line.push_back(',');
                if (i == value)
                    new_line.append(new_text);
                else
                    new_line.append(pieces[i]);
            }
        } else {
            new_line.assign(body);
            // Pads with commas so the text becomes piece `value`: body "1,2" with value 4 gets
            // three commas, "1,2,,,text".
            new_line.append(value - pieces.size() + 1, ',');
            new_line.append(new_text);
        }
        new_line.append(tail);
    }
    // Only the line's content is replaced, so its line break stays as it was.
    work.replace(line_start, content_len, new_line);
    f.edits[block] = std::move(work);
    return outcome;
}

}  // namespace

}  // namespace tarvex
