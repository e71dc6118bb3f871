/*
 * Builds deck-wide indexes of entity definitions and checks references against them. Per file,
 * collect_def_ids gathers defined ids per kind and shifts them by the file's transform offsets;
 * definitions merges these into a DefinitionIndex. site_index and duplicate_definitions walk the
 * definition sites themselves in file, block, record order. dangling reads the reference fields of
 * each library-layout block and reports values that is_dangling cannot resolve. It skips element
 * connectivity when a cached summary proves that every connectivity id resolves. definitions and
 * site_index are built once per deck under call_once and cached on deck.lazy.model, while
 * SharedIndex caches per-file results read without offsets.
 */
#include "model/indices.hpp"

#include <algorithm>
#include <map>
#include <tuple>
#include <unordered_set>

#include "deck/parameters.hpp"
#include "keywords/library.hpp"
#include "model/lines.hpp"
#include "model/shared_index.hpp"
#include "util/pool.hpp"

namespace tarvex::model {

namespace {

// The enum's value indexes the per-kind arrays sized kEntityKindCount.
std::size_t kind_index(EntityKind k) noexcept { return static_cast<std::size_t>(k); }

// An id plus its file's offset; nothing when the sum leaves the 64-bit range
// (such an id is defined nowhere: it is never wrapped into another id).
std::optional<std::int64_t> offset_id(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t r = 0;
    // E.g. INT64_MAX plus 1 overflows and gives nothing.
    if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
    return r;
}

// What a block defines under the definition rules: its rule and the layout
// it is read with (`lines` filled with its data lines).  Nothing when it
// defines nothing.
struct DefiningBlock {
    const keywords::DefinitionRule* rule;
    BlockLayout layout;
};

// The rule is found by canonical base; skip_multi drops multi rules, and a block with no layout
// defines nothing. `lines` is reused across calls.
std::optional<DefiningBlock> defining_block(const ParsedFile& f, std::size_t block, std::vector<DataLine>& lines,
                                           bool skip_multi = false) {
    std::string name = keyword_name(f, f.blocks[block]);
    const keywords::DefinitionRule* rule = keywords::definition_rule_for(keywords::canonical_base(name));
    if (!rule || (skip_multi && rule->multi)) return std::nullopt;
    BlockLayout layout = block_layout(f, block, name, lines);
    if (!layout) return std::nullopt;
    return DefiningBlock{rule, layout};
}

// Whether a layout reads every line after some point as rows of one card (an
// unconditional table or series without a count): its blocks hold one record.
bool single_record(const keywords::KeywordDef& def) noexcept {
    for (const keywords::CardDef& c : def.cards())
        if (c.repeats() && c.length == keywords::kNone && c.active == keywords::kNone) return true;
    return false;
}

// Calls fn(record, first line, id) for every record of a non-multi defining
// block whose rule card holds a non-zero id: the first field of the rule's
// card, row 0, in that record.
template <class Fn>
void for_each_record_id(const ParsedFile& f, std::size_t block, const DefiningBlock& d,
                        std::span<const DataLine> lines, FieldText text, Fn&& fn) {
    auto cards = d.layout.def->cards();
    const std::uint16_t rule_card = d.rule->card;
    // A rule card index past the layout, or a card with no fields, yields no ids; this also guards
    // fields()[0].
    if (rule_card >= cards.size() || cards[rule_card].count == 0) return;
    const keywords::FieldDef& first = cards[rule_card].fields()[0];
    const CardFormat fmt = f.blocks[block].format;
    const bool one_record = single_record(*d.layout.def);
    // Parameter text is scoped to this block.
    text = text.for_block(block);
    // current starts at the largest uint32 so the first hit always opens a record; start keeps
    // that record's first line, which is reported even when the rule card comes later.
    std::uint32_t current = static_cast<std::uint32_t>(-1), start = 0;
    bool read = false;
    keywords::walk_lines(f.bytes(), lines, fmt, d.layout, [&](const CardHit& h) -> bool {
        if (h.record != current) {
            current = h.record;
            start = h.line;
            read = false;
        }
        // Only the first row-0 line of the rule card in each record is read.
        if (read || h.card != rule_card || h.row != 0) return true;
        read = true;
        auto id = first_field_id(line_text(f, h.begin, h.end), first, fmt, text);
        // An id of 0, or an unreadable one, defines nothing.
        if (id && *id != 0) fn(h.record, start, *id);
        // Returning false stops the walk; single-record layouts stop after their first id.
        return !one_record;
    });
}

// Every labelled definition site of the deck (multi rules skipped), in file,
// block then record order, with the id shifted by the sign-keeping rule.
template <class Fn>
void for_each_definition_site(const Deck& deck, Fn&& fn) {
    // transforms is indexed by file, and an empty entry means no shift.
    const FileTransforms& transforms = deck.file_transforms();
    for (std::size_t fi = 0; fi < deck.files.size(); ++fi) {
        const ParsedFile& f = deck.files[fi];
        std::vector<DataLine> lines;
        for (std::size_t bi = 0; bi < f.blocks.size(); ++bi) {
            // Nodes and elements have no sites: their blocks are not read at all.
            auto d = defining_block(f, bi, lines, /*skip_multi=*/true);
            if (!d) continue;
            for_each_record_id(f, bi, *d, lines, deck_field_text(deck, fi),
                               [&](std::uint32_t record, std::uint32_t line, std::int64_t id) {
                std::int64_t v = id;
                if (transforms[fi]) {
                    auto shifted = checked_shift_ref(v, offset_for(*transforms[fi], d->rule->kind));
                    // A shift that fails drops the site, so it is neither indexed nor counted as a
                    // duplicate.
                    if (!shifted) return;
                    v = *shifted;
                }
                // File and block indices are narrowed to 32 bits in Site.
                fn(d->rule->kind, v, Site{static_cast<std::uint32_t>(fi), static_cast<std::uint32_t>(bi), record, line});
            });
        }
    }
}

bool starts_with(std::string_view s, std::string_view p) noexcept { return s.substr(0, p.size()) == p; }

}  // namespace

// The block's starting deck line plus the site's line within the block.
std::uint64_t site_line(const Deck& deck, const Site& s) { return deck.block_line(s.file, s.block) + s.line; }

FieldText deck_field_text(const Deck& deck, std::size_t file) {
    const ParameterTable& p = deck.parameters();
    // With no parameters the table is null; dangling_in_file uses this to tell unsubstituted text.
    return FieldText{p.empty() ? nullptr : &p, file};
}

std::optional<FieldRef> reference_target(std::string_view line, const keywords::CardDef& card, std::size_t n,
                                         CardFormat fmt, FieldText text) noexcept {
    auto fields = card.fields();
    if (n >= fields.size()) return std::nullopt;
    const FieldRef& r = fields[n].refers;
    // A non-AnyOf reference, or an AnyOf without a selector field, is returned unchanged.
    if (r.tag != FieldRef::Tag::AnyOf || r.selector == FieldRef::kNoSelector) return r;
    auto type_raw = library_field_slice(line, card, r.selector, fmt);
    // The selector's text is parameter-substituted before type_pick reads it, and a missing
    // selector passes as nothing.
    if (type_raw) type_raw = text(*type_raw);
    keywords::TypePick pick = keywords::type_pick(r, type_raw);
    switch (pick.what) {
        case keywords::TypePick::What::List: return r;
        case keywords::TypePick::What::Kind: return FieldRef::of(pick.kind);
        case keywords::TypePick::What::Skip: return std::nullopt;
    }
    return std::nullopt;
}

std::optional<Site> SiteIndex::find(EntityKind k, std::int64_t id) const noexcept {
    auto it = map_.find({static_cast<std::uint8_t>(k), id});
    if (it == map_.end()) return std::nullopt;
    return entries_[it->second].site;
}

std::optional<Site> SiteIndex::find_or_abs(EntityKind k, std::int64_t id) const noexcept {
    if (auto s = find(k, id)) return s;
    // A negative id that is not found falls back to its absolute value, e.g. -12 to 12; INT64_MIN
    // is excluded because its negation overflows.
    if (id < 0 && id != INT64_MIN) return find(k, -id);
    return std::nullopt;
}

bool SiteIndex::insert(EntityKind k, std::int64_t id, Site s) {
    // The first insertion of a (kind, id) pair wins; later ones return false and are not stored.
    // entries_ keeps insertion order, and the map holds each pair's entry index.
    auto [it, fresh] = map_.try_emplace({static_cast<std::uint8_t>(k), id}, entries_.size());
    if (!fresh) return false;
    entries_.push_back({k, id, s});
    return true;
}

KindIds collect_def_ids(const ParsedFile& f, const std::optional<TransformOffsets>& offsets, FieldText text) {
    KindIds out;
    // An id that overflows when shifted is dropped, and only the first such id is recorded in
    // beyond.
    auto keep = [&out](EntityKind kind, std::int64_t id, std::int64_t delta, std::vector<std::int64_t>& ids) {
        if (auto v = offset_id(id, delta)) ids.push_back(*v);
        else if (!out.beyond) out.beyond = IdBeyondRange{kind, id};
    };
    std::vector<DataLine> lines;
    for (std::size_t bi = 0; bi < f.blocks.size(); ++bi) {
        const Block& b = f.blocks[bi];
        auto d = defining_block(f, bi, lines);
        if (!d) continue;
        std::size_t k = kind_index(d->rule->kind);
        // present is set even when no id is read, so a kind defined by empty blocks gets a set,
        // while a kind defined nowhere does not.
        out.present[k] = true;
        // With no offsets, ids are kept as read.
        std::int64_t delta = offsets ? offset_for(*offsets, d->rule->kind) : 0;
        auto& ids = out.ids[k];
        if (d->rule->multi) {
            // Every record defines one entity: the first field of its first card.
            auto cards = d->layout.def->cards();
            // Guards fields()[0] as in for_each_record_id.
            if (cards.empty() || cards[0].count == 0) continue;
            const keywords::FieldDef& first = cards[0].fields()[0];
            const FieldText block_text = text.for_block(bi);
            keywords::walk_lines(f.bytes(), lines, b.format, d->layout, [&](const CardHit& h) {
                if (h.card != 0 || h.row != 0) return;
                auto id = first_field_id(line_text(f, h.begin, h.end), first, b.format, block_text);
                // Every row-0 line of card 0 counts, not only the first per record.
                if (id && *id != 0) keep(static_cast<EntityKind>(k), *id, delta, ids);
            });
        } else {
            // text is passed unscoped because for_each_record_id scopes it to the block.
            for_each_record_id(f, bi, *d, lines, text, [&](std::uint32_t, std::uint32_t, std::int64_t id) {
                keep(static_cast<EntityKind>(k), id, delta, ids);
            });
        }
    }
    return out;
}

const DefinitionIndex& definitions(const Deck& deck) {
    std::call_once(deck.lazy.model->definitions_once, [&] {
        const FileTransforms& transforms = deck.file_transforms();
        std::vector<std::shared_ptr<const KindIds>> per_file = pool::parallel_map<std::shared_ptr<const KindIds>>(
            deck.files.size(), [&](std::size_t i) -> std::shared_ptr<const KindIds> {
                const ParsedFile& f = deck.files[i];
                // A file's ids are its own unless parameters stand in them: then the deck's.
                if (!deck.shared || !deck.parameters().empty())
                    return std::make_shared<const KindIds>(collect_def_ids(f, transforms[i], deck_field_text(deck, i)));
                std::shared_ptr<const KindIds> physical = deck.shared->physical_def_ids(f);
                // Without a transform, the cached pointer is shared unchanged.
                if (!transforms[i]) return physical;
                KindIds shifted = *physical;
                for (std::size_t k = 0; k < static_cast<std::size_t>(kEntityKindCount); ++k) {
                    std::int64_t d = offset_for(*transforms[i], static_cast<EntityKind>(k));
                    // A zero delta leaves that kind's ids as they are.
                    if (d == 0) continue;
                    std::vector<std::int64_t> kept;
                    kept.reserve(shifted.ids[k].size());
                    for (std::int64_t v : shifted.ids[k]) {
                        if (auto s = offset_id(v, d)) kept.push_back(*s);
                        else if (!shifted.beyond) shifted.beyond = IdBeyondRange{static_cast<EntityKind>(k), v};
                    }
                    shifted.ids[k] = std::move(kept);
                }
                return std::make_shared<const KindIds>(std::move(shifted));
            });
        auto index = std::make_shared<DefinitionIndex>();
        std::vector<std::size_t> kinds(kEntityKindCount);
        // Each task writes only its own kinds[k], so the kinds build in parallel without locking.
        pool::parallel_for(0, static_cast<std::size_t>(kEntityKindCount), 1, [&](std::size_t lo, std::size_t hi) {
            for (std::size_t k = lo; k < hi; ++k) {
                bool present = false;
                std::vector<const std::vector<std::int64_t>*> lists;
                for (const auto& p : per_file) {
                    if (!p->present[k]) continue;
                    present = true;
                    lists.push_back(&p->ids[k]);
                }
                // A kind absent from every file leaves its set unset, and is_dangling then never
                // reports references to it.
                if (present) index->kinds[k] = IdSet::build(lists);
            }
        });
        index->beyond.reserve(per_file.size());
        // beyond holds one entry per file, in file order.
        for (const auto& p : per_file) index->beyond.push_back(p->beyond);
        deck.lazy.model->definitions = std::move(index);
    });
    return *deck.lazy.model->definitions;
}

const SiteIndex& site_index(const Deck& deck) {
    std::call_once(deck.lazy.model->sites_once, [&] {
        auto index = std::make_shared<SiteIndex>();
        // Since insert keeps the first pair, each id maps to its earliest site in file, block,
        // record order.
        for_each_definition_site(deck, [&](EntityKind k, std::int64_t id, Site s) { index->insert(k, id, s); });
        deck.lazy.model->sites = std::move(index);
    });
    return *deck.lazy.model->sites;
}

std::vector<DuplicateDef> duplicate_definitions(const Deck& deck) {
    std::map<std::pair<std::uint8_t, std::int64_t>, std::vector<Site>> sites;
    for_each_definition_site(deck, [&](EntityKind k, std::int64_t id, Site s) {
        sites[{static_cast<std::uint8_t>(k), id}].push_back(s);
    });
    std::vector<DuplicateDef> out;
    for (auto& [key, list] : sites)
        if (list.size() >= 2) out.push_back({static_cast<EntityKind>(key.first), key.second, std::move(list)});
    // The map yields (kind, id) order; a stable sort by first site keeps it for ties.
    std::stable_sort(out.begin(), out.end(), [](const DuplicateDef& a, const DuplicateDef& b) {
        const Site &x = a.sites.front(), &y = b.sites.front();
        // The line is not compared; sites share a record only when they are on the same block.
        return std::tie(x.file, x.block, x.record) < std::tie(y.file, y.block, y.record);
    });
    return out;
}

std::vector<std::pair<EntityKind, std::size_t>> definition_counts(const Deck& deck) {
    const DefinitionIndex& defs = definitions(deck);
    std::vector<std::pair<EntityKind, std::size_t>> out;
    for (std::size_t k = 0; k < static_cast<std::size_t>(kEntityKindCount); ++k)
        if (defs.kinds[k]) out.emplace_back(static_cast<EntityKind>(k), defs.kinds[k]->size());
    // Kinds with most definitions come first, and ties keep kind order.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return out;
}

bool is_dangling(const DefinitionIndex& defs, const FieldRef& target, std::int64_t value,
                 const std::optional<TransformOffsets>& offsets) noexcept {
    auto resolves = [&](EntityKind k, const IdSet& set) {
        // Without offsets, the value is looked up as written.
        if (!offsets) return set.contains(value);
        auto v = checked_shift_ref(value, offset_for(*offsets, k));
        return v && set.contains(*v);  // an id beyond the 64-bit range resolves to nothing
    };
    switch (target.tag) {
        case FieldRef::Tag::None: return false;
        // A single kind is dangling only when that kind has a set and the shifted value is not in
        // it.
        case FieldRef::Tag::Kind: {
            const IdSet* set = defs.find(target.kind);
            return set && !resolves(target.kind, *set);
        }
        // Dangling only when at least one listed kind has a set and none of them holds the value.
        // For kinds {A, B} with A = {1, 2} and B undefined, 3 is dangling and 2 is not; with
        // neither kind defined, nothing is dangling.
        case FieldRef::Tag::AnyOf: {
            bool any_present = false;
            for (std::uint8_t i = 0; i < target.any_count; ++i) {
                const IdSet* set = defs.find(target.any_of[i]);
                if (!set) continue;
                any_present = true;
                if (resolves(target.any_of[i], *set)) return false;
            }
            return any_present;
        }
    }
    return false;
}

namespace {

// Whether no id of a file's connectivity can be dangling, so its element
// blocks need not be read.
bool connectivity_resolves(const DefinitionIndex& defs, const PhysicalRefIds& refs,
                           const std::optional<TransformOffsets>& offsets) {
    // An incomplete summary holds connectivity refs that are not single kinds, so the blocks must
    // be read.
    if (!refs.complete) return false;
    for (std::size_t k = 0; k < static_cast<std::size_t>(kEntityKindCount); ++k) {
        FieldRef target = FieldRef::of(static_cast<EntityKind>(k));
        for (std::int64_t v : refs.ids[k])
            if (is_dangling(defs, target, v, offsets)) return false;
    }
    return true;
}

std::vector<Dangling> dangling_in_file(const Deck& deck, std::size_t fi, const DefinitionIndex& defs,
                                       bool with_connectivity) {
    std::vector<Dangling> out;
    const ParsedFile& f = deck.files[fi];
    const std::optional<TransformOffsets>& offsets = deck.file_transforms()[fi];
    bool read_elements = with_connectivity;
    const FieldText text = deck_field_text(deck, fi);
    // The cached connectivity ids are read without parameters, so the shortcut applies only with a
    // shared index and no substitution.
    if (read_elements && deck.shared && !text.subst)
        read_elements = !connectivity_resolves(defs, *deck.shared->physical_ref_ids(f), offsets);
    std::vector<DataLine> lines;
    for (std::size_t bi = 0; bi < f.blocks.size(); ++bi) {
        const Block& b = f.blocks[bi];
        std::string name = keyword_name(f, b);
        std::string base = keywords::canonical_base(name);
        // Blocks read through a caller layout are not checked.
        if (deck.user_schemas.count(base)) continue;
        bool element = starts_with(base, "ELEMENT_");
        // Element blocks are recognised by the ELEMENT_ prefix of their canonical base.
        if (element && !read_elements) continue;
        const keywords::BlockLayout named = keywords::layout_for_name(name);
        // The layout found by full name wins over the base lookup, and only definitions with a
        // designation are read.
        const keywords::KeywordDef* def = named ? named.def : keywords::find(base);
        if (!def || !keywords::has_designation(*def)) continue;
        BlockLayout layout = block_layout(f, bi, name, lines);
        if (!layout) continue;
        // Every line of every record (connectivity included).
        for_each_block_reference(f, bi, layout, lines,
                                 [&](const keywords::FieldDef& field, const FieldRef& target, std::int64_t v,
                                     const CardHit& h) {
                                     if (!is_dangling(defs, target, v, offsets)) return;
                                     // The reported line is the block's deck line plus the hit's
                                     // line within the block.
                                     out.push_back({base, std::string(field.name_view()), f.path, target, v,
                                                    deck.block_line(fi, bi) + h.line});
                                 },
                                 text);
    }
    return out;
}

}  // namespace

std::vector<Dangling> dangling(const Deck& deck, bool with_connectivity) {
    const DefinitionIndex& defs = definitions(deck);
    // Called on this thread before the workers call it from dangling_in_file.
    deck.file_transforms();
    auto per_file = pool::parallel_map<std::vector<Dangling>>(
        deck.files.size(), [&](std::size_t i) { return dangling_in_file(deck, i, defs, with_connectivity); });
    std::vector<Dangling> out;
    // Results are concatenated in file order, then block order within each file.
    for (auto& v : per_file)
        for (auto& d : v) out.push_back(std::move(d));
    return out;
}

PhysicalRefIds collect_conn_ref_ids(const ParsedFile& f, FieldText text) {
    PhysicalRefIds out;
    std::array<std::unordered_set<std::int64_t, IntHasher>, kEntityKindCount> sets;
    std::vector<DataLine> lines;
    for (std::size_t bi = 0; bi < f.blocks.size(); ++bi) {
        const Block& b = f.blocks[bi];
        std::string name = keyword_name(f, b);
        std::string base = keywords::canonical_base(name);
        // Only element blocks are summarised, the same set dangling_in_file skips.
        if (!starts_with(base, "ELEMENT_")) continue;
        const keywords::KeywordDef* def = keywords::find(base);
        if (!def || !keywords::has_designation(*def)) continue;
        BlockLayout layout = block_layout(f, bi, name, lines);
        if (!layout) continue;
        for_each_block_reference(f, bi, layout, lines,
                                 [&](const keywords::FieldDef&, const FieldRef& target, std::int64_t v, const CardHit&) {
                                     // Kind targets are deduplicated per kind; any other target
                                     // marks the summary incomplete.
                                     if (target.tag == FieldRef::Tag::Kind)
                                         sets[kind_index(target.kind)].insert(v);
                                     else
                                         out.complete = false;
                                 },
                                 text);
    }
    // Ids come out in the sets' unspecified order.
    for (std::size_t k = 0; k < sets.size(); ++k) out.ids[k].assign(sets[k].begin(), sets[k].end());
    return out;
}

std::shared_ptr<const KindIds> SharedIndex::physical_def_ids(const ParsedFile& f) {
    // Collected with no offsets and the default field text, then cached per file by defs_.
    return defs_.get(f, [](const ParsedFile& file) { return collect_def_ids(file, std::nullopt); });
}

std::shared_ptr<const PhysicalRefIds> SharedIndex::physical_ref_ids(const ParsedFile& f) {
    return refs_.get(f, [](const ParsedFile& file) { return collect_conn_ref_ids(file); });
}

}  // namespace tarvex::model
