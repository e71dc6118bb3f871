// d3plot control block, section walk, family listing and reader.
#include "results/d3plot.hpp"

#include <sys/stat.h>


#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <limits>

#include "file/path.hpp"
#include "results/d3plot_words.hpp"
#include "util/pool.hpp"
#include "util/text.hpp"

namespace tarvex::d3plot {

using namespace words;

namespace {
// Absolute value as unsigned without overflowing on the most negative input: -5 gives -(-4) + 1 =
// 5, and INT64_MIN gives INT64_MAX + 1.
inline std::uint64_t magnitude(std::int64_t v) noexcept {
    return v < 0 ? static_cast<std::uint64_t>(-(v + 1)) + 1 : static_cast<std::uint64_t>(v);
}

// Per-node value count chosen by the last digit of `it`: 1, 4 or 6 for digits 1, 2 and 3, and 0
// for any other digit.
std::uint64_t temp_values(std::int64_t it) noexcept {
    switch (digit_last(it)) {
        case 1: return 1;
        case 2: return 4;
        case 3: return 6;
        default: return 0;
    }
}

}  // namespace

const char* state_block_name(StateBlock b) noexcept {
    switch (b) {
        case StateBlock::Displacement: return "Displacement";
        case StateBlock::Velocity: return "Velocity";
        case StateBlock::Acceleration: return "Acceleration";
        case StateBlock::Solid: return "Solid";
        case StateBlock::ThickShell: return "ThickShell";
        case StateBlock::Beam: return "Beam";
        case StateBlock::Shell: return "Shell";
    }
    // Reached only for a value outside the enumerators, so message text never comes out empty.
    return "?";
}

// ---- Control --------------------------------------------------------------------

D3Result<Control> parse_control(std::string_view f) {
    // Fields not set below keep the Control defaults, for example word65 and numrbe when their
    // conditions fail.
    Control c;
    // Reads word 15, the same word later stored as ndim, at the trial word size and accepts it
    // only in 2..9; a file too short for 16 words fails the probe.
    auto probe = [&](std::uint64_t ws) {
        if (f.size() < 16 * ws) return false;
        std::int64_t v = int_word(f, 15, ws);
        return v >= 2 && v <= 9;
    };
    // The 4-byte reading is tried first, so a file whose word 15 passes at both sizes is read with
    // 4-byte words.
    if (probe(4))
        c.word_size = 4;
    else if (probe(8))
        c.word_size = 8;
    else
        return D3plotError::not_d3plot();
    const std::uint64_t ws = c.word_size;
    // All 64 header words must be present before any of them is read.
    if (f.size() < 64 * ws) return D3plotError::not_d3plot();
    auto w = [&](std::uint64_t i) { return int_word(f, i, ws); };
    c.filetype = w(11);
    c.ndim = w(15);
    c.numnp = nonneg(w(16));
    c.nglbv = nonneg(w(18));
    c.it = w(19);
    c.iu = w(20);
    c.iv = w(21);
    c.ia = w(22);
    c.nel8 = nonneg(w(23));
    c.nv3d = nonneg(w(27));
    c.nel2 = nonneg(w(28));
    c.nv1d = nonneg(w(30));
    c.nel4 = nonneg(w(31));
    std::int64_t nv2d = w(33);
    // Word 33 carries two things: its magnitude is nv2d and a negative sign sets fsifor, so -33
    // gives nv2d = 33 and fsifor = true.
    c.nv2d = magnitude(nv2d);
    c.fsifor = nv2d < 0;
    c.neips = nonneg(w(35));
    c.maxint = w(36);
    c.nmsph = nonneg(w(37));
    c.narbs = nonneg(w(39));
    c.nelt = nonneg(w(40));
    c.nv3dt = nonneg(w(42));
    for (int i = 0; i < 4; ++i) c.ioshl[i] = w(43 + i);
    c.ialemat = nonneg(w(47));
    c.nmmat = nonneg(w(51));
    c.npefg = w(54);
    c.nel48 = nonneg(w(55));
    c.idtdt = w(56);
    c.extra = nonneg(w(57));
    for (int i = 0; i < 5; ++i) c.widths[i] = nonneg(w(59 + i));
    // Word 65 is read only when at least two extra header words exist, and then the file must hold
    // 66 words.
    if (c.extra >= 2) {
        if (f.size() < 66 * ws) return D3plotError::not_d3plot();
        c.word65 = nonneg(w(65));
    }
    c.ndim9 = c.ndim == 9;
    // numrbe sits right after the extra header words and reads as zero when that word lies past
    // the end of the file.
    if (c.ndim == 5 || c.ndim == 7) c.numrbe = nonneg(word_or_zero(f, add(64, c.extra), ws));
    return c;
}

// Walks the geometry sections of the first file in word units to find where coordinates and states
// begin, filling the SPH, airbag, rigid and road-surface counts that words_per_state needs; it
// must run after parse_control and before any per-state size is used.
void walk_geometry(Control& c, std::string_view f) {
    const std::uint64_t ws = c.word_size;
    // word_or_zero turns reads past the end into zeros, so a truncated file still yields a
    // position instead of failing.
    auto w = [&](std::uint64_t i) { return word_or_zero(f, i, ws); };
    const std::uint64_t file_words = f.size() / ws;
    // p is a word index: past the 64 header words, the extra header words and the ialemat words.
    std::uint64_t p = add(add(64, c.extra), c.ialemat);
    // For ndim 5 or 7 a further nmmat + 2 words precede the sections below.
    if (c.ndim == 5 || c.ndim == 7) p = add(p, add(c.nmmat, 2));

    // 1. SPH flags.
    if (c.nmsph != 0) {
        std::int64_t f0 = w(p);
        // A 128-bit sum, because adding seven 64-bit words from the file could overflow a 64-bit
        // sum.
        __int128 s = 0;
        for (int i = 1; i <= 7; ++i) s += w(add(p, i));
        std::int64_t f8 = w(add(p, 8));
        // Word 8 counts by its magnitude, so a negative value adds as much as a positive one.
        s += f8 < 0 ? -static_cast<__int128>(f8) : static_cast<__int128>(f8);
        __int128 h = w(add(p, 9));
        __int128 m = f0 == 10 ? 0 : static_cast<__int128>(nonneg(w(add(p, 10))));
        // Words per SPH particle: m alone when s + h is not positive, else m + s + h, plus one.
        // Example: words 1..7 each 1 (s = 7), word 8 = -2 (s = 9), h = 0, m = 3 gives 3 + 9 + 0 +
        // 1 = 13.
        __int128 words = (s + h <= 0 ? m : m + s + h) + 1;
        // Clamped to kMax so a damaged header cannot wrap the count.
        c.sph_words = words > static_cast<__int128>(kMax) ? kMax : static_cast<std::uint64_t>(words);
        // The SPH flag section is f0 words long, whatever the flags inside it say.
        p = add(p, nonneg(f0));
    }
    // 2. Airbag header.
    if (c.npefg > 0 && c.npefg <= 10'000'000) {
        // Only the last three decimal digits count airbags: npefg 4003 gives 3.
        c.n_airbags = static_cast<std::uint64_t>(c.npefg % 1000);
        c.airbag_geom_words = nonneg(w(p));
        c.airbag_vars = nonneg(w(add(p, 1)));
        c.airbag_particles = nonneg(w(add(p, 2)));
        c.airbag_state_words = nonneg(w(add(p, 3)));
        // The airbag header is 4 words plus 9 words for each geometry, variable and state word
        // declared.
        p = add(p, add(4, mul(9, add(add(c.airbag_geom_words, c.airbag_vars), c.airbag_state_words))));
        // npefg in 4000..4999 adds one more header word.
        if (c.npefg >= 4000 && c.npefg <= 4999) p = add(p, 1);
    }
    // 3. Geometry.
    c.coords_offset = mul(p, ws);
    // Per-entity word counts: 3 per node, 9 per solid and per thick shell, 6 per beam, 5 per
    // shell, then narbs words; the *_offset methods below rebuild the same positions.
    p = add(p, mul(3, c.numnp));
    p = add(p, mul(9, c.nel8));
    p = add(p, mul(9, c.nelt));
    p = add(p, mul(6, c.nel2));
    p = add(p, mul(5, c.nel4));
    p = add(p, c.narbs);
    // 4. Rigid entries.
    if (c.ndim == 8 || c.ndim == 9) {
        // Entry count first, then each entry holds a length word at p+1 that sets how far to skip,
        // then another length-prefixed run.
        std::uint64_t n = nonneg(w(p));
        c.n_rigid_entries = n;
        p = add(p, 1);
        for (std::uint64_t i = 0; i < n; ++i) {
            // Once past the end every word reads as zero, so each remaining entry is 2 + 0 + 1 + 0
            // = 3 words; adding them at once avoids looping up to a huge count from a damaged
            // file.
            if (p >= file_words) {  // the rest reads as zeros: 3 words per entry
                p = add(p, mul(3, n - i));
                break;
            }
            // Skip 2 words plus the count stored at p+1, then 1 word plus the count stored at the
            // new p.
            p = add(p, add(2, nonneg(w(add(p, 1)))));
            p = add(p, add(1, nonneg(w(p))));
        }
    }
    // 5. SPH node list; 6. airbag geometry.
    p = add(p, mul(2, c.nmsph));
    p = add(p, mul(c.n_airbags, c.airbag_geom_words));
    // 7. Road surfaces.
    if (c.ndim == 6 || c.ndim == 9) {
        // The node count is at p, the surface count at p+2; the road header is 4 words plus 4
        // words per node.
        std::uint64_t n_nodes = nonneg(w(p));
        std::uint64_t n_surf = nonneg(w(add(p, 2)));
        c.n_road_surfaces = n_surf;
        p = add(p, add(4, mul(4, n_nodes)));
        for (std::uint64_t i = 0; i < n_surf; ++i) {
            // Past the end each surface reads as 2 words of zeros, added in one step as for rigid
            // entries.
            if (p >= file_words) {  // zeros from here: 2 words per surface
                p = add(p, mul(2, n_surf - i));
                break;
            }
            // A surface is 2 words plus 4 words for each entry counted at p+1.
            p = add(p, add(2, mul(4, nonneg(w(add(p, 1))))));
        }
    }
    // 8.
    c.states_offset = mul(add(p, mul(5, c.nel48)), ws);
}

// Extra per-node values from `it` and `idtdt`: temp_values, plus 1 when the tens digit of it is 1,
// plus 1 when the last digit of idtdt is 1, plus 6 when its tens digit is 1.
std::uint64_t Control::extra_node_values() const noexcept {
    return temp_values(it) + (digit_tens(it) == 1 ? 1 : 0) + (digit_last(idtdt) == 1 ? 1 : 0) +
           (digit_tens(idtdt) == 1 ? 6 : 0);
}

std::uint64_t Control::node_values() const noexcept {
    // Three values for each of displacement, velocity and acceleration present, plus the extras;
    // all three present with no extras gives 9.
    return 3 * ((iu != 0) + (iv != 0) + (ia != 0)) + extra_node_values();
}

// One state's length in words; the leading 1 is the time word read_layout reads, so the result is
// never below 1. Example: nglbv 10, numnp 100 with 3 node values, nel4 50, nv2d 33, all else 0,
// gives 1 + 10 + 300 + 1650 = 1961 words.
std::uint64_t Control::words_per_state() const noexcept {
    std::uint64_t wds = add(1, nglbv);
    wds = add(wds, mul(numnp, node_values()));
    wds = add(wds, mul(nel8, add(word65, nv3d)));
    wds = add(wds, mul(nelt, nv3dt));
    wds = add(wds, mul(nel2, nv1d));
    // Shell values are counted only for the nel4 - numrbe shells beyond the numrbe ones, and none
    // when numrbe is not below nel4.
    wds = add(wds, mul(nel4 > numrbe ? nel4 - numrbe : 0, nv2d));
    // maxint at or below -10000 adds one word per solid, thick shell, beam and shell; any other
    // negative maxint adds one word per node instead.
    if (maxint <= -10000)
        wds = add(wds, add(add(nel8, nelt), add(nel2, nel4)));
    else if (maxint < 0)
        wds = add(wds, numnp);
    wds = add(wds, mul(sph_words, nmsph));
    wds = add(wds, mul(airbag_state_words, n_airbags));
    wds = add(wds, mul(airbag_vars, airbag_particles));
    wds = add(wds, mul(6, n_road_surfaces));
    // Each rigid entry adds 12 words when ndim is 9 and 24 otherwise.
    wds = add(wds, mul(ndim9 ? 12 : 24, n_rigid_entries));
    return wds;
}

std::uint64_t Control::bytes_per_state() const noexcept { return mul(words_per_state(), word_size); }

// Locates one block inside a state in words from the state's start: nodal blocks follow the time
// and global words, and element blocks follow all nodal values and the word65 words per solid.
std::optional<BlockExtent> Control::block_extent(StateBlock b) const noexcept {
    const std::uint64_t e = add(nglbv, 1);
    const std::uint64_t n = numnp;
    const std::uint64_t s = add(add(e, mul(n, node_values())), mul(nel8, word65));
    // A start or size that hit kMax in the saturating arithmetic has no real position, so the
    // block is reported absent.
    auto extent_at = [](std::uint64_t start, std::uint64_t count, std::uint64_t values) -> std::optional<BlockExtent> {
        if (start == kMax || mul(count, values) == kMax) return std::nullopt;  // not addressable
        return BlockExtent{start, count, values};
    };
    // Velocity follows the displacements and all the extra node values, so the extras sit between
    // displacement and velocity.
    const std::uint64_t vel = add(add(e, iu != 0 ? mul(3, n) : 0), mul(n, extra_node_values()));
    switch (b) {
        case StateBlock::Displacement:
            if (iu == 0 || n == 0) return std::nullopt;
            return extent_at(e, n, 3);
        case StateBlock::Velocity:
            if (iv == 0 || n == 0) return std::nullopt;
            return extent_at(vel, n, 3);
        case StateBlock::Acceleration:
            if (ia == 0 || n == 0) return std::nullopt;
            // Acceleration follows velocity only when velocity is present.
            return extent_at(add(vel, iv != 0 ? mul(3, n) : 0), n, 3);
        case StateBlock::Solid:
            if (nel8 == 0 || nv3d == 0) return std::nullopt;
            return extent_at(s, nel8, nv3d);
        case StateBlock::ThickShell:
            if (nelt == 0 || nv3dt == 0) return std::nullopt;
            // Element blocks follow one another in the order solid, thick shell, beam, shell.
            return extent_at(add(s, mul(nel8, nv3d)), nelt, nv3dt);
        case StateBlock::Beam:
            if (nel2 == 0 || nv1d == 0) return std::nullopt;
            return extent_at(add(add(s, mul(nel8, nv3d)), mul(nelt, nv3dt)), nel2, nv1d);
        case StateBlock::Shell:
            // Only the nel4 - numrbe shells carry values, matching words_per_state.
            if (numrbe >= nel4 || nv2d == 0) return std::nullopt;
            return extent_at(add(add(add(s, mul(nel8, nv3d)), mul(nelt, nv3dt)), mul(nel2, nv1d)), nel4 - numrbe,
                        nv2d);
    }
    return std::nullopt;
}

// Byte offsets in the first file, each block following the previous: coordinates, solids (9
// words), thick shells (9), beams (6), shells (5), then the narbs section.
std::uint64_t Control::solids_offset() const noexcept { return add(coords_offset, mul(mul(3, numnp), word_size)); }
std::uint64_t Control::thick_shells_offset() const noexcept {
    return add(solids_offset(), mul(mul(9, nel8), word_size));
}
std::uint64_t Control::beams_offset() const noexcept {
    return add(thick_shells_offset(), mul(mul(9, nelt), word_size));
}
std::uint64_t Control::shells_offset() const noexcept { return add(beams_offset(), mul(mul(6, nel2), word_size)); }
std::uint64_t Control::narbs_offset() const noexcept { return add(shells_offset(), mul(mul(5, nel4), word_size)); }

// ---- Files ------------------------------------------------------------------------

std::vector<std::string> family_paths(const std::string& base) {
    // The base path always comes first, even when no numbered siblings exist.
    std::vector<std::string> out{base};
    std::string dir = path::parent(base);
    std::size_t slash = base.rfind('/');
    std::string name = slash == std::string::npos ? base : base.substr(slash + 1);
    // A base ending in "/" has no name to extend, so only the base is returned.
    if (name.empty()) return out;
    std::vector<std::pair<std::uint64_t, std::string>> found;
    for (std::string& entry : path::list_dir(dir)) {
        std::string cmp = text::utf8_lossy(entry);
        // Keeps only entries that are the base name followed by at least one character, all of
        // them ASCII digits.
        if (cmp.size() <= name.size() || cmp.compare(0, name.size(), name) != 0) continue;
        std::string_view digits(cmp.data() + name.size(), cmp.size() - name.size());
        if (!std::all_of(digits.begin(), digits.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) continue;
        std::uint64_t key = 0;
        // from_chars fails on a value too large for 64 bits, which drops that entry.
        auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), key);
        if (ec != std::errc() || ptr != digits.data() + digits.size()) continue;
        // The key comes from the lossy UTF-8 form, but the entry is kept as listed so the path
        // opens as it is on disk.
        found.emplace_back(key, std::move(entry));
    }
    // Numeric order by suffix; the stable sort keeps listing order for equal keys such as "01" and
    // "1".
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // The directory part of base is reused as written, so a relative base yields relative paths.
    std::string prefix = slash == std::string::npos ? std::string() : base.substr(0, slash + 1);
    for (auto& [key, entry] : found) out.push_back(prefix + entry);
    return out;
}

