/*
 * Lookups over the constant keyword tables declared in the header: name lookup, aliases, the
 * type-field picks of any-of fields, closest-name suggestions, conversion to a Schema, field
 * search and the definition rules. find() upper-cases the query into a stack buffer, checks the
 * three entries kept outside the sorted table, binary-searches the sorted table, then compares
 * only the mixed-case names with case folded. The only state is the name list that
 * closest_keywords builds once.
 */
#include "keywords/library.hpp"

#include <algorithm>
#include <cstring>

#include "parser/field.hpp"
#include "util/closest.hpp"
#include "util/text.hpp"

namespace tarvex::keywords {

namespace {

// Longest name of the library; a longer query can match nothing.
constexpr std::size_t kMaxQuery = 128;

// Comparator for std::lower_bound: plain string_view order, which has to match the order the
// sorted table is in or the binary search misses entries.
bool byte_less(const KeywordDef& e, std::string_view q) noexcept { return e.name() < q; }

}  // namespace

// The entries after the sorted table come in the order NODE, PART, HOURGLASS, two-line
// ELEMENT_SOLID, so each accessor adds its position to kSortedCount; the one-line ELEMENT_SOLID
// sits inside the sorted table at kElementSolid.
std::span<const KeywordDef> sorted_table() noexcept { return {detail::kKeywords, detail::kSortedCount}; }
const KeywordDef& node_entry() noexcept { return detail::kKeywords[detail::kSortedCount]; }
const KeywordDef& part_entry() noexcept { return detail::kKeywords[detail::kSortedCount + 1]; }
const KeywordDef& hourglass_entry() noexcept { return detail::kKeywords[detail::kSortedCount + 2]; }
const KeywordDef& element_solid_entry() noexcept { return detail::kKeywords[detail::kElementSolid]; }
const KeywordDef& element_solid_two_line_entry() noexcept { return detail::kKeywords[detail::kSortedCount + 3]; }

const KeywordDef* find(std::string_view name) noexcept {
    // The length check runs before the copy, so the fixed buffer never overflows.
    if (name.empty() || name.size() > kMaxQuery) return nullptr;
    char buf[kMaxQuery];
    for (std::size_t i = 0; i < name.size(); ++i) buf[i] = text::upper(name[i]);
    std::string_view q(buf, name.size());
    // The three entries outside the sorted table can only be found here, by exact upper-case text:
    // "node" becomes "NODE" and returns node_entry().
    if (q.size() == 4) {
        if (q == "NODE") return &node_entry();
        if (q == "PART") return &part_entry();
    } else if (q.size() == 9 && q == "HOURGLASS") {
        return &hourglass_entry();
    }
    auto table = sorted_table();
    // A hit needs byte equality with the upper-cased query, so this step finds only names written
    // in upper case.
    auto it = std::lower_bound(table.begin(), table.end(), q, byte_less);
    if (it != table.end() && it->name() == q) return &*it;
    // Names holding lower-case letters are found by folding case.  The names
    // are unique without regard to case, so an all-upper-case name equal to
    // the query under folding would have been found above: only the entries
    // with lower-case letters need the comparison, in table order.
    for (std::size_t i = 0; i < detail::kMixedCaseCount; ++i) {
        const KeywordDef& e = table[detail::kMixedCase[i]];
        if (e.name_len == q.size() && text::iequals(e.name(), q)) return &e;
    }
    return nullptr;
}

const KeywordDef* find_alias(std::string_view name) noexcept {
    // Linear and case-insensitive, and the first alias that matches wins; its index points into
    // the sorted table.
    for (std::size_t i = 0; i < detail::kAliasCount; ++i) {
        const KeywordAlias& a = detail::kAliases[i];
        if (text::iequals(name, a.name)) return &sorted_table()[a.index];
    }
    return nullptr;
}

const FieldDefault* FieldDef::default_value() const noexcept {
    return dflt == kNone ? nullptr : &detail::kDefaults[dflt];
}

TypePick type_pick(const FieldRef& r, std::optional<std::string_view> type_raw) noexcept {
    TypePick out;
    if (r.tag != FieldRef::Tag::AnyOf || r.selector == FieldRef::kNoSelector) return out;
    std::optional<std::int64_t> t;
    // The type text is read as an integer, else as a float cut toward zero when it is not NaN (*f
    // == *f) and lies within ±1e18: "2.0" gives 2, and "abc" gives nothing.
    if (type_raw) {
        t = Field::as_i64(*type_raw);
        if (!t)
            if (auto f = Field::as_f64(*type_raw); f && *f == *f && *f > -1e18 && *f < 1e18)
                t = static_cast<std::int64_t>(*f);
    }
    // Without a picks table, only a readable nonzero type skips the field; a blank, unreadable or
    // 0 type keeps the list.
    if (r.picks == FieldRef::kNoPicks) {
        if (t && *t != 0) out.what = TypePick::What::Skip;
        return out;
    }
    // A blank or unreadable type counts as 0, and a value outside 0..7 gets code 254 instead of
    // indexing past the eight-entry row.
    std::int64_t v = t.value_or(0);
    std::uint8_t code = v >= 0 && v < 8 ? detail::kTypePicks[r.picks][v] : 254;
    // A code at or past kEntityKindCount names no kind, so the value is no id to check.
    if (code >= kEntityKindCount) {
        out.what = TypePick::What::Skip;
        return out;
    }
    out.what = TypePick::What::Kind;
    out.kind = static_cast<EntityKind>(code);
    return out;
}

namespace {

const std::vector<std::string_view>& library_names() {
    // Built on first use with thread-safe static initialisation: the sorted names, then NODE, PART
    // and HOURGLASS; the two-line ELEMENT_SOLID is never suggested.
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> out;
        for (const KeywordDef& d : sorted_table()) out.push_back(d.name());
        for (const KeywordDef* d : {&node_entry(), &part_entry(), &hourglass_entry()}) out.push_back(d->name());
        return out;
    }();
    return names;
}

}  // namespace

