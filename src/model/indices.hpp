// The deck's model of labelled entities: which ids of which kind are defined
// (definitions), where each labelled definition sits (site index), ids defined
// twice, definition counts, references that nothing defines (dangling scan)
// and the ids element connectivity references.
//
// Definition ids are logical: the id as written plus the file's transform
// offset for the kind.  Built lazily, once per deck, safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "deck/deck.hpp"
#include "schema/field_vocabulary.hpp"
#include "model/idset.hpp"
#include "model/lines.hpp"

namespace tarvex::model {

// Ids per kind, in block order, for the kinds some block of the file made
// present (a matched definition rule over a library keyword).
// An id its file's transform offset moves beyond the 64-bit range: defined
// nowhere, never wrapped into another id.
struct IdBeyondRange {
    EntityKind kind;
    std::int64_t id;  // as written in the file
};

struct KindIds {
    std::array<bool, kEntityKindCount> present{};
    std::array<std::vector<std::int64_t>, kEntityKindCount> ids;
    std::optional<IdBeyondRange> beyond;  // the first id left out, if any
};

// kind -> IdSet; a kind is present when some block matched a definition rule
// of that kind and its keyword is in the library, even with no readable id.
struct DefinitionIndex {
    std::array<std::optional<IdSet>, kEntityKindCount> kinds;
    // Per file: the first id its offsets move beyond the 64-bit range.
    std::vector<std::optional<IdBeyondRange>> beyond;
    const IdSet* find(EntityKind k) const noexcept {
        const auto& s = kinds[static_cast<std::size_t>(k)];
        return s ? &*s : nullptr;
    }
};

// Where one entity is defined: its block and its record in the block (several
// parts, sections or materials in one block are several records), with the
// index of the record's first data line among the block's data lines.
struct Site {
    std::uint32_t file = 0;
    std::uint32_t block = 0;
    std::uint32_t record = 0;
    std::uint32_t line = 0;
};

// (kind, logical id) -> the first block defining it.  Nodes and elements are
// not in it.
class SiteIndex {
public:
    struct Entry {
        EntityKind kind;
        std::int64_t id;
        Site site;
    };
    std::optional<Site> find(EntityKind k, std::int64_t id) const noexcept;
    // find(k, id), else find(k, |id|).
    std::optional<Site> find_or_abs(EntityKind k, std::int64_t id) const noexcept;
    // Entries in first-definition order (file, then block).
    const std::vector<Entry>& entries() const noexcept { return entries_; }
    // Inserts unless present; returns whether it was inserted.
    bool insert(EntityKind k, std::int64_t id, Site s);

private:
    struct KeyHash {
        std::size_t operator()(const std::pair<std::uint8_t, std::int64_t>& k) const noexcept {
            return IntHasher{}(k.second) ^ (static_cast<std::size_t>(k.first) * 0x9e3779b97f4a7c15ull);
        }
    };
    std::unordered_map<std::pair<std::uint8_t, std::int64_t>, std::size_t, KeyHash> map_;
    std::vector<Entry> entries_;
};

struct DuplicateDef {
    EntityKind kind;
    std::int64_t id;
    std::vector<Site> sites;  // two or more, file, block then record order
};

struct Dangling {
    std::string keyword;    // canonical base of the block's name
    std::string field;      // library field name
    std::string file;       // path of the file holding the block
    FieldRef target;        // the kind the field's type field picks, else its designation
    std::int64_t value;     // as read, before offsets
    std::uint64_t line;     // keyword line + index of the data line (title counted)
};

struct PhysicalRefIds {
    std::array<std::vector<std::int64_t>, kEntityKindCount> ids;  // distinct, physical
    bool complete = true;  // false when an any-of connectivity field held a value
};

// The 1-based line of a definition site: its block's keyword line plus the
// index of the record's first data line (the keyword line for record 0).
std::uint64_t site_line(const Deck& deck, const Site& s);

// Calls fn(field, target, value, hit) for every non-zero readable value of a
// designated field on every line the walker reads in the block (every record,
// every row).  `target` is the kind an any-of field's type field picks (a
// contact surface of type 3 is a Part), else the field's designation; values
// whose type means "all" or no indexed kind are left out.
template <class Fn>
void for_each_block_reference(const ParsedFile& f, std::size_t block, const BlockLayout& layout,
                              std::span<const DataLine> lines, Fn&& fn, FieldText text = {});

// Definition ids of one file, block by block (every record of a block
// defines one entity); with `offsets`, each id of a kind is shifted by plain
// addition of the kind's member.
// `text` reads parameter references (none: the file as written).
KindIds collect_def_ids(const ParsedFile& f, const std::optional<TransformOffsets>& offsets, FieldText text = {});

const DefinitionIndex& definitions(const Deck& deck);
const SiteIndex& site_index(const Deck& deck);
std::vector<DuplicateDef> duplicate_definitions(const Deck& deck);
// (kind, count) for every present kind, most numerous first; equal counts in
// kind-code order.
std::vector<std::pair<EntityKind, std::size_t>> definition_counts(const Deck& deck);

bool is_dangling(const DefinitionIndex& defs, const FieldRef& target, std::int64_t value,
                 const std::optional<TransformOffsets>& offsets) noexcept;

// Unresolved references in file order, then block and line order.  Element
// connectivity is read only `with_connectivity`.
std::vector<Dangling> dangling(const Deck& deck, bool with_connectivity);

PhysicalRefIds collect_conn_ref_ids(const ParsedFile& f, FieldText text = {});

// How the deck's fields read in file `file`: through its parameters when it has any.
FieldText deck_field_text(const Deck& deck, std::size_t file);

// The reference target of designated field `n` of `card` on `line`, with
// the type pick applied; nothing when the field is left out.
std::optional<FieldRef> reference_target(std::string_view line, const keywords::CardDef& card, std::size_t n,
                                         CardFormat fmt, FieldText text = {}) noexcept;

template <class Fn>
void for_each_block_reference(const ParsedFile& f, std::size_t block, const BlockLayout& layout,
                              std::span<const DataLine> lines, Fn&& fn, FieldText text) {
    CardFormat fmt = f.blocks[block].format;
    text = text.for_block(block);
    for_each_card_hit(f, block, layout, lines, [&](const keywords::CardDef& card, const CardHit& h) {
        std::string_view line = line_text(f, h.begin, h.end);
        auto fields = card.fields();
        for (std::size_t n = 0; n < fields.size(); ++n) {
            if (fields[n].refers.is_none()) continue;
            auto target = reference_target(line, card, n, fmt, text);
            if (!target) continue;
            auto slice = library_field_slice(line, card, n, fmt);
            if (!slice) continue;
            auto v = read_id(text(*slice));
            if (!v || *v == 0) continue;
            fn(fields[n], *target, *v, h);
        }
    });
}

}  // namespace tarvex::model
