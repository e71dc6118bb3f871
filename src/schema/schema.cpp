/*
 * Builds a Schema from a caller's layout tuples, then reads every block whose keyword matches it
 * into typed columns, one column per field, in layout order. matching_bodies finds the block
 * bodies. A single repeated card is cut into line-aligned chunks by collect_chunks and parsed on
 * the pool. An all-numeric card writes into arrays sized up front; a card with a text field builds
 * columns per chunk and joins them in chunk order. Every other layout is read serially, one record
 * of consecutive data lines at a time, with parse_card_line carrying a column index across the
 * cards of a record. to_table pairs each column with its field name, in the card-then-field order
 * that empty_columns also uses.
 */
#include "schema/schema.hpp"

#include <cstring>
#include <new>

#include "util/pool.hpp"
#include "util/text.hpp"

namespace tarvex {

// Each tuple is (name, type text, width, count). The first bad tuple ends the build with a
// ValueError. A count of 0 becomes 1, so every field yields at least one value per line: ("E",
// "float", 10, 0) gives a Float field of width 10 and count 1.
Result<Schema> build_schema(std::string keyword, const std::vector<std::vector<LayoutTuple>>& cards, bool repeat) {
    Schema s;
    s.keyword = std::move(keyword);
    s.repeat = repeat;
    for (const auto& card : cards) {
        Card c;
        for (const auto& [name, type, width, count] : card) {
            FieldSpec f;
            f.name = name;
            // The type text must match exactly and case-sensitively, so "Int" or "FLOAT" take the
            // error branch.
            if (type == "int")
                f.ty = FieldType::Int;
            else if (type == "float")
                f.ty = FieldType::Float;
            else if (type == "str")
                f.ty = FieldType::Str;
            else
                return Error::value("unknown field type '" + type + "' (expected int/float/str)");
            if (width > kMaxFieldWidth)
                return Error::value("argument 'cards': field width " + std::to_string(width) + " of '" + name +
                                    "' is beyond " + std::to_string(kMaxFieldWidth) + " columns");
            if (count > kMaxFieldCount)
                return Error::value("argument 'cards': field count " + std::to_string(count) + " of '" + name +
                                    "' is beyond " + std::to_string(kMaxFieldCount) + " values");
            f.width = width;
            f.count = count ? count : 1;
            c.push_back(std::move(f));
        }
        s.cards.push_back(std::move(c));
    }
    return s;
}

// Names come out card by card, field by field, the same order empty_columns uses, so the i-th name
// labels the i-th column; repeated names are kept.
std::vector<std::string> field_names(const std::vector<Card>& cards) {
    std::vector<std::string> out;
    for (const auto& c : cards)
        for (const auto& f : c) out.push_back(f.name);
    return out;
}

bool keyword_matches(std::string_view name, std::string_view keyword) noexcept {
    // Names are compared as decoded: a name that is not valid UTF-8 reads as
    // the empty name.  A match against valid text implies valid bytes.
    if (keyword.empty()) return name.empty() || !text::is_valid_utf8(name);
    // Any non-empty keyword falls to a byte comparison with ASCII case folded, so "node" matches a
    // block named "NODE".
    return text::iequals(name, keyword);
}

// Adds exactly one value per call whatever the slice holds. An unreadable or blank number stores 0
// or 0.0 instead of failing, which keeps the value counts of all columns of a card in step. Text
// is trimmed and becomes empty when it is not valid UTF-8.
void Column::push(std::string_view raw) {
    switch (kind) {
        case FieldType::Int: ints.push_back(Field::as_int(raw).value_or(0)); break;
        case FieldType::Float: floats.push_back(Field::as_f64(raw).value_or(0.0)); break;
        case FieldType::Str: strs.push_back(text::utf8_or_empty(trim_field(raw))); break;
    }
}

// cols must hold at least first + card.size() columns in card order. Each field takes count
// consecutive slices of its width from the cutter, so a field of width 10 and count 3 consumes 30
// columns of the line and pushes three values. The returned first + card.size() is where the next
// card of the same record starts.
std::size_t parse_card_line(std::string_view line, const Card& card, CardFormat fmt, std::vector<Column>& cols,
                            std::size_t first) {
    LineCutter cut(line, fmt);
    std::size_t ci = first;
    for (const auto& f : card) {
        Column& col = cols[ci++];
        for (std::size_t k = 0; k < f.count; ++k) col.push(cut.next(f.width));
    }
    return ci;
}

namespace {

// The body is a view into a ParsedFile's bytes, valid only while that file lives.
struct MatchedBody {
    std::string_view body;
    CardFormat format;
};

// Files in the given order, blocks in file order; only the body and format of each block whose
// keyword-line name matches are kept.
std::vector<MatchedBody> matching_bodies(const std::vector<const ParsedFile*>& files, std::string_view keyword) {
    std::vector<MatchedBody> out;
    for (const ParsedFile* f : files)
        for (const Block& b : f->blocks)
            if (keyword_matches(keyword_name_bytes(f->keyword_line(b)), keyword))
                out.push_back({f->body(b), b.format});
    return out;
}

// One empty column per field, flattened card by card; kind and count are copied so values() and
// rows() read correctly later.
std::vector<Column> empty_columns(const std::vector<Card>& cards) {
    std::vector<Column> cols;
    for (const auto& c : cards)
        for (const auto& f : c) {
            Column col;
            col.kind = f.ty;
            col.count = f.count;
            cols.push_back(std::move(col));
        }
    return cols;
}

// cols is consumed and must hold one column per field of cards in the same flattened order, since
// i indexes it directly.
Table to_table(const std::vector<Card>& cards, std::vector<Column>&& cols) {
    Table t;
    std::size_t i = 0;
    for (const auto& c : cards)
        for (const auto& f : c) t.emplace_back(f.name, std::move(cols[i++]));
    return t;
}

// Position just past the first LF at or after `from`, or the end.
std::size_t after_lf(std::string_view s, std::size_t from) noexcept {
    // from must be at most s.size(). For s = "ab\ncd" and from = 1 the LF sits at 2, so the result
    // is 3; with no LF ahead it is s.size().
    const void* lf = std::memchr(s.data() + from, '\n', s.size() - from);
    return lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - s.data()) + 1 : s.size();
}

// Numeric single-card layout: count rows per piece, then every piece writes
// its rows straight into the final arrays.
std::vector<Column> parse_parallel_numeric(const std::vector<Chunk>& chunks, const Card& card) {
    // The counting pass uses the same for_each_card_line as the filling pass, so the rows counted
    // per chunk are the rows later written.
    std::vector<std::size_t> rows = pool::parallel_map<std::size_t>(chunks.size(), [&](std::size_t i) {
        std::size_t n = 0;
        for_each_card_line(chunks[i].bytes, [&](std::string_view) { ++n; });
        return n;
    });
    // Prefix sums give each chunk its first row: rows {3, 0, 5} give first {0, 3, 3, 8} and total
    // 8.
    std::vector<std::size_t> first(chunks.size() + 1, 0);
    for (std::size_t i = 0; i < chunks.size(); ++i) first[i + 1] = first[i] + rows[i];
    std::size_t total = first.back();

    std::vector<Column> cols = empty_columns({card});
    for (Column& c : cols) {
        // rows x count values must be addressable (a caller's count may be huge).
        if (total && c.count > (static_cast<std::size_t>(-1) / sizeof(double)) / total) throw std::bad_alloc();
        // Sizing every array to its full length before the fill lets chunks write disjoint ranges,
        // first[i]*count up to first[i+1]*count, with no locking; slots never written keep 0.
        if (c.kind == FieldType::Int)
            c.ints.resize(total * c.count);
        else
            c.floats.resize(total * c.count);
    }
    pool::parallel_each(chunks.size(), [&](std::size_t i) {
        std::size_t row = first[i], row_end = first[i + 1];
        CardFormat fmt = chunks[i].format;
        for_each_card_line(chunks[i].bytes, [&](std::string_view line) {
            // The mapped bytes can change under us if another process writes
            // the file; never write past the rows this piece counted.
            if (row >= row_end) return;
            LineCutter cut(line, fmt);
            for (std::size_t fi = 0; fi < card.size(); ++fi) {
                const FieldSpec& f = card[fi];
                Column& col = cols[fi];
                // A row's values for one field sit next to each other: row 2 of a count-3 field
                // starts at index 6.
                std::size_t at = row * f.count;
                for (std::size_t k = 0; k < f.count; ++k) {
                    std::string_view raw = cut.next(f.width);
                    if (f.ty == FieldType::Int) {
                        // The quick parser is tried first. When it declines, the general parser
                        // decides, with 0 for unreadable text, as Column::push does, so both paths
                        // store the same values.
                        if (!fast_int(raw, col.ints[at + k])) col.ints[at + k] = Field::as_int(raw).value_or(0);
                    } else if (!fast_decimal(raw, col.floats[at + k])) {
                        col.floats[at + k] = Field::as_f64(raw).value_or(0.0);
                    }
                }
            }
            // The row advances once per line, also for a line whose fields all fell back to zero,
            // keeping later lines of the chunk in their counted slots.
            ++row;
        });
    });
    return cols;
}

// Single-card layout with text fields: each piece fills its own columns,
// appended in piece order.
std::vector<Column> parse_parallel_partials(const std::vector<Chunk>& chunks, const Card& card) {
    // Text values cannot be placed by row count ahead of time, so each chunk parses into private
    // columns with no shared state between tasks.
    std::vector<std::vector<Column>> parts = pool::parallel_map<std::vector<Column>>(chunks.size(), [&](std::size_t i) {
        std::vector<Column> cols = empty_columns({card});
        for_each_card_line(chunks[i].bytes,
                           [&](std::string_view line) { parse_card_line(line, card, chunks[i].format, cols, 0); });
        return cols;
    });
    std::vector<Column> cols = empty_columns({card});
    // Appending per column in chunk order keeps rows in file order, chunk 0's rows first; each
    // reserve is the exact total for the column's kind and zero for the other two vectors.
    for (std::size_t ci = 0; ci < cols.size(); ++ci) {
        std::size_t total = 0;
        for (const auto& p : parts) total += p[ci].values();
        Column& c = cols[ci];
        c.ints.reserve(c.kind == FieldType::Int ? total : 0);
        c.floats.reserve(c.kind == FieldType::Float ? total : 0);
        c.strs.reserve(c.kind == FieldType::Str ? total : 0);
        for (auto& p : parts) {
            Column& src = p[ci];
            c.ints.insert(c.ints.end(), src.ints.begin(), src.ints.end());
            c.floats.insert(c.floats.end(), src.floats.begin(), src.floats.end());
            // Strings are moved out of the chunk's columns, which are discarded after the join.
            for (auto& s : src.strs) c.strs.push_back(std::move(s));
        }
    }
    return cols;
}

}  // namespace

