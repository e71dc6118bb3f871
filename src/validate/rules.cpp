/*
 * Implements the built-in validation checks and the Rule factories. Each check's run walks the
 * deck's parsed files and blocks, often through for_each_occurrence, which matches blocks by
 * canonical keyword base, and turns what the model layer reports into Findings placed at a file
 * and line. Ids are compared in the deck's id space after global_id applies each file's transform
 * offsets. The factories trim and check user keywords before wrapping a check in a Rule.
 * name_warnings compares a rule's names with the built-in keyword library and offers the closest
 * ones. run_rules runs the rules on the pool and joins their findings in rule order.
 */
#include "validate/rules.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "deck/parameters.hpp"
#include "file/path.hpp"
#include "keywords/library.hpp"
#include "keywords/record_walker.hpp"
#include "model/fields.hpp"
#include "model/lines.hpp"
#include "util/closest.hpp"
#include "model/idset.hpp"
#include "model/indices.hpp"
#include "model/lines.hpp"
#include "model/value.hpp"
#include "parser/parsed_file.hpp"
#include "util/pool.hpp"
#include "util/text.hpp"

namespace tarvex::validate {

namespace {

// Message text stays UTF-8, so the dash is spelled as its encoded bytes.
constexpr const char* kEmDash = "\xE2\x80\x94";  // U+2014

// The canonical base of every block's keyword name, per file.
std::string block_base(const ParsedFile& f, std::size_t block) {
    // The key every check matches blocks on and reports them under.
    return keywords::canonical_base(keyword_name(f, f.blocks[block]));
}

// The finding's file is always f's path; severity is Error unless a caller passes another.
Finding make_finding(std::string rule, std::string keyword, const ParsedFile& f, std::uint64_t line,
                     std::string message, Severity severity = Severity::Error) {
    return Finding{std::move(rule), std::move(keyword), f.path, std::move(message), line, severity};
}

// A local id moved into the deck's id space with the file's offset for `k`;
// nothing when it leaves the 64-bit range.
std::optional<std::int64_t> global_id(const FileTransforms& tr, std::size_t file, EntityKind k, std::int64_t v) {
    // A file with no transform, or past the table's end, keeps its local id. Otherwise the kind's
    // offset is added, and an overflow gives nothing, so the id takes part in no comparison.
    if (file >= tr.size() || !tr[file]) return v;
    return checked_shift_ref(v, offset_for(*tr[file], k));
}

// Calls fn(file, block) for every block, files in order, whose canonical base is `base`.
template <class Fn>
void for_each_occurrence(const Deck& deck, std::string_view base, Fn&& fn) {
    for (std::size_t fi = 0; fi < deck.files.size(); ++fi) {
        const ParsedFile& f = deck.files[fi];
        for (std::size_t bi = 0; bi < f.blocks.size(); ++bi) {
            // A canonical base is a prefix of the upper-cased name: most blocks
            // are turned away here without building their base.
            std::string_view raw = keyword_name_bytes(f.keyword_line(f.blocks[bi]));
            if (raw.size() < base.size() || !text::iequals(raw.substr(0, base.size()), base)) continue;
            // The prefix test only filters; the block is reported only when its full canonical
            // base equals base.
            if (block_base(f, bi) == base) fn(fi, bi);
        }
    }
}

// Trims Unicode whitespace, not only ASCII, from both ends.
std::string trimmed_keyword(std::string_view keyword) { return std::string(text::trim_unicode(keyword)); }

}  // namespace

// ---- ReferencesResolve -------------------------------------------------

std::vector<Finding> ReferencesResolve::run(const Deck& deck) const {
    // connectivity_ is passed on unchanged; whether element connectivity counts as references is
    // decided in the model layer.
    std::vector<model::Dangling> records = model::dangling(deck, connectivity_);
    std::vector<Finding> out;
    out.reserve(records.size());
    for (auto& d : records) {
        // A single-kind target is named by its kind; an any-of target uses the field reference's
        // own display text.
        std::string kinds =
            d.target.tag == FieldRef::Tag::Kind ? std::string(entity_kind_name(d.target.kind)) : field_ref_display(d.target);
        std::string message = d.keyword + "." + d.field + " references " + kinds + " " + std::to_string(d.value) + " " +
                              kEmDash + " not defined in the deck";
        out.push_back(Finding{name(), std::move(d.keyword), std::move(d.file), std::move(message), d.line,
                              Severity::Error});
    }
    return out;
}

// ---- DuplicateIds ------------------------------------------------------

std::vector<Finding> DuplicateIds::run(const Deck& deck) const {
    std::vector<Finding> out;
    // Every defining site of a duplicated id gets its own finding with the same message, so an id
    // defined by three keywords gives three findings.
    for (const auto& dup : model::duplicate_definitions(deck)) {
        std::string message = std::string("duplicate ") + entity_kind_name(dup.kind) + " id " + std::to_string(dup.id) +
                              " " + kEmDash + " defined by " + std::to_string(dup.sites.size()) +
                              " keywords in the deck";
        for (const auto& site : dup.sites) {
            // Sites outside the deck's files or blocks are skipped rather than indexed.
            if (site.file >= deck.files.size()) continue;
            const ParsedFile& f = deck.files[site.file];
            if (site.block >= f.blocks.size()) continue;
            out.push_back(make_finding(name(), block_base(f, site.block), f, model::site_line(deck, site), message));
        }
    }
    return out;
}

// ---- UnreferencedEntities ----------------------------------------------

UnreferencedEntities::UnreferencedEntities()
    : kinds_{EntityKind::Material,   EntityKind::ThermalMaterial, EntityKind::Section,    EntityKind::Eos,
             EntityKind::Hourglass,  EntityKind::Curve,           EntityKind::Coord,      EntityKind::Vector,
             EntityKind::Box,        EntityKind::Transform,       EntityKind::NodeSet,    EntityKind::PartSet,
             EntityKind::SegmentSet, EntityKind::ShellSet,        EntityKind::SolidSet,   EntityKind::BeamSet,
             EntityKind::DiscreteSet, EntityKind::Sensor,         EntityKind::Define} {}

// Two passes. First, every id any block references is gathered per kind, in global ids. Then each
// definition in the site index whose id was never gathered is reported as a Warning.
std::vector<Finding> UnreferencedEntities::run(const Deck& deck) const {
    using IdHashSet = std::unordered_set<std::int64_t, model::IntHasher>;
    std::array<IdHashSet, kEntityKindCount> referenced;
    const FileTransforms& tr = deck.file_transforms();

    std::vector<model::DataLine> lines;
    for (std::size_t fi = 0; fi < deck.files.size(); ++fi) {
        const ParsedFile& f = deck.files[fi];
        for (std::size_t bi = 0; bi < f.blocks.size(); ++bi) {
            const std::string name = keyword_name(f, f.blocks[bi]);
            const std::string base = keywords::canonical_base(name);
            // Blocks whose base has a multi definition rule are not read for references, unless
            // their base is excluded from definitions.
            if (!keywords::excluded_from_definitions(base)) {
                const keywords::DefinitionRule* rule = keywords::definition_rule_for(base);
                if (rule && rule->multi) continue;  // mesh keywords
            }
            // lines is a scratch buffer reused across blocks; a block the library has no layout
            // for adds no references.
            const model::BlockLayout layout = model::block_layout(f, bi, name, lines);
            if (!layout) continue;
            // Every record and row; an any-of field counts for the kind its type picks.
            model::for_each_block_reference(f, bi, layout, lines, [&](const keywords::FieldDef&,
                                                                      const FieldRef& target, std::int64_t v,
                                                                      const model::CardHit&) {
                auto add = [&](EntityKind k) {
                    // An id whose shift overflows is not added, so it marks nothing as referenced.
                    if (auto g = global_id(tr, fi, k, v)) referenced[static_cast<std::size_t>(k)].insert(*g);
                };
                if (target.tag == FieldRef::Tag::Kind) {
                    add(target.kind);
                } else {
                    // An any-of target adds the id under each of its any_count kinds.
                    for (std::uint8_t i = 0; i < target.any_count; ++i) add(target.any_of[i]);
                }
            }, model::deck_field_text(deck, fi));
        }
    }

    const model::SiteIndex& sites = model::site_index(deck);
    std::vector<Finding> out;
    // Only the kinds listed in kinds_ are reported, in that order; within a kind, the sort gives
    // the order.
    for (EntityKind kind : kinds_) {
        const IdHashSet& refs = referenced[static_cast<std::size_t>(kind)];
        std::vector<const model::SiteIndex::Entry*> unreferenced;
        for (const auto& e : sites.entries())
            if (e.kind == kind && !refs.count(e.id)) unreferenced.push_back(&e);
        // A stable report: by file, block, then id.
        std::sort(unreferenced.begin(), unreferenced.end(), [](const auto* a, const auto* b) {
            return std::tie(a->site.file, a->site.block, a->site.record, a->id) <
                   std::tie(b->site.file, b->site.block, b->site.record, b->id);
        });
        for (const auto* e : unreferenced) {
            // Entries pointing outside the deck's files or blocks are skipped.
            if (e->site.file >= deck.files.size()) continue;
            const ParsedFile& f = deck.files[e->site.file];
            if (e->site.block >= f.blocks.size()) continue;
            out.push_back(make_finding(name(), block_base(f, e->site.block), f, model::site_line(deck, e->site),
                                       std::string(entity_kind_name(kind)) + " " + std::to_string(e->id) +
                                           " is defined but never referenced",
                                       Severity::Warning));
        }
    }
    return out;
}

// ---- RigidContext -------------------------------------------------------

namespace {
struct RigidRow {
    const char* keyword;
    std::vector<const char*> part_fields;
};

// Each row names a keyword and the fields of it that hold a part id, which must lead to a rigid
// material.
const std::vector<RigidRow>& rigid_table() {
    static const std::vector<RigidRow> table = {
        {"LOAD_RIGID_BODY", {"PID"}},
        {"CONSTRAINED_RIGID_BODIES", {"PIDL", "PIDC"}},
        {"CONSTRAINED_EXTRA_NODES_NODE", {"PID"}},
        {"CONSTRAINED_EXTRA_NODES_SET", {"PID"}},
        {"CONSTRAINED_RIGID_BODY_STOPPERS", {"PID"}},
        {"BOUNDARY_PRESCRIBED_MOTION_RIGID", {"PID"}},
    };
    return table;
}

// The block bases accepted as a rigid material.
bool is_rigid_material(std::string_view base) { return base == "MAT_RIGID" || base == "MAT_020" || base == "MAT_20"; }
}  // namespace

// Follows a chain for each listed field: its local id, the global part id, the part's defining
// record, the first material reference in that record, the global material id, and the material
// block's base. Any missing link, an id of 0, or an overflowing shift skips the field silently. If
// LOAD_RIGID_BODY.PID is 5 and part 5's material is defined by a block whose base is MAT_ELASTIC,
// one finding results.
std::vector<Finding> RigidContext::run(const Deck& deck) const {
    std::vector<Finding> out;
    const FileTransforms& tr = deck.file_transforms();
    const model::SiteIndex& sites = model::site_index(deck);
    for (const RigidRow& row : rigid_table()) {
        for_each_occurrence(deck, row.keyword, [&](std::size_t fi, std::size_t bi) {
            for (const char* field : row.part_fields) {
                auto loc = model::keyword_field(deck, fi, bi, field);
                if (!loc) continue;
                auto raw = model::raw_bytes(*loc);
                if (!raw) continue;
                auto local = model::read_id(deck.field_text(fi, *raw));
                if (!local || *local == 0) continue;
                auto gpid = global_id(tr, fi, EntityKind::Part, *local);
                if (!gpid) continue;
                const std::int64_t pid = *gpid;
                auto part = sites.find(EntityKind::Part, pid);
                if (!part) continue;
                auto mid = model::first_ref_to(deck, part->file, part->block, part->record, EntityKind::Material);
                if (!mid) continue;
                // The material id is shifted with the offsets of the file holding the part record,
                // since that is where the reference was read.
                auto shifted_mid = global_id(tr, part->file, EntityKind::Material, *mid);
                if (!shifted_mid) continue;
                const std::int64_t gmid = *shifted_mid;
                auto mat = sites.find(EntityKind::Material, gmid);
                if (!mat || mat->file >= deck.files.size()) continue;
                const ParsedFile& mf = deck.files[mat->file];
                if (mat->block >= mf.blocks.size()) continue;
                const std::string material = block_base(mf, mat->block);
                if (is_rigid_material(material)) continue;
                const ParsedFile& f = deck.files[fi];
                out.push_back(make_finding(name(), row.keyword, f, deck.block_line(fi, bi),
                                           std::string(row.keyword) + "." + field + " references part " +
                                               std::to_string(pid) + ", whose material *" + material +
                                               " is not *MAT_RIGID"));
            }
        });
    }
    return out;
}

// ---- IncludeMissing -----------------------------------------------------

std::vector<Finding> IncludeMissing::run(const Deck& deck) const {
    std::vector<Finding> out;
    for (const auto& [fi, dir] : deck.includes) {
        if (fi >= deck.files.size()) continue;
        struct stat st;
        // A path with an embedded NUL cannot name a file.
        bool present = std::strlen(dir.resolved.c_str()) == dir.resolved.size() && ::stat(dir.resolved.c_str(), &st) == 0;
        const std::string where = text::utf8_lossy(dir.resolved);
        if (!present) {
            out.push_back(make_finding(name(), "INCLUDE", deck.files[fi], 0,
                                       "include '" + dir.name + "' resolves to a missing file: " + where));
            continue;
        }
        // The deck reads no folder and no file it may not open: said as for a missing file, with the reason.
        if (is_path_kind(dir.kind)) continue;
        // checked_add gives nothing when the including file's offsets plus the directive's leave
        // the 64-bit range; that directive's file is then reported as not read.
        if (fi < deck.offsets.size() && !deck.offsets[fi].checked_add(dir.offsets)) {
            out.push_back(make_finding(name(), "INCLUDE", deck.files[fi], 0,
                                       "include '" + dir.name + "' is not read: its transform offsets and those of " +
                                           "the including file add up beyond the 64-bit range: " + where));
            continue;
        }
        // A folder is reported before readability is checked. Otherwise access with R_OK decides,
        // and errno is read straight after that failing call, so os_text describes it.
        if (S_ISDIR(st.st_mode))
            out.push_back(make_finding(name(), "INCLUDE", deck.files[fi], 0,
                                       "include '" + dir.name + "' resolves to a folder, not a file: " + where));
        else if (::access(dir.resolved.c_str(), R_OK) != 0)
            out.push_back(make_finding(name(), "INCLUDE", deck.files[fi], 0,
                                       "include '" + dir.name + "' resolves to a file that cannot be read: " + where +
                                           " (" + os_text(errno) + ")"));
    }
    // A file read under offsets that move one of its ids beyond the 64-bit
    // range loses that definition (never wrapped into another id): said on the
    // directive that placed it.
    const FileTransforms& transforms = deck.file_transforms();
    // With no transformed file, no id can have been shifted out of range, so the second pass is
    // skipped.
    if (std::none_of(transforms.begin(), transforms.end(), [](const auto& t) { return t.has_value(); })) return out;
    const auto& beyond = model::definitions(deck).beyond;
    // beyond holds one entry per file, the definition it lost; index 0, the root file run_rules
    // reports as the deck path, is skipped.
    for (std::size_t i = 1; i < beyond.size() && i < deck.files.size() && i < deck.offsets.size(); ++i) {
        if (!beyond[i]) continue;
        const std::string& placed = deck.files[i].path;
        for (const auto& [fi, dir] : deck.includes) {
            // The directive that placed file i is the one whose combined offsets equal file i's
            // offsets and whose canonical target is file i's path; only the first such directive
            // gets the finding.
            if (fi >= deck.offsets.size() || deck.offsets[fi].checked_add(dir.offsets) != deck.offsets[i]) continue;
            auto target = path::canonical(dir.resolved);
            if (!target || target.value() != placed) continue;
            out.push_back(make_finding(name(), "INCLUDE", deck.files[fi], 0,
                                       "include '" + dir.name + "' is read without " +
                                           entity_kind_name(beyond[i]->kind) + " " + std::to_string(beyond[i]->id) +
                                           ": its transform offsets move that id beyond the 64-bit range: " +
                                           text::utf8_lossy(placed)));
            break;
        }
    }
    return out;
}

// ---- ParametersResolve ---------------------------------------------------

std::vector<Finding> ParametersResolve::run(const Deck& deck) const {
    std::vector<Finding> out;
    const ParameterTable& params = deck.parameters();
    auto file_name = [&](std::size_t fi) { return text::utf8_lossy(path::file_name(deck.files[fi].path)); };
    // The definitions, in reading order.
    for (const ParameterDef& d : params.definitions()) {
        if (d.file >= deck.files.size()) continue;
        const ParsedFile& f = deck.files[d.file];
        std::string keyword = keywords::canonical_base(d.keyword);
        // A definition's own error is reported where it is defined, also when it is a
        // redefinition.
        if (!d.error.empty())
            out.push_back(make_finding(name(), keyword, f, d.line, "parameter " + d.name + ": " + d.error));
        // The all-ones value marks a definition that replaced no earlier one.
        if (d.replaced == static_cast<std::size_t>(-1)) continue;
        const ParameterDef& first = params.definitions()[d.replaced];
        std::string where = file_name(first.file) + ":" + std::to_string(first.line);
        std::string flag = " (*PARAMETER_DUPLICATION " + std::to_string(d.dflag) + ")";
        // Duplication flag 1 gives a Warning and 3 an Error; any other flag gives no finding for
        // the redefinition.
        if (d.dflag == 1 || d.dflag == 3)
            out.push_back(make_finding(name(), keyword, f, d.line,
                                       "parameter " + d.name + " is defined again; the definition at " + where +
                                           " is kept" + flag,
                                       d.dflag == 3 ? Severity::Error : Severity::Warning));
    }
    // The references, in file, block and line order: only blocks that hold an
    // &; files in parallel, their findings joined in file order.
    auto per_file = pool::parallel_map<std::vector<Finding>>(deck.files.size(), [&](std::size_t fi) {
        // Each file gets its own scratch buffer and findings vector, so the parallel tasks share
        // only read access to the deck.
        std::vector<Finding> found;
        const ParsedFile& f = deck.files[fi];
        std::vector<model::DataLine> lines;
        for (std::size_t bi = 0; bi < f.blocks.size(); ++bi) {
            const Block& b = f.blocks[bi];
            // With no parameters defined, a block is scanned only if its body holds an &, so
            // undefined references are still found; otherwise the table says which blocks may
            // substitute.
            if (params.empty() ? f.body(b).find('&') == std::string_view::npos
                               : !params.block_may_substitute(fi, bi))
                continue;
            std::string_view raw_name = keyword_name_bytes(f.keyword_line(b));
            // Parameter-defining keywords are not checked for references here.
            if (is_parameter_keyword(raw_name)) continue;
            std::string kw = keyword_name(f, b);
            model::BlockLayout layout = model::block_layout(f, bi, kw, lines);
            if (!layout) continue;
            model::for_each_card_hit(f, bi, layout, lines, [&](const keywords::CardDef& card, const model::CardHit& h) {
                std::string_view line = model::line_text(f, h.begin, h.end);
                if (line.find('&') == std::string_view::npos) return;
                auto fields = card.fields();
                for (std::size_t n = 0; n < fields.size(); ++n) {
                    auto slice = model::library_field_slice(line, card, n, b.format);
                    if (!slice) continue;
                    auto ref = parameter_ref(*slice);
                    if (!ref) continue;
                    // The lookup takes the file and the slice's byte offset in that file, so only
                    // a definition that precedes the use can match.
                    const ParameterDef* d =
                        params.lookup(ref->name, fi, static_cast<std::size_t>(slice->data() - f.bytes().data()));
                    bool undefined = !d;
                    // A character parameter is flagged only when it lands in a field whose library
                    // type is not text.
                    bool character = d && d->type == 'C' && fields[n].ty != FieldType::Str;
                    if (!undefined && !character) continue;
                    std::string base = keywords::canonical_base(kw);
                    std::string field = base + "." + std::string(fields[n].name_view());
                    std::string pname = "&" + std::string(ref->name);
                    // The reported line is the block's keyword line plus the card hit's line
                    // within the block.
                    std::uint64_t at = deck.block_line(fi, bi) + h.line;
                    std::string message =
                        undefined ? field + " references parameter " + pname +
                                        ", which is not defined before it in the deck"
                                  : field + " reads the character parameter " + pname + " (defined at " +
                                        file_name(d->file) + ":" + std::to_string(d->line) + ") as a number";
                    found.push_back(make_finding(name(), std::move(base), f, at, std::move(message)));
                }
            });
        }
        return found;
    });
    // Findings are appended file by file, so the order matches a serial walk.
    for (auto& v : per_file)
        for (auto& x : v) out.push_back(std::move(x));
    return out;
}

// ---- KeywordForbidden ----------------------------------------------------

KeywordForbidden::KeywordForbidden(std::string keyword)
    : keyword_(std::move(keyword)), base_(keywords::canonical_base(keyword_)) {}

// One Error per matching block at its keyword line, files and blocks in order.
std::vector<Finding> KeywordForbidden::run(const Deck& deck) const {
    std::vector<Finding> out;
    for_each_occurrence(deck, base_, [&](std::size_t fi, std::size_t bi) {
        const ParsedFile& f = deck.files[fi];
        out.push_back(make_finding(name(), base_, f, deck.block_line(fi, bi),
                                   "keyword *" + base_ + " is not allowed here"));
    });
    return out;
}

// ---- FieldRequired -------------------------------------------------------

FieldRequired::FieldRequired(std::string keyword, ExprPtr require, ExprPtr when)
    : keyword_(std::move(keyword)),
      base_(keywords::canonical_base(keyword_)),
      require_(std::move(require)),
      when_(std::move(when)) {}

std::vector<Finding> FieldRequired::run(const Deck& deck) const {
    std::vector<Finding> out;
    // With no require predicate the check finds nothing; the factory rejects that case.
    if (!require_) return out;
    for_each_occurrence(deck, base_, [&](std::size_t fi, std::size_t bi) {
        const Occurrence occ{deck, fi, bi};
        // A block is skipped when its when predicate is false, and passes when require holds.
        if (when_ && !eval(*when_, occ)) return;
        if (eval(*require_, occ)) return;
        std::string message = "requires " + describe(*require_);
        if (when_) message += " when " + describe(*when_);
        // ", got" with the value is added only when require is a bare field and the block has that
        // field.
        if (require_->tag == Expr::Tag::Field) {
            if (auto loc = model::keyword_field(deck, fi, bi, require_->field))
                message += ", got " + model::field_value(*loc).display();
        }
        const ParsedFile& f = deck.files[fi];
        out.push_back(make_finding(name(), base_, f, deck.block_line(fi, bi), std::move(message)));
    });
    return out;
}

// ---- FieldForbiddenValues -------------------------------------------------

FieldForbiddenValues::FieldForbiddenValues(std::string keyword, std::string field, std::vector<model::Value> values)
    : keyword_(std::move(keyword)),
      base_(keywords::canonical_base(keyword_)),
      field_(std::move(field)),
      values_(std::move(values)) {}

// At most one finding per block: the first equal forbidden value reports and the lambda returns.
std::vector<Finding> FieldForbiddenValues::run(const Deck& deck) const {
    std::vector<Finding> out;
    for_each_occurrence(deck, base_, [&](std::size_t fi, std::size_t bi) {
        auto loc = model::keyword_field(deck, fi, bi, field_);
        if (!loc) return;
        const model::Value v = model::field_value(*loc);
        for (const auto& forbidden : values_) {
            if (!values_equal(v, forbidden)) continue;
            const ParsedFile& f = deck.files[fi];
            out.push_back(make_finding(name(), base_, f, deck.block_line(fi, bi),
                                       field_ + " = " + v.display() + " is forbidden"));
            return;
        }
    });
    return out;
}

// ---- Rule constructors -----------------------------------------------------

namespace {
// Keywords are trimmed before the empty check, so one made only of spaces is rejected too.
Result<std::string> clean_keyword(std::string_view keyword) {
    std::string k = trimmed_keyword(keyword);
    if (k.empty()) return Error::value("keyword name must not be empty");
    return k;
}
}  // namespace

Rule Rule::references_resolve() { return Rule(std::make_shared<ReferencesResolve>(false)); }
Rule Rule::references_resolve_with_connectivity() { return Rule(std::make_shared<ReferencesResolve>(true)); }
Rule Rule::duplicate_ids() { return Rule(std::make_shared<DuplicateIds>()); }
Rule Rule::unreferenced_entities() { return Rule(std::make_shared<UnreferencedEntities>()); }
Rule Rule::rigid_context() { return Rule(std::make_shared<RigidContext>()); }
Rule Rule::include_missing() { return Rule(std::make_shared<IncludeMissing>()); }
Rule Rule::parameters_resolve() { return Rule(std::make_shared<ParametersResolve>()); }

Result<Rule> Rule::keyword_forbidden(std::string_view keyword) {
    auto k = clean_keyword(keyword);
    if (!k) return k.error();
    return Rule(std::make_shared<KeywordForbidden>(std::move(k).value()));
}

Result<Rule> Rule::field_required(std::string_view keyword, ExprPtr require, ExprPtr when) {
    auto k = clean_keyword(keyword);
    if (!k) return k.error();
    // when may be null, which means the requirement always applies.
    if (!require) return Error::value("require must be a predicate");
    return Rule(std::make_shared<FieldRequired>(std::move(k).value(), std::move(require), std::move(when)));
}

Result<Rule> Rule::field_forbidden_values(std::string_view keyword, std::string field,
                                          std::vector<model::Value> values) {
    auto k = clean_keyword(keyword);
    if (!k) return k.error();
    return Rule(std::make_shared<FieldForbiddenValues>(std::move(k).value(), std::move(field), std::move(values)));
}

// ---- Names a rule is built with -------------------------------------------------

namespace {

// Keywords the include walk and the deck reader handle themselves: never in
// the library, and still worth forbidding.
bool read_outside_library(std::string_view base) {
    // A prefix test, so names that begin with these, such as INCLUDE_PATH, count too.
    for (std::string_view p : {"INCLUDE", "PARAMETER", "KEYWORD", "CASE", "COMMENT", "END", "TITLE"})
        if (base.starts_with(p)) return true;
    return false;
}

// The library layout blocks named `keyword` are read with, as a field read
// finds it (the layout of the name, else the entry of its canonical base).
const keywords::KeywordDef* rule_layout(std::string_view keyword) {
    // The layout of the exact name is tried first, then the entry of its canonical base.
    if (keywords::BlockLayout l = keywords::layout_for_name(keyword)) return l.def;
    return keywords::find(keywords::canonical_base(keyword));
}

// Appends "; closest: a, b"; an empty list leaves the message unchanged.
std::string with_closest(std::string message, const std::vector<std::string>& names) {
    if (names.empty()) return message;
    message += "; closest: ";
    for (std::size_t i = 0; i < names.size(); ++i) message += (i ? ", " : "") + names[i];
    return message;
}

// A warning when the library has no layout for the rule's keyword.
std::optional<std::string> keyword_warning(const std::string& rule, const std::string& keyword) {
    std::string base = keywords::canonical_base(keyword);
    // No warning when the library has a layout or the keyword is one the deck reader handles
    // itself.
    if (rule_layout(keyword) || read_outside_library(base)) return std::nullopt;
    return with_closest(rule + ": " + keyword + " is not in the built-in keyword library",
                        keywords::closest_keywords(base));
}

// Warnings for the field names the keyword's library layout lacks.
std::vector<std::string> field_warnings(const std::string& rule, const std::string& keyword,
                                        const std::vector<std::string>& fields) {
    std::vector<std::string> out;
    const keywords::KeywordDef* def = rule_layout(keyword);
    // Without a layout no field warning is given; keyword_warning already reports that keyword.
    if (!def) return out;
    std::vector<std::string_view> names;
    for (const keywords::CardDef& c : def->cards())
        for (const keywords::FieldDef& f : c.fields()) names.push_back(f.name_view());
    for (const std::string& field : fields) {
        if (keywords::find_field(*def, field)) continue;
        std::string message = rule + ": " + keyword + " has no field " + field + " in the built-in keyword library";
        message = with_closest(std::move(message), text::closest_names(field, names));
        // A field named twice, say in both require and when, gives one warning.
        if (std::find(out.begin(), out.end(), message) == out.end()) out.push_back(std::move(message));
    }
    return out;
}

void collect_fields(const ExprPtr& e, std::vector<std::string>& out) {
    // Iterative: predicates may nest deeply.
    std::vector<const Expr*> stack;
    if (e) stack.push_back(e.get());
    while (!stack.empty()) {
        const Expr* x = stack.back();
        stack.pop_back();
        if (x->tag == Expr::Tag::Field) {
            out.push_back(x->field);
            continue;
        }
        // Children are pushed in reverse so they pop left to right, giving field names in the
        // predicate's reading order.
        for (auto it = x->children.rbegin(); it != x->children.rend(); ++it)
            if (*it) stack.push_back(it->get());
    }
}

std::vector<std::string> keyword_and_fields(const std::string& rule, const std::string& keyword,
                                            const std::vector<std::string>& fields) {
    // An unknown keyword gives only its own warning, since its fields cannot be looked up.
    if (auto w = keyword_warning(rule, keyword)) return {*w};
    return field_warnings(rule, keyword, fields);
}

}  // namespace

std::vector<std::string> KeywordForbidden::name_warnings() const {
    if (auto w = keyword_warning(name(), keyword_)) return {*w};
    return {};
}

// Field names from both predicates are checked, require's first.
std::vector<std::string> FieldRequired::name_warnings() const {
    std::vector<std::string> fields;
    collect_fields(require_, fields);
    collect_fields(when_, fields);
    return keyword_and_fields(name(), keyword_, fields);
}

std::vector<std::string> FieldForbiddenValues::name_warnings() const {
    return keyword_and_fields(name(), keyword_, {field_});
}

// ---- Running rules -----------------------------------------------------------

Report run_rules(const Deck& deck, const std::vector<Rule>& rules) {
    std::vector<std::vector<Finding>> per_rule(rules.size());
    // A grain of 1 lets each rule run as its own task; each writes only its own slot of per_rule.
    pool::parallel_for(0, rules.size(), 1, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i) per_rule[i] = rules[i].run(deck);
    });
    std::size_t total = 0;
    for (const auto& v : per_rule) total += v.size();
    Report report;
    report.findings.reserve(total);
    // Findings are joined rule by rule in the given order, whichever rule finished first.
    for (auto& v : per_rule)
        for (auto& f : v) report.findings.push_back(std::move(f));
    if (!deck.files.empty()) report.deck_path = deck.files.front().path;
    // Names are kept in first-seen order; a rule given twice appears once, though its findings
    // appear twice.
    for (const Rule& r : rules) {
        std::string name = r.name();
        if (std::find(report.rule_names.begin(), report.rule_names.end(), name) == report.rule_names.end())
            report.rule_names.push_back(std::move(name));
    }
    return report;
}

}  // namespace tarvex::validate