// Builds family names: the base, then a two-digit suffix for 1..99 and the plain number from 100
// on. n = 3 gives base, base01, base02.
std::vector<std::string> family_names(const std::string& base, std::size_t n) {
    std::vector<std::string> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (i == 0)
            out.push_back(base);
        else if (i < 100)
            out.push_back(base + (i < 10 ? "0" : "") + std::to_string(i));
        else
            out.push_back(base + std::to_string(i));
    }
    return out;
}

// ---- Reading ----------------------------------------------------------------------

D3Status read_floats_into(std::string_view file, std::uint64_t offset, std::uint64_t count, std::uint64_t ws,
                          double* out) {
    // Checks that count words of ws bytes from offset lie inside the file before touching out.
    if (!fits(offset, count, ws, file.size())) return D3plotError::msg("d3plot truncated: float block out of range");
    const char* p = file.data() + offset;
    // 4-byte words are widened one float at a time; 8-byte words are copied as they stand.
    if (ws == 4) {
        for (std::uint64_t i = 0; i < count; ++i) {
            float v;
            std::memcpy(&v, p + i * 4, 4);
            out[i] = v;
        }
    } else if (count != 0) {
        std::memcpy(out, p, count * 8);
    }
    return Unit{};
}

D3Result<std::vector<double>> read_floats_at(std::string_view file, std::uint64_t offset, std::uint64_t count,
                                             std::uint64_t ws) {
    // Checked here as well, so a damaged count fails before a vector of that size is allocated.
    if (!fits(offset, count, ws, file.size())) return D3plotError::msg("d3plot truncated: float block out of range");
    std::vector<double> out(count);
    auto st = read_floats_into(file, offset, count, ws, out.data());
    if (!st.ok()) return st.error();
    return out;
}