// The target chunk size spreads all matched body bytes over twice the thread count, rounded up,
// with kMinChunkBytes as the floor. For 8 threads and 40 MiB of bodies that is 2.5 MiB. Cuts only
// fall inside one body, so no chunk spans two blocks, and an empty body yields no chunk.
std::vector<Chunk> collect_chunks(const std::vector<const ParsedFile*>& files, std::string_view keyword) {
    std::vector<MatchedBody> bodies = matching_bodies(files, keyword);
    std::size_t total = 0;
    for (const auto& b : bodies) total += b.body.size();
    std::size_t n = pool::num_threads();
    std::size_t per = (total + 2 * n - 1) / (2 * n);
    std::size_t target = per > kMinChunkBytes ? per : kMinChunkBytes;
    std::vector<Chunk> chunks;
    for (const auto& b : bodies) {
        std::size_t l = 0, len = b.body.size();
        while (l < len) {
            // When under a target's worth remains, the rest is one chunk. Otherwise the cut moves
            // to just past the next LF, so a chunk can run longer than the target, up to the block
            // end when no LF follows.
            std::size_t e = (l + target < len) ? after_lf(b.body, l + target) : len;
            chunks.push_back({b.body.substr(l, e - l), b.format});
            l = e;
        }
    }
    return chunks;
}

