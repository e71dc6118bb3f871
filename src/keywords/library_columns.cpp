/*
 * Reads every block of one library keyword, across parsed files, into named columns: TITLE when
 * the layout adds a title line, then the ID card fields, then every field of each card of the
 * entry. When records are one line long and no nonzero default, text card, two-line solid block or
 * parameter substitution needs field-by-field work, the Schema from schema_of goes to
 * parse_schema_files. Otherwise walk_block turns each block into card hits, RowBuilder groups the
 * hits by record and expands each record into rows, and a ColumnMap sends each field to its
 * column. Missing cards still push values, so all columns keep the same length.
 */
#include "keywords/library_columns.hpp"

#include <string>

#include "util/text.hpp"

namespace tarvex::keywords {

namespace {

// Marks a field, title or hit with no column.
constexpr std::size_t kNpos = static_cast<std::size_t>(-1);

struct ColumnSource {
    std::string name;
    FieldType ty;
    // Set only when the caller asked for defaults, and only for card fields.
    const FieldDefault* dflt = nullptr;  // what a blank value reads as (with defaults)
};

bool blank(std::string_view raw) noexcept { return text::trim_right(raw).empty(); }

// Appends one value: the field's default for a blank one when asked.
void push_value(Column& col, std::string_view raw, const FieldDefault* dflt) {
    // A blank field takes the default only when one is set: Int truncates the stored double, and
    // Str with no text pushes an empty string. Any other value goes through Column::push as
    // written.
    if (dflt && blank(raw)) {
        switch (col.kind) {
            case FieldType::Int: col.ints.push_back(static_cast<std::int64_t>(dflt->number)); return;
            case FieldType::Float: col.floats.push_back(dflt->number); return;
            case FieldType::Str: col.strs.push_back(dflt->text ? dflt->text : ""); return;
        }
    }
    col.push(raw);
}

// Where the fields of a walked layout go among the result's columns.
struct ColumnMap {
    std::size_t title = kNpos;
    std::vector<std::size_t> id;                 // per ID card field
    std::vector<std::vector<std::size_t>> card;  // per card, per field (npos: no column)
};

// The walked layout can be another entry than the one the columns came from, so each field looks
// for its column at its own position in sources first, then at the first column with the same name
// from cards_first onward, else kNpos.
ColumnMap map_columns(const BlockLayout& walked, const std::vector<ColumnSource>& sources, std::size_t title_col,
                      std::size_t id_first, std::size_t cards_first) {
    ColumnMap m;
    m.title = title_col;
    if (walked.id_card)
        for (std::size_t k = 0; k < walked.id_card->count; ++k) m.id.push_back(id_first + k);
    auto by_name = [&](std::string_view n) {
        for (std::size_t i = cards_first; i < sources.size(); ++i)
            if (sources[i].name == n) return i;
        return kNpos;
    };
    std::size_t next = cards_first;
    for (const CardDef& c : walked.def->cards()) {
        std::vector<std::size_t> cols;
        for (const FieldDef& f : c.fields()) {
            // next moves on for every field, even on a name mismatch, so later fields stay lined
            // up with their positions.
            cols.push_back(next < sources.size() && sources[next].name == f.name ? next : by_name(f.name));
            ++next;
        }
        m.card.push_back(std::move(cols));
    }
    return m;
}

// How the fields of the file being read are substituted (nothing: as written).
struct FileText {
    const FieldSubstitution* subst = nullptr;
    std::size_t file = 0;
    std::string_view operator()(std::string_view raw) const noexcept {
        return subst ? subst->substitute(file, raw) : raw;
    }
};

void push_line(std::string_view line, const CardDef& card, CardFormat fmt, const std::vector<std::size_t>& map,
               std::vector<Column>& cols, const std::vector<const FieldDefault*>& dflts, FileText text) {
    auto fields = card.fields();
    // A Text card puts the whole line, without substitution, into its first field; any further
    // fields get a blank value and so their default.
    if (card.kind == CardKind::Text) {
        for (std::size_t k = 0; k < fields.size(); ++k)
            if (map[k] != kNpos) push_value(cols[map[k]], k == 0 ? card_field(line, card, 0, fmt) : "", dflts[map[k]]);
        return;
    }
    // LineCutter cuts consecutive fields by width in the block's format, and substitution applies
    // to each raw field before it is stored.
    LineCutter cut(line, fmt);
    for (std::size_t k = 0; k < fields.size(); ++k) {
        std::string_view raw = cut.next(fields[k].width);
        if (map[k] != kNpos) push_value(cols[map[k]], text(raw), dflts[map[k]]);
    }
}

void push_missing(const std::vector<std::size_t>& map, std::vector<Column>& cols,
                  const std::vector<const FieldDefault*>& dflts) {
    // A card with no line in the record still pushes one blank value (or its default) to each of
    // its columns, which keeps all columns the same length.
    for (std::size_t c : map)
        if (c != kNpos) push_value(cols[c], {}, dflts[c]);
}

// Turns the hits of one block into rows.
class RowBuilder {
public:
    RowBuilder(std::vector<Column>& cols, const std::vector<const FieldDefault*>& dflts) : cols_(cols), dflts_(dflts) {}
    // The file the next blocks come from.
    void file(FileText text) { text_ = text; }

