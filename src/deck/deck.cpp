/*
 * Turns a root path into a Deck by walking its includes through a loader, giving each reached file
 * instance its effective id offsets, and builds derived values (per-file transforms, keyword line
 * tables, the parameter table) on first use. parse_deck supplies a loader that parses each path
 * once and gives every instance its own copy. parse_deck_with runs one walk with parse_deck_once,
 * reads *INCLUDE_TRANSFORM offsets written as parameter references with that deck's parameters,
 * and walks again with those offsets patched into the directives. Lazy values sit behind call_once
 * flags so concurrent const readers build each once; reset_model swaps the whole Model to drop the
 * parameter table and what depends on it.
 */
#include "deck/deck.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <unordered_map>
#include <mutex>

#include "file/path.hpp"
#include "deck/parameters.hpp"
#include "include/block_includes.hpp"

namespace tarvex {

// Ordered to match offset_member_index: the name at index i is the member that index selects.
const char* const kOffsetMemberNames[8] = {"idnoff", "ideoff", "idpoff", "idmoff",
                                           "idsoff", "idfoff", "iddoff", "idroff"};

// Several kinds share one member, e.g. every set kind (node, part, segment, shell, solid, beam,
// discrete) maps to idsoff at index 4.
std::size_t offset_member_index(EntityKind k) noexcept {
    switch (k) {
        case EntityKind::Node: return 0;
        case EntityKind::Element: return 1;
        case EntityKind::Part: return 2;
        case EntityKind::Material:
        case EntityKind::ThermalMaterial:
        case EntityKind::Eos: return 3;
        case EntityKind::NodeSet:
        case EntityKind::PartSet:
        case EntityKind::SegmentSet:
        case EntityKind::ShellSet:
        case EntityKind::SolidSet:
        case EntityKind::BeamSet:
        case EntityKind::DiscreteSet: return 4;
        case EntityKind::Curve: return 5;
        case EntityKind::Box:
        case EntityKind::Coord:
        case EntityKind::Vector:
        case EntityKind::Transform:
        case EntityKind::Define: return 6;
        case EntityKind::Section:
        case EntityKind::Hourglass:
        case EntityKind::Sensor: return 7;
    }
    // Reached only for a value outside the listed enumerators; it falls back to the node member.
    return 0;
}

std::int64_t shift_ref(std::int64_t v, std::int64_t d) noexcept {
    // Example: shift_ref(-5, 100) takes magnitude 5, adds 100 and restores the sign, giving -105;
    // shift_ref(7, 0) returns 7 untouched.
    if (v == 0 || d == 0) return v;
    // Two's-complement wrap instead of signed overflow.
    std::uint64_t mag = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    std::uint64_t m = mag + static_cast<std::uint64_t>(d);
    return static_cast<std::int64_t>(v < 0 ? 0 - m : m);
}

std::optional<std::int64_t> checked_shift_ref(std::int64_t v, std::int64_t d) noexcept {
    if (v == 0 || d == 0) return v;
    // INT64_MIN has no positive magnitude in int64, so negating it on the next line would
    // overflow.
    if (v == INT64_MIN) return std::nullopt;
    std::int64_t mag = v < 0 ? -v : v, m = 0;
    // A sum equal to INT64_MIN is rejected as well, because negating it for a negative v would
    // overflow; e.g. v = INT64_MAX, d = 1 gives nothing.
    if (__builtin_add_overflow(mag, d, &m) || m == INT64_MIN) return std::nullopt;
    return v < 0 ? -m : m;
}

// One entry per file in file order, nullopt when all eight offsets are zero, so callers can skip
// unshifted files by a single check.
const FileTransforms& Deck::file_transforms() const {
    std::call_once(lazy.transforms_once, [&] {
        lazy.transforms.reserve(offsets.size());
        for (const auto& o : offsets)
            lazy.transforms.push_back(o.is_zero() ? std::nullopt : std::optional<TransformOffsets>(o));
    });
    return lazy.transforms;
}

std::uint64_t Deck::block_line(std::size_t file, std::size_t block) const {
    // 0 is never a 1-based line, so it stands for an out-of-range file or block; checking first
    // also keeps the once flag array from being indexed out of bounds.
    if (file >= files.size() || block >= files[file].blocks.size()) return 0;
    // Each file has its own flag (sized by assemble_deck), so building one file's table does not
    // block readers of another.
    std::call_once(lazy.lines_once[file], [&] { lazy.lines[file] = keyword_line_numbers(files[file]); });
    return lazy.lines[file][block];
}

const ParameterTable& Deck::parameters() const {
    // The flag lives in Model, so after reset_model swaps in a fresh Model this builds again.
    Model& m = *lazy.model;
    std::call_once(m.parameters_once, [&] {
        ParameterSources src;
        for (const ParsedFile& f : files) src.files.push_back(&f);
        // A quick scan for any parameter keyword; once one is found the remaining blocks are
        // skipped by the !any test.
        bool any = false;
        for (const ParsedFile& f : files)
            for (const Block& b : f.blocks)
                if (!any && is_parameter_keyword(keyword_name_bytes(f.keyword_line(b)))) any = true;
        if (!any) {
            // none() hands out one shared empty table, so decks without parameter blocks never
            // build a table.
            m.parameters = ParameterTable::none();
            return;
        }
        // The file each directive leads to: the instance of its resolved path
        // under the including file's offsets plus its own.
        std::map<std::pair<std::string, std::array<std::int64_t, 8>>, std::size_t> instance;
        // try_emplace keeps the first file index for a (path, offsets) pair.
        for (std::size_t i = 0; i < files.size(); ++i) instance.try_emplace({files[i].path, offsets[i].v}, i);
        src.includes.resize(files.size());
        for (const auto& [fi, d] : includes) {
            // Directives from out-of-range files, without a block, or of a kind is_path_kind
            // accepts, contribute no entry.
            if (fi >= files.size() || d.block == static_cast<std::size_t>(-1) || is_path_kind(d.kind)) continue;
            auto canon = path::canonical(d.resolved);
            // Falls back to the resolved text when canonicalisation fails.
            std::string p = canon ? std::move(canon.value()) : d.resolved;
            auto it = instance.find({p, (offsets[fi] + d.offsets).v});
            // An unmatched key leaves the directive with no target index, so the table reads on
            // past that block without entering a file.
            src.includes[fi].push_back(
                {d.block, it == instance.end() ? std::nullopt : std::optional<std::size_t>(it->second)});
        }
        // Values set through set_parameter, keyed like the definitions they replace.
        src.overrides = parameter_values;
        m.parameters = ParameterTable::build(src);
    });
    return *m.parameters;
}

std::string_view Deck::field_text(std::size_t file, std::string_view raw) const noexcept {
    // The first call builds the parameter table, so this can be slow once and cheap after.
    return parameters().substitute(file, raw);
}

// The old Model and its once flags are destroyed together, so the next parameters() call rebuilds
// with the current parameter_values.
void Deck::reset_model() { lazy.model = std::make_unique<Model>(); }

// Reads from disk on every call, unlike the per-path cache in parse_deck.
std::optional<LoadedFile<ParsedFile>> load_deck_file(const WalkEntry& entry) {
    auto pf = parse_file_blocks(entry.path);
    if (!pf.ok()) return std::nullopt;
    LoadedFile<ParsedFile> out;
    // Directives are read from the parsed file before it is moved into the payload.
    out.directives = extract_includes(pf.value(), entry.search);
    out.payload = std::move(pf).value();
    return out;
}

// Node i becomes file i, so every parallel vector (files, offsets, children, lazy lines) shares
// the walk's numbering.
std::unique_ptr<Deck> assemble_deck(std::vector<DeckNode>&& nodes, std::shared_ptr<model::SharedIndex> shared) {
    auto deck = std::make_unique<Deck>();
    deck->files.reserve(nodes.size());
    deck->offsets.reserve(nodes.size());
    deck->children.reserve(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        DeckNode& n = nodes[i];
        // The parsed file takes the walk's path for this instance.
        n.payload.path = n.path;
        deck->files.push_back(std::move(n.payload));
        deck->offsets.push_back(n.offsets);
        deck->children.push_back(std::move(n.children));
        for (auto& d : n.directives) deck->includes.emplace_back(i, std::move(d));
    }
    deck->shared = std::move(shared);
    // std::once_flag can be neither copied nor moved, so the flags live in a fixed array sized to
    // the final file count.
    deck->lazy.lines_once = std::make_unique<std::once_flag[]>(deck->files.size());
    deck->lazy.lines.resize(deck->files.size());
    return deck;
}

namespace {

// Why the resolved root cannot be read as a keyword file, and the error number.
std::pair<std::string, int> root_failure_reason(const std::string& canonical) {
    struct stat st{};
    // A directory is reported as EISDIR without trying to parse it.
    if (::stat(canonical.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {os_text(EISDIR), EISDIR};
    // Parsing again recovers the specific message and error number.
    auto pf = parse_file_blocks(canonical);
    if (!pf.ok()) return {pf.error().message, pf.error().os_errno};
    // When the file parses now, a generic reason with EIO is given.
    return {"the file could not be read", EIO};
}

}  // namespace

namespace {

// Transform offsets written as parameter references (&off) read with the
// deck's parameters: (including file's path, directive block) -> offsets,
// for the directives whose offsets differ from those read as written.
std::map<std::pair<std::string, std::size_t>, TransformOffsets> parameter_offsets(const Deck& deck) {
    std::map<std::pair<std::string, std::size_t>, TransformOffsets> out;
    const ParameterTable* params = nullptr;
    for (const auto& [fi, d] : deck.includes) {
        if (d.kind != IncludeKind::IncludeTransform || fi >= deck.files.size()) continue;
        const ParsedFile& f = deck.files[fi];
        if (d.block >= f.blocks.size() || f.body(f.blocks[d.block]).find('&') == std::string_view::npos) continue;
        // The table is built only once a transform directive's body holds an '&', so decks without
        // such directives never build parameters here.
        if (!params) params = &deck.parameters();
        // Without definitions no reference can change an offset.
        if (params->empty()) return out;
        TransformOffsets o = read_transform_offsets(
            f, f.blocks[d.block], [&](std::string_view raw) { return params->substitute(fi, raw); });
        // Only offsets that differ from those read as written are recorded, keyed by path and
        // block so every instance of that file gets the same fix.
        if (!(o == d.offsets)) out.try_emplace({f.path, d.block}, o);
    }
    return out;
}

}  // namespace

Result<std::unique_ptr<Deck>> parse_deck_with(const std::string& path, const DeckLoader& loader,
                                              std::shared_ptr<model::SharedIndex> shared) {
    auto first = parse_deck_once(path, loader, shared);
    if (!first.ok()) return first;
    // Offsets that parameters give change which file instances the deck
    // holds: walk again with them (parameters themselves never depend on
    // offsets, so one more walk settles them).
    auto fixes = parameter_offsets(*first.value());
    // Nothing changes, so the first deck is final and the walk is not repeated.
    if (fixes.empty()) return first;
    // Wraps the caller's loader; it captures fixes by reference, which lives until the second walk
    // returns.
    DeckLoader patched = [&](const WalkEntry& e) {
        auto loaded = loader(e);
        if (loaded)
            for (IncludeDirective& d : loaded->directives)
                if (auto it = fixes.find({e.path, d.block}); it != fixes.end()) d.offsets = it->second;
        return loaded;
    };
    // The second walk runs with the same loader underneath, so parse_deck's cache serves
    // already-parsed paths.
    return parse_deck_once(path, patched, std::move(shared));
}

Result<std::unique_ptr<Deck>> parse_deck_once(const std::string& path, const DeckLoader& loader,
                                              std::shared_ptr<model::SharedIndex> shared) {
    auto walked = walk_includes<ParsedFile>(path, [&](const WalkEntry& m) { return loader(m); });
    if (!walked.ok()) return std::move(walked).error();
    std::vector<DeckNode> nodes = std::move(walked).value();
    if (nodes.empty() || nodes.front().kind.has_value()) {
        // The root itself could not be read: a deck without files would
        // report success for a deck nobody could read.
        auto canon = path::canonical(path);
        std::string where = canon.ok() ? canon.value() : path;
        auto [reason, err] = root_failure_reason(where);
        // An error number of 0 becomes EIO, so the error always carries a non-zero number.
        return Error::runtime("Cannot read root file " + path + ": " + reason).with_file(path, err ? err : EIO);
    }
    return assemble_deck(std::move(nodes), std::move(shared));
}

Result<std::unique_ptr<Deck>> parse_deck(const std::string& path) {
    // One mapping and one block table per path, however many instances
    // (transforms) include it: each instance gets a copy of the block table
    // over the shared bytes, and its own directives (its search list).
    struct Slot {
        // Parses the path once however many instances ask for it.
        std::once_flag once;
        std::optional<ParsedFile> file;
    };
    struct Cache {
        std::mutex mutex;
        std::unordered_map<std::string, std::shared_ptr<Slot>> slots;
    };
    // Held by shared_ptr so every copy of the loader, including the one the patched loader wraps,
    // shares one cache.
    auto cache = std::make_shared<Cache>();
    DeckLoader loader = [cache](const WalkEntry& entry) -> std::optional<LoadedFile<ParsedFile>> {
        std::shared_ptr<Slot> slot;
        {
            // The mutex guards only the map; parsing happens under the slot's own once flag, so
            // different paths parse in parallel.
            std::lock_guard<std::mutex> lock(cache->mutex);
            auto& s = cache->slots[entry.path];
            if (!s) s = std::make_shared<Slot>();
            slot = s;
        }
        std::call_once(slot->once, [&] {
            auto pf = parse_file_blocks(entry.path);
            if (pf.ok()) slot->file = std::move(pf).value();
        });
        // A failed parse leaves the slot empty, so later requests for that path also return
        // nothing without retrying.
        if (!slot->file) return std::nullopt;
        LoadedFile<ParsedFile> out;
        out.payload = *slot->file;
        // Directives depend on the instance's search list, so they are extracted per call rather
        // than cached.
        out.directives = extract_includes(out.payload, entry.search);
        return out;
    };
    return parse_deck_with(path, loader, nullptr);
}

}  // namespace tarvex