Table parse_schema_files(const std::vector<const ParsedFile*>& files, const Schema& schema) {
    // A schema with no cards gives an empty table, not even named columns.
    if (schema.cards.empty()) return {};
    // Only a single repeated card makes every line a whole record, so chunks cut at LFs can be
    // parsed independently and joined.
    if (schema.cards.size() == 1 && schema.repeat) {
        const Card& card = schema.cards[0];
        std::vector<Chunk> chunks = collect_chunks(files, schema.keyword);
        // One text field sends the whole card down the per-chunk path.
        bool numeric = true;
        for (const auto& f : card)
            if (f.ty == FieldType::Str) numeric = false;
        auto cols = numeric ? parse_parallel_numeric(chunks, card) : parse_parallel_partials(chunks, card);
        return to_table(schema.cards, std::move(cols));
    }
    std::vector<Column> cols = empty_columns(schema.cards);
    std::size_t ncards = schema.cards.size();
    std::vector<std::string_view> lines;
    for (const auto& b : matching_bodies(files, schema.keyword)) {
        lines.clear();
        // A blank line before the block's last card line is a card whose
        // fields take their defaults, as the solver reads it.
        for_each_data_line(b.body, [&](std::string_view line, std::size_t, bool) { lines.push_back(line); });
        // With repeat, only whole records count: 7 lines under 3 cards make 2 records and the last
        // line is ignored. Without repeat, a block gives one record when it has enough lines, else
        // nothing.
        std::size_t records = schema.repeat ? lines.size() / ncards : (lines.size() >= ncards ? 1 : 0);
        for (std::size_t r = 0; r < records; ++r) {
            std::size_t ci = 0;
            // ci carries over between cards, so the second card's fields fill the columns after
            // the first card's.
            for (std::size_t c = 0; c < ncards; ++c)
                ci = parse_card_line(lines[r * ncards + c], schema.cards[c], b.format, cols, ci);
        }
    }
    return to_table(schema.cards, std::move(cols));
}

}  // namespace tarvex