// Unlike the float readers, a short file gives a shorter vector rather than an error.
std::vector<std::int64_t> read_ints_at(std::string_view file, std::uint64_t offset, std::uint64_t count,
                                       std::uint64_t ws) {
    std::vector<std::int64_t> out;
    if (offset >= file.size()) return out;
    // Only whole words that remain after offset are read.
    std::uint64_t avail = (file.size() - offset) / ws;
    count = std::min(count, avail);
    out.resize(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        if (ws == 4) {
            // 4-byte words are sign-extended into int64.
            std::int32_t v;
            std::memcpy(&v, file.data() + offset + i * 4, 4);
            out[i] = v;
        } else {
            std::memcpy(&out[i], file.data() + offset + i * 8, 8);
        }
    }
    return out;
}

D3Result<Layout> read_layout(const std::vector<std::string_view>& files) {
    // Combines the control block, the geometry walk, every state's place and time, and the initial
    // coordinates.
    Layout L;
    auto ctl = parse_control(files.at(0));
    if (!ctl.ok()) return ctl.error();
    L.control = std::move(ctl).value();
    Control& c = L.control;
    walk_geometry(c, files[0]);
    const std::uint64_t ws = c.word_size;
    // Fixed state length in bytes; a saturated value exceeds any file length, so no state is
    // found.
    const std::uint64_t B = c.bytes_per_state();
    for (std::size_t f = 0; f < files.size(); ++f) {
        const std::uint64_t len = files[f].size();
        // States start after the geometry in the first file and at byte 0 in each continuation
        // file.
        std::uint64_t p = f == 0 ? c.states_offset : 0;
        // Written as B <= len - p so the sum p + B cannot overflow; a partial state at the end is
        // ignored.
        while (p <= len && B <= len - p) {
            double t = real_word(files[f].data() + p, ws);
            // The first word of a state is its time; the end marker stops the states of that file.
            if (t == -999999.0) break;
            L.states.push_back({static_cast<std::uint32_t>(f), p});
            L.times.push_back(t);
            p += B;
        }
    }
    // Coordinates of every node from the first file; the displacement code measures against these.
    auto coords = read_floats_at(files[0], c.coords_offset, mul(3, c.numnp), ws);
    if (!coords.ok()) return coords.error();
    L.initial_coords = std::move(coords).value();
    return L;
}