    void block(std::string_view bytes, CardFormat fmt, const BlockLayout& walked, const ColumnMap& map,
               const std::vector<CardHit>& hits) {
        std::size_t r0 = 0;
        // Only consecutive hits with the same record number form one record, so the walker must
        // report each record's hits together.
        while (r0 < hits.size()) {
            std::size_t r1 = r0;
            while (r1 < hits.size() && hits[r1].record == hits[r0].record) ++r1;
            record(bytes, fmt, walked, map, hits, r0, r1);
            r0 = r1;
        }
    }

private:
    void record(std::string_view bytes, CardFormat fmt, const BlockLayout& walked, const ColumnMap& map,
                const std::vector<CardHit>& hits, std::size_t h0, std::size_t h1) {
        auto cards = walked.def->cards();
        // rows is one plus the highest row index among cards that have rows: table hits at rows 0,
        // 1 and 2 give 3 rows, and a record of plain cards only gives 1.
        std::size_t nc = cards.size(), rows = 1;
        std::size_t title = kNpos, id = kNpos;
        plain_.assign(nc, kNpos);
        for (std::size_t h = h0; h < h1; ++h) {
            const CardHit& x = hits[h];
            if (x.card < nc && card_has_rows(*walked.def, x.card) && x.row + std::size_t{1} > rows)
                rows = x.row + std::size_t{1};
        }
        // cells_ is a rows-by-cards grid of hit indices for cards with rows; plain_ keeps the
        // first hit of each plain card.
        cells_.assign(rows * nc, kNpos);
        for (std::size_t h = h0; h < h1; ++h) {
            const CardHit& x = hits[h];
            // A later title or ID hit replaces an earlier one, while plain cards keep their first
            // hit.
            if (x.card == kTitleLine)
                title = h;
            else if (x.card == kIdLine)
                id = h;
            else if (x.card >= kMppLine)
                continue;  // MPP cards and option cards A … G have no columns
            else if (x.card < nc && card_has_rows(*walked.def, x.card))
                cells_[x.row * nc + x.card] = h;
            else if (x.card < nc && plain_[x.card] == kNpos)
                plain_[x.card] = h;
        }
        auto line = [&](std::size_t h) { return bytes.substr(hits[h].begin, hits[h].end - hits[h].begin); };
        for (std::size_t row = 0; row < rows; ++row) {
            // The title column takes the raw line without substitution or default, and an empty
            // value when the record has no title line.
            if (map.title != kNpos) cols_[map.title].push(title == kNpos ? std::string_view{} : line(title));
            if (walked.id_card) {
                if (id == kNpos)
                    push_missing(map.id, cols_, dflts_);
                else
                    push_line(line(id), *walked.id_card, fmt, map.id, cols_, dflts_, text_);
            }
            for (std::size_t c = 0; c < nc; ++c) {
                // Plain card values repeat on every row: a header card plus a three-row table give
                // three rows, each with the header's values.
                std::size_t h = card_has_rows(*walked.def, c) ? cells_[row * nc + c] : plain_[c];
                if (h == kNpos)
                    push_missing(map.card[c], cols_, dflts_);
                else
                    push_line(line(h), cards[c], fmt, map.card[c], cols_, dflts_, text_);
            }
        }
    }