std::vector<std::string> closest_keywords(std::string_view name) {
    std::string upper(name);
    for (char& c : upper) c = text::upper(c);
    return text::closest_names(upper, library_names());
}

std::string closest_keywords_note(std::string_view name) {
    return text::names_note(closest_keywords(name), {});
}

// Each field becomes one FieldSpec with count 1, and repeat is always true; card kinds, walk
// order, ID, tail and MPP cards are not carried into the Schema.
Schema schema_of(const KeywordDef& def) {
    Schema s;
    s.keyword = std::string(def.name());
    s.repeat = true;
    s.cards.reserve(def.card_count);
    for (const CardDef& c : def.cards()) {
        Card card;
        card.reserve(c.count);
        for (const FieldDef& f : c.fields()) {
            FieldSpec fs;
            fs.name = f.name;
            fs.refers = f.refers;
            fs.width = f.width;
            fs.count = 1;
            fs.ty = f.ty;
            card.push_back(std::move(fs));
        }
        s.cards.push_back(std::move(card));
    }
    return s;
}

std::optional<Schema> schema(std::string_view name) {
    const KeywordDef* def = find(name);
    if (!def) return std::nullopt;
    return schema_of(*def);
}

std::optional<FieldPos> find_field(const KeywordDef& def, std::string_view name) noexcept {
    auto cards = def.cards();
    for (std::size_t ci = 0; ci < cards.size(); ++ci) {
        auto fields = cards[ci].fields();
        for (std::size_t fi = 0; fi < fields.size(); ++fi) {
            std::string_view n = fields[fi].name_view();
            if (n.size() == name.size() && text::iequals(n, name)) return FieldPos{ci, fi, &fields[fi]};
        }
    }
    return std::nullopt;
}

bool has_designation(const CardDef& card) noexcept {
    for (const FieldDef& f : card.fields())
        if (!f.refers.is_none()) return true;
    return false;
}

bool has_designation(const KeywordDef& def) noexcept {
    for (const CardDef& c : def.cards())
        if (has_designation(c)) return true;
    return false;
}

// Only _TITLE and then _ID are removed, in that order: "part_id_title" gives "PART", but
// "X_TITLE_ID" gives "X_TITLE".
std::string canonical_base(std::string_view name) {
    std::string s(name);
    for (char& c : s) c = text::upper(c);
    auto ends = [&](std::string_view suf) {
        return s.size() >= suf.size() && std::string_view(s).substr(s.size() - suf.size()) == suf;
    };
    if (ends("_TITLE")) s.resize(s.size() - 6);
    if (ends("_ID")) s.resize(s.size() - 3);
    return s;
}

std::span<const DefinitionRule> definition_rules() noexcept {
    return {detail::kDefinitionRules, detail::kDefinitionRuleCount};
}

bool excluded_from_definitions(std::string_view base) noexcept {
    // Exemptions are checked first, so a base that starts with an exempt prefix is never excluded,
    // even when an exclusion text matches it.
    for (std::size_t i = 0; i < detail::kDefinitionExclusionExemptCount; ++i)
        if (base.starts_with(detail::kDefinitionExclusionExempt[i])) return false;
    for (std::size_t i = 0; i < detail::kDefinitionExclusionCount; ++i) {
        const DefinitionExclusion& x = detail::kDefinitionExclusions[i];
        if (x.prefix ? base.starts_with(x.text) : base.find(x.text) != std::string_view::npos) return true;
    }
    return false;
}

const DefinitionRule* definition_rule_for(std::string_view base) noexcept {
    if (excluded_from_definitions(base)) return nullptr;
    // Rules are tried in table order and the first match wins, so moving a rule in
    // kDefinitionRules can change the kind a base defines.
    for (const DefinitionRule& r : definition_rules())
        if (r.exact ? base == r.pattern : base.starts_with(r.pattern)) return &r;
    return nullptr;
}

}  // namespace tarvex::keywords