std::optional<std::string> D3plot::truncated_file() const {
    // Reports the first file that shrank, either while mapped or as seen on disk.
    for (std::size_t i = 0; i < files_.size() && i < file_paths_.size(); ++i) {
        if (files_[i]->truncated_while_mapped()) return file_paths_[i].path;
        // A file removed or replaced (a new inode at the path) leaves the
        // mapped one whole; only the mapped inode itself can shrink.
        struct stat st{};
        // A path that cannot be stat'ed is skipped rather than reported.
        if (::stat(file_paths_[i].path.c_str(), &st) != 0) continue;
        if (st.st_dev != file_paths_[i].dev || st.st_ino != file_paths_[i].ino) continue;
        if (static_cast<std::uint64_t>(st.st_size) < files_[i]->bytes().size()) return file_paths_[i].path;
    }
    return std::nullopt;
}

D3Result<D3plot> D3plot::open(const std::string& path) {
    // The absolute path is stored, while the family is found and opened from the path as given.
    D3plot d;
    d.path_ = path::absolute(path);
    for (const std::string& p : family_paths(path)) {
        auto r = Source::open(p);
        // Any file of the family that fails to open fails the whole open, naming that file.
        if (auto* fail = std::get_if<OpenFailure>(&r)) return D3plotError::io(fail->err, p);
        d.files_.push_back(std::get<SourcePtr>(std::move(r)));
        struct stat st{};
        // Device and inode are recorded so truncated_file can tell the same file from a
        // replacement; a failed stat records default values.
        const bool known = ::stat(p.c_str(), &st) == 0;
        d.file_paths_.push_back({p, known ? st.st_dev : dev_t{}, known ? st.st_ino : ino_t{}});
    }
    std::vector<std::string_view> views;
    // Views into the mapped bytes, valid as long as files_ holds the sources.
    for (const auto& s : d.files_) views.push_back(s->bytes());
    auto L = read_layout(views);
    if (!L.ok()) return L.error();
    d.layout_ = std::move(L).value();
    return d;
}