    std::vector<Column>& cols_;
    const std::vector<const FieldDefault*>& dflts_;
    FileText text_;
    // Scratch buffers reused across records so that no record allocates afresh.
    std::vector<std::size_t> plain_, cells_;
};

}  // namespace

namespace {

// Whether a default would change what the bulk path reads for a blank field.
bool has_nonzero_default(const KeywordDef& def) noexcept {
    for (const CardDef& c : def.cards())
        for (const FieldDef& f : c.fields())
            if (const FieldDefault* d = f.default_value(); d && (d->text ? *d->text != '\0' : d->number != 0.0))
                return true;
    return false;
}

}  // namespace

std::optional<Table> read_library_columns(const std::vector<const ParsedFile*>& files, std::string_view name,
                                          bool defaults, const FieldSubstitution* subst) {
    // An empty substitution is treated as none, so the later checks are a single pointer test.
    if (subst && subst->empty()) subst = nullptr;
    BlockLayout layout = layout_for_name(name);
    if (!layout) return std::nullopt;
    const KeywordDef& def = *layout.def;
    const KeywordDef* own = find(name);
    // Blocks are matched by the library's own spelling when find() knows the name, else by the
    // name as given.
    std::string match = own ? std::string(own->name()) : std::string(name);

    std::vector<DataLine> lines;
    // The bulk path needs one-line records, no default that changes a blank value, and a first
    // card that is not free text.
    if (layout.one_line_records() && !(defaults && has_nonzero_default(def)) && def.cards()[0].kind != CardKind::Text) {
        // The bulk path, unless a block of *ELEMENT_SOLID is in the two-line form.
        bool plain = true;
        for (std::size_t fi = 0; fi < files.size(); ++fi) {
            const ParsedFile* f = files[fi];
            // Once plain is false, the `&& plain` test stops every remaining block loop, including
            // those of later files.
            for (std::size_t bi = 0; bi < f->blocks.size() && plain; ++bi) {
                const Block& b = f->blocks[bi];
                if (!keyword_matches(keyword_name_bytes(f->keyword_line(b)), match)) continue;
                if (&def == &element_solid_entry()) plain = !two_line_solid_block(*f, b);
                // A parameter reference in the block: read it field by field.
                if (subst && subst->block_may_substitute(fi, bi)) plain = false;
            }
        }
        if (plain) return parse_schema_files(files, schema_of(def));
    }

    std::vector<ColumnSource> sources;
    std::size_t title_col = kNpos, id_first = 0;
    // A TITLE column is added only when the layout has a title line and the entry has no title
    // card of its own, which would already give a column.
    if (layout.title && !has_title_card(def)) {
        title_col = sources.size();
        sources.push_back({"TITLE", FieldType::Str});
    }
    id_first = sources.size();
    if (layout.id_card)
        for (const FieldDef& f : layout.id_card->fields()) sources.push_back({f.name, f.ty});
    std::size_t cards_first = sources.size();
    for (const CardDef& c : def.cards())
        for (const FieldDef& f : c.fields()) sources.push_back({f.name, f.ty, defaults ? f.default_value() : nullptr});

    std::vector<Column> cols(sources.size());
    std::vector<const FieldDefault*> dflts;
    for (const ColumnSource& s : sources) dflts.push_back(s.dflt);
    for (std::size_t i = 0; i < sources.size(); ++i) cols[i].kind = sources[i].ty;
    ColumnMap own_map = map_columns(layout, sources, title_col, id_first, cards_first);
    ColumnMap other_map;
    const KeywordDef* other_def = nullptr;

    RowBuilder rows(cols, dflts);
    std::vector<CardHit> hits;
    for (std::size_t fi = 0; fi < files.size(); ++fi) {
        const ParsedFile* f = files[fi];
        for (std::size_t bi = 0; bi < f->blocks.size(); ++bi) {
            const Block& b = f->blocks[bi];
            if (!keyword_matches(keyword_name_bytes(f->keyword_line(b)), match)) continue;
            // Substitution is switched per block, only for blocks that may hold a parameter
            // reference.
            rows.file(FileText{subst && subst->block_may_substitute(fi, bi) ? subst : nullptr, fi});
            hits.clear();
            // walk_block returns the layout it actually used for this block, and lines is a buffer
            // reused across blocks.
            BlockLayout walked = walk_block(*f, b, layout, lines, [&](const CardHit& h) { hits.push_back(h); });
            const ColumnMap* map = &own_map;
            // One map for another entry is cached and rebuilt only when the walked entry changes,
            // so blocks that alternate between two other entries rebuild it on each block.
            if (walked.def != layout.def) {
                if (other_def != walked.def) {
                    other_map = map_columns(walked, sources, title_col, id_first, cards_first);
                    other_def = walked.def;
                }
                map = &other_map;
            }
            rows.block(f->bytes(), b.format, walked, *map, hits);
        }
    }

    Table t;
    // Columns keep the source order: TITLE, ID fields, then card fields.
    for (std::size_t i = 0; i < sources.size(); ++i) t.emplace_back(std::move(sources[i].name), std::move(cols[i]));
    return t;
}

}  // namespace tarvex::keywords