D3Result<std::vector<std::size_t>> D3plot::resolve_states(
    const std::optional<std::vector<std::int64_t>>& sel) const {
    // Maps an optional list of indices to state positions; none selects every state in order.
    const std::size_t n = num_states();
    std::vector<std::size_t> out;
    if (!sel) {
        out.resize(n);
        for (std::size_t i = 0; i < n; ++i) out[i] = i;
        return out;
    }
    out.reserve(sel->size());
    for (std::int64_t idx : *sel) {
        // Negative indices count from the end: with 10 states, -3 gives 7 and -1 gives 9; 10 or
        // -11 is out of range.
        std::int64_t k = idx < 0 ? idx + static_cast<std::int64_t>(n) : idx;
        if (k < 0 || static_cast<std::uint64_t>(k) >= n)
            return D3plotError::msg("state index " + std::to_string(idx) + " out of range (" + std::to_string(n) +
                                    " states)");
        // Order and duplicates of the request are kept.
        out.push_back(static_cast<std::size_t>(k));
    }
    return out;
}

namespace {
D3plotError state_range(std::uint64_t state, std::size_t n) {
    return D3plotError::msg("state " + std::to_string(state) + " out of range (" + std::to_string(n) + ")");
}
}  // namespace

D3Status D3plot::require_displacements() const {
    if (control().iu == 0) return D3plotError::msg("d3plot has no nodal displacement data (IU=0)");
    return Unit{};
}

D3Result<std::vector<double>> D3plot::node_coordinates(std::uint64_t state) const {
    if (auto st = require_displacements(); !st.ok()) return st.error();
    if (state >= num_states()) return state_range(state, num_states());
    const Control& c = control();
    const StateRef& s = layout_.states[state];
    // The coordinates are the displacement block, right after the time and global words of the
    // state.
    return read_floats_at(file(s.file), add(s.offset, mul(add(c.nglbv, 1), c.word_size)), mul(3, c.numnp),
                          c.word_size);
}

// Fills out with every state's coordinates, state after state; out must hold num_states() * 3 *
// numnp doubles.
D3Status D3plot::node_coordinates_all_into(double* out) const {
    if (auto st = require_displacements(); !st.ok()) return st.error();
    const Control& c = control();
    const std::uint64_t ws = c.word_size;
    const std::uint64_t per = mul(3, c.numnp);
    const std::uint64_t skip = mul(add(c.nglbv, 1), ws);
    // Every extent is checked in state order first, so the first failing
    // state decides the error; the conversion then runs on the pool.
    for (const StateRef& s : layout_.states)
        if (!fits(add(s.offset, skip), per, ws, file(s.file).size()))
            return D3plotError::msg("d3plot truncated: float block out of range");
    const std::size_t n = num_states();
    const std::uint64_t chunk = 1 << 16;  // values per task
    // Each state is cut into tasks of at most 65536 values; with per = 150000 there are 3 chunks
    // per state.
    const std::uint64_t chunks = per == 0 ? 0 : (per + chunk - 1) / chunk;
    pool::parallel_for(0, n * chunks, 0, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t t = lo; t < hi; ++t) {
            // Task t covers state t / chunks at value (t % chunks) * chunk: with 3 chunks, t = 5
            // is state 1 from 131072, length 150000 - 131072 = 18928.
            const std::size_t k = t / chunks;
            const std::uint64_t from = (t % chunks) * chunk, len = std::min(chunk, per - from);
            const StateRef& s = layout_.states[k];
            (void)read_floats_into(file(s.file), s.offset + skip + from * ws, len, ws, out + k * per + from);
        }
    });
    return Unit{};
}

// Distance of each node from its initial position in the chosen state; both arrays hold 3 values
// per node.
D3Result<std::vector<double>> D3plot::displacement_magnitudes(std::uint64_t state) const {
    auto cur = node_coordinates(state);
    if (!cur.ok()) return cur.error();
    std::vector<double>& x = cur.value();
    const std::vector<double>& x0 = layout_.initial_coords;
    std::vector<double> out(x.size() / 3);
    for (std::size_t i = 0; i < out.size(); ++i) {
        double dx = x[3 * i] - x0[3 * i], dy = x[3 * i + 1] - x0[3 * i + 1], dz = x[3 * i + 2] - x0[3 * i + 2];
        out[i] = std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    return out;
}

D3Result<double> D3plot::max_displacement_final() const {
    if (auto st = require_displacements(); !st.ok()) return st.error();
    if (num_states() == 0) return D3plotError::msg("d3plot has no states");
    auto mags = displacement_magnitudes(num_states() - 1);
    if (!mags.ok()) return mags.error();
    // Starts at 0, so the result is never negative.
    double best = 0.0;
    for (double v : mags.value())
        if (v > best) best = v;  // NaN never compares greater
    return best;
}

// Reads `count` user ids of one entity kind from the narbs section, after `skip` ids of earlier
// kinds; without that section, ids 1..min(count, cap) are made up instead.
std::vector<std::int64_t> D3plot::narbs_slice(std::uint64_t skip, std::uint64_t count, std::uint64_t cap) const {
    const Control& c = control();
    if (c.narbs == 0 || count == 0) {
        // Generated ids: never more than the file can describe.
        count = std::min(count, cap);
        std::vector<std::int64_t> out(count);
        for (std::uint64_t i = 0; i < count; ++i) out[i] = static_cast<std::int64_t>(i + 1);
        return out;
    }
    std::string_view f = file(0);
    const std::uint64_t at = c.narbs_offset();
    // The first narbs word is read only when the offset is word-aligned and inside the file;
    // otherwise it counts as 0.
    std::int64_t first = at / c.word_size < f.size() / c.word_size && at % c.word_size == 0
                             ? int_word(f, at / c.word_size, c.word_size)
                             : 0;
    // The header before the ids is 16 words when that first word is negative and 10 otherwise.
    std::uint64_t header = first < 0 ? 16 : 10;
    // read_ints_at clamps to the file, so a truncated section gives fewer ids.
    return read_ints_at(f, add(at, mul(add(header, skip), c.word_size)), count, c.word_size);
}

namespace {
// Whole elements of k + 1 words that the first file holds at `offset`.
std::uint64_t elements_in_file(std::string_view f, std::uint64_t offset, std::uint64_t count, std::uint64_t k,
                               std::uint64_t ws) {
    // Example: a 1000-byte file, offset 200, 4-byte words, k = 8 gives 800 / 4 / 9 = 22 whole
    // elements.
    if (offset >= f.size()) return 0;
    return std::min(count, (f.size() - offset) / ws / (k + 1));
}
}  // namespace

// The skips place node ids first, then solids, beams, shells, thick shells and parts.
std::vector<std::int64_t> D3plot::node_ids() const { return narbs_slice(0, control().numnp, control().numnp); }

std::vector<std::int64_t> D3plot::solid_ids() const {
    const Control& c = control();
    // The cap limits made-up ids to the solids the file can hold.
    return narbs_slice(c.numnp, c.nel8, elements_in_file(file(0), c.solids_offset(), c.nel8, 8, c.word_size));
}

std::vector<std::int64_t> D3plot::shell_ids() const {
    const Control& c = control();
    return narbs_slice(add(add(c.numnp, c.nel8), c.nel2), c.nel4,
                       elements_in_file(file(0), c.shells_offset(), c.nel4, 4, c.word_size));
}

std::vector<std::int64_t> D3plot::part_ids() const {
    const Control& c = control();
    // Part ids follow every element kind; their cap is the first file's length in words.
    return narbs_slice(add(add(add(c.numnp, c.nel8), add(c.nel2, c.nel4)), c.nelt), c.nmmat,
                       file(0).size() / c.word_size);
}

// Splits count records of k node words plus one part word into a flat node list and a part list.
std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>> D3plot::connectivity(std::uint64_t offset,
                                                                                   std::uint64_t count,
                                                                                   std::uint64_t k) const {
    const std::uint64_t ws = control().word_size;
    std::vector<std::int64_t> raw = read_ints_at(file(0), offset, mul(count, k + 1), ws);
    // Only whole records count: 12 words with k = 4 gives 2 elements, and the last 2 words are
    // dropped.
    std::uint64_t m = raw.size() / (k + 1);
    std::vector<std::int64_t> conn(m * k), parts(m);
    for (std::uint64_t i = 0; i < m; ++i) {
        std::copy_n(raw.begin() + i * (k + 1), k, conn.begin() + i * k);
        parts[i] = raw[i * (k + 1) + k];
    }
    return {std::move(conn), std::move(parts)};
}

std::vector<std::int64_t> D3plot::beam_ids() const {
    const Control& c = control();
    return narbs_slice(add(c.numnp, c.nel8), c.nel2,
                       elements_in_file(file(0), c.beams_offset(), c.nel2, 5, c.word_size));
}

std::vector<std::int64_t> D3plot::thick_shell_ids() const {
    const Control& c = control();
    return narbs_slice(add(add(c.numnp, c.nel8), add(c.nel2, c.nel4)), c.nelt,
                       elements_in_file(file(0), c.thick_shells_offset(), c.nelt, 8, c.word_size));
}

// Collects part ids and titles from typed sections after an end marker found where the states
// would start.
std::vector<D3plot::PartTitle> D3plot::part_titles() const {
    // After the end marker: typed sections 90000 (a title of 18 four-byte
    // words), 90001 (parts), 90002 (contacts), 90020 (flow parts), 90100
    // (keyword lines of 20 four-byte words): the last four start with a count;
    // each entry of the titled ones is an id word and a title of 72 bytes.
    const Control& c = control();
    const std::uint64_t ws = c.word_size;
    std::string_view f = file(0);
    std::vector<PartTitle> out;
    std::uint64_t p = c.states_offset;
    // Without the end marker at states_offset there are no titles and the list is empty.
    if (!fits(p, 1, ws, f.size()) || real_word(f.data() + p, ws) != -999999.0) return out;
    p += ws;
    while (fits(p, 1, ws, f.size())) {
        // Each step advances by whole words or by 72, 80 or ws + 72 bytes, all multiples of 4 and
        // 8.
        const std::int64_t type = int_word(f, p / ws, ws);  // p stays a multiple of the word size
        p += ws;
        if (type == 90000) {
            p = add(p, 72);
        } else if (type == 90001 || type == 90002 || type == 90020 || type == 90100) {
            if (!fits(p, 1, ws, f.size())) break;
            const std::uint64_t count = nonneg(int_word(f, p / ws, ws));
            p += ws;
            // Keyword lines are 80 bytes each; titled entries are an id word plus 72 bytes.
            const std::uint64_t entry = type == 90100 ? 80 : ws + 72;
            // A count whose size saturates or runs past the file ends the scan, keeping titles
            // already found.
            if (mul(count, entry) == kMax || !fits(p, mul(count, entry), 1, f.size())) break;
            if (type == 90001) {
                for (std::uint64_t i = 0; i < count; ++i) {
                    const char* e = f.data() + p + i * entry;
                    std::int64_t id = 0;
                    if (ws == 4) {
                        std::int32_t v;
                        std::memcpy(&v, e, 4);
                        id = v;
                    } else {
                        std::memcpy(&id, e, 8);
                    }
                    // The title is the 72 bytes after the id; trailing spaces and NULs are
                    // trimmed.
                    std::string title(e + ws, 72);
                    while (!title.empty() && (title.back() == ' ' || title.back() == '\0')) title.pop_back();
                    out.push_back({id, std::move(title)});
                }
            }
            p += count * entry;
        } else {
            // Any other section type ends the scan.
            break;
        }
        // An end marker may close each section.
        if (fits(p, 1, ws, f.size()) && real_word(f.data() + p, ws) == -999999.0) p += ws;
    }
    return out;
}

std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>> D3plot::thick_shell_connectivity() const {
    return connectivity(control().thick_shells_offset(), control().nelt, 8);
}

std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>> D3plot::beam_connectivity() const {
    return connectivity(control().beams_offset(), control().nel2, 5);
}

std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>> D3plot::solid_connectivity() const {
    return connectivity(control().solids_offset(), control().nel8, 8);
}

std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>> D3plot::shell_connectivity() const {
    return connectivity(control().shells_offset(), control().nel4, 4);
}

// A direct float view of a block over the selected states, or nullopt when the block is absent or
// the states cannot be read in place.
std::optional<D3plot::View> D3plot::view(StateBlock b, const std::vector<std::size_t>& sel) const {
    auto extent = control().block_extent(b);
    if (!extent) return std::nullopt;
    return view_words(extent->start_word, mul(extent->count, extent->values), sel);
}

std::optional<D3plot::View> D3plot::view_words(std::uint64_t start_word, std::uint64_t extent_words,
                                               const std::vector<std::size_t>& sel) const {
    const Control& c = control();
    // Views exist only for 4-byte words, where file words are already floats.
    if (c.word_size != 4 || sel.empty()) return std::nullopt;
    const StateRef& first = layout_.states[sel[0]];
    // A single state uses the state length as its stride.
    std::uint64_t step = c.bytes_per_state();
    if (sel.size() > 1) {
        const StateRef& second = layout_.states[sel[1]];
        // States must share a file and rise at one fixed stride: offsets 1000, 3000, 5000 give
        // step 2000; 1000, 3000, 6000 give no view.
        if (second.file != first.file || second.offset <= first.offset) return std::nullopt;
        step = second.offset - first.offset;
        for (std::size_t i = 2; i < sel.size(); ++i) {
            const StateRef& s = layout_.states[sel[i]];
            const StateRef& prev = layout_.states[sel[i - 1]];
            if (s.file != first.file || s.offset <= prev.offset || s.offset - prev.offset != step)
                return std::nullopt;
        }
    }
    // The whole strided extent must lie in the mapping.
    std::string_view f = file(first.file);
    std::uint64_t begin = add(first.offset, mul(start_word, 4));
    // The start of the block in the last selected state; checking that it fits covers every state
    // before it.
    std::uint64_t last = add(add(first.offset, mul(step, sel.size() - 1)), mul(start_word, 4));
    if (begin == kMax || last == kMax || !fits(last, extent_words, 4, f.size())) return std::nullopt;
    return View{reinterpret_cast<const float*>(f.data() + begin), step};
}

D3Status D3plot::check_extent(std::uint64_t start_word, std::uint64_t words,
                              const std::vector<std::size_t>& sel) const {
    const std::uint64_t ws = control().word_size;
    // Every selected state's block must lie inside its own file.
    for (std::size_t k : sel) {
        const StateRef& s = layout_.states[k];
        if (!fits(add(s.offset, mul(start_word, ws)), words, ws, file(s.file).size()))
            return D3plotError::msg("d3plot truncated: float block out of range");
    }
    return Unit{};
}

// Copies a block's raw words for each state into out without conversion, so out holds floats for
// 4-byte words and doubles for 8-byte words, per * ws bytes per state.
D3Status D3plot::copy_block(const BlockExtent& extent, const std::vector<std::size_t>& sel, void* out) const {
    const Control& c = control();
    const std::uint64_t ws = c.word_size;
    const std::uint64_t per = mul(extent.count, extent.values);
    // Check every extent first, so a failure leaves nothing half done.
    if (auto st = check_extent(extent.start_word, per, sel); !st.ok()) return st;
    char* dst = static_cast<char*>(out);
    auto one = [&](std::size_t i) {
        const StateRef& s = layout_.states[sel[i]];
        std::memcpy(dst + i * per * ws, file(s.file).data() + s.offset + extent.start_word * ws, per * ws);
    };
    // The pool is used only for two or more states and at least 65536 words in total.
    if (sel.size() >= 2 && mul(sel.size(), per) >= 65536)
        pool::parallel_each(sel.size(), one);
    else
        for (std::size_t i = 0; i < sel.size(); ++i) one(i);
    return Unit{};
}

}  // namespace tarvex::d3plot

namespace tarvex::d3plot {

namespace {
// n * count * values elements, or std::bad_alloc when that cannot be addressed.
std::size_t elements(std::size_t n, std::uint64_t count, std::uint64_t values) {
    std::size_t a = 0, b = 0;
    // Checked products, so a damaged count throws instead of wrapping to a small size.
    if (__builtin_mul_overflow(n, count, &a) || __builtin_mul_overflow(a, values, &b)) throw std::bad_alloc();
    return b;
}

// A block of count * values words of `word_size` bytes that no array (and no
// file) can hold: counts of a damaged control block, seen when no state
// would have to be read.
bool block_too_large(std::uint64_t count, std::uint64_t values, std::uint64_t word_size) {
    std::uint64_t per = 0, bytes = 0;
    // Also true when the byte size exceeds PTRDIFF_MAX, beyond what any array can hold.
    return __builtin_mul_overflow(count, values, &per) || __builtin_mul_overflow(per, word_size, &bytes) ||
           bytes > static_cast<std::uint64_t>(PTRDIFF_MAX);
}

D3plotError truncated_block() { return D3plotError::msg("d3plot truncated: float block out of range"); }
}  // namespace

// Plans reading one block: the resolved states, the extent and, when possible, a direct view.
D3Result<D3plot::BlockRead> D3plot::plan_block(StateBlock b,
                                               const std::optional<std::vector<std::int64_t>>& states) const {
    auto sel = resolve_states(states);
    if (!sel.ok()) return sel.error();
    auto extent = control().block_extent(b);
    if (!extent) return D3plotError::missing(std::string("block ") + state_block_name(b) + " is not present in this d3plot");
    BlockRead plan;
    plan.states = std::move(sel).value();
    plan.extent = *extent;
    plan.view = view(b, plan.states);
    // With a view, nothing needs a buffer, so the size checks are skipped.
    if (plan.view) return plan;
    if (block_too_large(extent->count, extent->values, control().word_size)) return truncated_block();
    // Number of values a caller needs to copy the block for all selected states.
    plan.elements = elements(plan.states.size(), extent->count, extent->values);
    return plan;
}

// Extracts a run of values for each shell segment over the selected states: an interface field
// picked from the five widths, or one column of the nv2d values.
D3Result<D3plot::SegmentField> D3plot::segment_field(SegmentFieldKind kind, std::int64_t index,
                                                     const std::optional<std::vector<std::int64_t>>& states) const {
    const Control& c = control();
    const D3plotError absent = D3plotError::missing("that interface field is not present in this file");
    std::uint64_t offset = 0, width = 0;
    if (kind == SegmentFieldKind::Interface) {
        if (index < 0 || index > 4) return absent;
        bool huge = false;  // widths come from the file: their sum may not fit
        // An interface field starts after the widths before it: widths {3, 2, 4, ...} and index 2
        // give offset 5, width 4.
        for (std::int64_t i = 0; i < index; ++i) huge |= __builtin_add_overflow(offset, c.widths[i], &offset);
        width = c.widths[index];
        if (width == 0 || huge) return absent;
    } else {
        // The other kind is a single column, valid only for 0 <= index < nv2d.
        if (index < 0 || static_cast<std::uint64_t>(index) >= c.nv2d) return absent;
        offset = static_cast<std::uint64_t>(index);
        width = 1;
    }
    auto sel = resolve_states(states);
    if (!sel.ok()) return sel.error();
    auto extent = c.block_extent(StateBlock::Shell);
    if (!extent) return D3plotError::missing("no interface segment data in this file");
    // A field reaching past the values of a segment is not there.
    if (offset > extent->values || width > extent->values - offset) return absent;
    if (block_too_large(extent->count, extent->values, c.word_size)) return truncated_block();
    const std::size_t n = sel.value().size(), segs = extent->count, vals = extent->values;
    // The whole shell block is copied as floats, then narrowed below.
    std::vector<float> raw(elements(n, segs, vals));
    if (c.word_size == 4) {
        D3Status copied = copy_block(*extent, sel.value(), raw.data());
        if (!copied.ok()) return copied.error();
    } else {
        std::vector<double> wide(raw.size());
        D3Status copied = copy_block(*extent, sel.value(), wide.data());
        if (!copied.ok()) return copied.error();
        // 8-byte words are copied as doubles and then narrowed to float.
        for (std::size_t i = 0; i < wide.size(); ++i) raw[i] = static_cast<float>(wide[i]);
    }
    SegmentField out{n, segs, static_cast<std::size_t>(width), std::vector<float>(elements(n, segs, width))};
    // Row r is state r / segs, segment r % segs; with vals 10, offset 5 and width 4 it copies
    // raw[r*10+5] through raw[r*10+8].
    for (std::size_t r = 0; r < n * segs; ++r)
        std::memcpy(out.values.data() + r * width, raw.data() + r * vals + offset, width * sizeof(float));
    return out;
}

}  // namespace tarvex::d3plot
