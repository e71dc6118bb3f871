// Control words by name and the named per-state result arrays of a d3plot.
#include "results/d3plot_arrays.hpp"

#include "util/closest.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "results/d3plot_words.hpp"
#include "util/pool.hpp"

namespace tarvex::d3plot {

using namespace words;

namespace {
// Real word `i` of the file; 0 past the end.
double real_at(std::string_view f, std::uint64_t i, std::uint64_t ws) {
    // Word i covers bytes [i*ws, (i+1)*ws), and comparing with f.size()/ws also rejects a partial
    // last word: with 58 bytes and ws 4 the words are 0 ... 13, so word 14 reads as 0.0.
    return i >= f.size() / ws ? 0.0 : real_word(f.data() + i * ws, ws);
}

// Decimal digit k (0 = last) of |x|.
int digit(std::int64_t x, int k) {
    // Negating x+1 before adding 1 keeps INT64_MIN in range, where plain -x would overflow;
    // digit(-1234, 1) works on 1234 and returns 3.
    std::uint64_t u = x < 0 ? static_cast<std::uint64_t>(-(x + 1)) + 1 : static_cast<std::uint64_t>(x);
    for (int i = 0; i < k; ++i) u /= 10;
    return static_cast<int>(u % 10);
}

// Names of the integer control words 10 ... 57 (VERSION, word 14, is a real).
constexpr const char* kWordNames[] = {
    "RUNTIME", "FILETYPE", "SOURCE_VERSION", "RELEASE_NUMBER", "VERSION", "NDIM",    "NUMNP",   "ICODE",
    "NGLBV",   "IT",       "IU",             "IV",             "IA",      "NEL8",    "NUMMAT8", "NUMDS",
    "NUMST",   "NV3D",     "NEL2",           "NUMMAT2",        "NV1D",    "NEL4",    "NUMMAT4", "NV2D",
    "NEIPH",   "NEIPS",    "MAXINT",         "NMSPH",          "NGPSPH",  "NARBS",   "NELT",    "NUMMATT",
    "NV3DT",   "IOSHL1",   "IOSHL2",         "IOSHL3",         "IOSHL4",  "IALEMAT", "NCFDV1",  "NCFDV2",
    "NADAPT",  "NMMAT",    "NUMFLUID",       "INN",            "NPEFG",   "NEL48",   "IDTDT",   "EXTRA"};
// Names of the additional control words 64 ... (present when EXTRA counts them).
constexpr const char* kExtraNames[] = {"NEL20", "NT3D",   "NEL27",  "NEIPB", "NEL21P", "NEL15T", "SOLENG", "NEL20T",
                                       "NEL40P", "NEL64", "QUADR",  "CUBIC", "TSHENG", "NBRANCH", "PENOUT", "ENGOUT"};
// Names of the five width words 59 ... 63, listed only for FILETYPE 4 files.
constexpr const char* kWidthNames[] = {"NWEAR", "NPRESSURE", "NSHEAR", "NFORCE", "NGAP"};

// Text of `words` words from word `first`, trailing blanks and NULs removed.
std::string text_words(std::string_view f, std::uint64_t first, std::uint64_t words, std::uint64_t ws) {
    // A start at or past the end gives an empty string; otherwise the slice is clipped to the
    // bytes that remain, so a short file still gives partial text.
    if (first * ws >= f.size()) return {};
    std::string t(f.substr(first * ws, std::min<std::size_t>(f.size() - first * ws, words * ws)));
    while (!t.empty() && (t.back() == ' ' || t.back() == '\0')) t.pop_back();
    return t;
}
}  // namespace

// Builds the name/value list in file order: TITLE from words 0-9, the 48 named words 10-57, the
// width words for FILETYPE 4, then up to sixteen extra words, then NUMRBE. Word 13 is read as text
// and word 14 as a real; every other word goes through word_or_zero.
std::vector<ControlWord> control_words(const Control& c, std::string_view f) {
    const std::uint64_t ws = c.word_size;
    std::vector<ControlWord> out;
    out.push_back({"TITLE", text_words(f, 0, 10, ws)});
    for (std::uint64_t i = 10; i <= 57; ++i) {
        const char* name = kWordNames[i - 10];
        if (i == 13)
            out.push_back({name, text_words(f, 13, 1, ws)});
        else if (i == 14)
            out.push_back({name, real_at(f, i, ws)});
        else
            out.push_back({name, word_or_zero(f, i, ws)});
    }
    if (c.filetype == 4)
        for (std::uint64_t i = 0; i < 5; ++i) out.push_back({kWidthNames[i], word_or_zero(f, 59 + i, ws)});
    // EXTRA is capped at the table length, and the loop also stops at the last whole word of the
    // file, so EXTRA 20 in a file ending after word 66 lists only NEL20, NT3D and NEL27.
    const std::uint64_t n_extra = std::min<std::uint64_t>(c.extra, std::size(kExtraNames));
    for (std::uint64_t i = 0; i < n_extra && 64 + i < f.size() / ws; ++i)
        out.push_back({kExtraNames[i], word_or_zero(f, 64 + i, ws)});
    // NUMRBE comes from the parsed Control, not from a word at a fixed index, and is listed only
    // when NDIM is 5 or 7.
    if (c.ndim == 5 || c.ndim == 7) out.push_back({"NUMRBE", static_cast<std::int64_t>(c.numrbe)});
    return out;
}

// Derives which per-element values are written from MAXINT, IOSHL1-4, NEIPH, NEIPS, NEIPB and
// IDTDT; state_arrays uses the result both to place arrays and to check NV3D, NV3DT, NV1D and NV2D
// against it.
ResultLayout result_layout(const Control& c, std::string_view f) {
    ResultLayout r;
    const std::uint64_t ws = c.word_size;
    // MAXINT: layers, with 10000 added when element deletion data follow.
    std::int64_t maxint = c.maxint;
    // Examples: MAXINT 5 gives 5 layers, -5 gives 5, -10003 gives 3 and 0 gives 3; the <= -10000
    // test must come before the plain negative one.
    if (maxint > 0)
        r.layers = static_cast<std::uint64_t>(maxint);
    else if (maxint <= -10000)
        r.layers = static_cast<std::uint64_t>(-(maxint + 10000));
    else if (maxint < 0)
        r.layers = static_cast<std::uint64_t>(-maxint);
    else
        r.layers = 3;  // the default number of shell integration points
    // IOSHL 1000 switches a value on for shells and solids alike; 999 switches it on only for
    // solids.
    r.shell_stress = c.ioshl[0] == 1000;
    r.solid_stress = c.ioshl[0] == 1000 || c.ioshl[0] == 999;
    r.shell_pstrain = c.ioshl[1] == 1000;
    r.solid_pstrain = c.ioshl[1] == 1000 || c.ioshl[1] == 999;
    r.shell_forces = c.ioshl[2] == 1000;
    r.shell_extra = c.ioshl[3] == 1000;
    r.neiph = nonneg(word_or_zero(f, 34, ws));
    r.neips = c.neips;
    // NEIPB is word 67, the fourth extra word, so it is read only when EXTRA counts at least four
    // words.
    r.neipb = c.extra >= 4 ? nonneg(word_or_zero(f, 67, ws)) : 0;
    // Digit 2 (hundreds) of IDTDT flags the plastic strain tensor and digit 3 (thousands) the
    // thermal strain tensor; IDTDT 1100 sets both.
    r.plastic_strain_tensor = digit(c.idtdt, 2) == 1;
    r.thermal_strain_tensor = digit(c.idtdt, 3) == 1;
    // ISTRN: a digit of IDTDT in newer files; else whatever the shell (or
    // thick-shell) values leave beyond layers, resultants and extra values.
    const std::uint64_t per_layer = 6 * r.shell_stress + r.shell_pstrain + r.neips;
    const std::uint64_t layered = mul(r.layers, per_layer);
    // Inferred case example: 3 layers with stress and plastic strain give 21 layered words, plus 8
    // resultants and 4 extra values make 33; NV2D 45 leaves 12, so strain is on, while NV2D 34
    // leaves 1 and strain stays off. With IDTDT <= 100 and neither NV2D nor NV3DT set, strain is
    // not assigned here.
    if (c.idtdt > 100) {
        r.strain = digit(c.idtdt, 4) == 1;
    } else if (c.nv2d > 0) {
        std::uint64_t used = add(add(layered, 8 * r.shell_forces), 4 * r.shell_extra);
        r.strain = c.nv2d > used && c.nv2d - used > 1;
    } else if (c.nv3dt > 0) {
        r.strain = c.nv3dt > layered && c.nv3dt - layered > 1;
    }
    return r;
}

// Words from the first element to the last inclusive, using strides: shape {4,3} with strides
// {10,1} reaches 3*10 + 2*1 = 32, so 33 words. A zero in any dimension gives 0, and an empty shape
// (a scalar) gives 1.
std::uint64_t NamedArray::extent_words() const noexcept {
    std::uint64_t last = 0;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == 0) return 0;
        last = add(last, mul(shape[i] - 1, strides[i]));
    }
    return add(last, 1);
}

// Product of the dimensions: 1 for an empty shape, 0 if any dimension is 0. Unlike extent_words it
// ignores strides, so it is the element count of the packed copy.
std::uint64_t NamedArray::size() const noexcept {
    std::uint64_t n = 1;
    for (std::uint64_t s : shape) n = mul(n, s);
    return n;
}

namespace {
// Builds the Message error recorded for a block whose size word does not match the size implied by
// the other control words.
D3plotError disagrees(const char* word, std::uint64_t value, const std::string& what, std::uint64_t expected) {
    return D3plotError::msg("d3plot control word " + std::string(word) + " (" + std::to_string(value) +
                            ") disagrees with " + what + " (" + std::to_string(expected) + ")");
}

// Collects arrays in the order the file holds them; entity() lays an array out with the element
// index outermost, striding by the values per element.
struct Builder {
    std::vector<NamedArray> out;
    // Entity-major block at `start`: `count` entities of `per` words.
    void entity(const std::string& name, std::uint64_t start, std::uint64_t count, std::uint64_t per,
                std::uint64_t offset, std::vector<std::uint64_t> inner = {},
                std::vector<std::uint64_t> inner_strides = {}) {
        NamedArray a;
        a.name = name;
        // start_word is the block start plus the value's offset inside one element record; inner
        // dimensions follow with their own strides, so a layered shell stress gets shape {count,
        // layers, 6} with strides {per_element, per_layer, 1}.
        a.start_word = add(start, offset);
        a.shape.push_back(count);
        a.strides.push_back(per);
        for (std::size_t i = 0; i < inner.size(); ++i) {
            a.shape.push_back(inner[i]);
            a.strides.push_back(inner_strides[i]);
        }
        out.push_back(std::move(a));
    }
};
}  // namespace

// Maps each named result array to a word offset within one state plus shape and strides, walking
// the state in file order: time, globals, node values, the solid, thick-shell, beam and shell
// blocks, then deletion flags. A block whose size word disagrees with the layout is left out and
// recorded in problems under its name prefix, which plan_array uses to explain a missing name.
StateArrays state_arrays(const Control& c, std::string_view f) {
    std::vector<StateArrays::Problem> problems;
    const ResultLayout r = result_layout(c, f);
    const std::uint64_t ws = c.word_size;
    Builder b;
    // Word 0 of every state is the time; all other offsets count from it.
    b.out.push_back({"timesteps", 0, {}, {}});

    // Global variables: energies and velocity, then per-part values, then rigid walls.
    const std::uint64_t g = c.nglbv;
    const char* globals[] = {"global_kinetic_energy", "global_internal_energy", "global_total_energy"};
    // Each of the first three globals is listed only when NGLBV covers it; velocity takes words
    // 4-6, hence g >= 6.
    for (std::uint64_t i = 0; i < 3 && i < g; ++i) b.out.push_back({globals[i], 1 + i, {}, {}});
    if (g >= 6) b.out.push_back({"global_velocity", 4, {3}, {1}});
    const std::uint64_t parts = c.nmmat;
    std::uint64_t at = 6;
    // Appends one block of parts x k words after the six fixed globals, and returns false without
    // listing it when it would run past NGLBV; the first test comes first so g - parts*k cannot
    // underflow.
    auto part = [&](const char* name, std::uint64_t k) {
        if (parts == 0 || mul(parts, k) > g || at > g - mul(parts, k)) return false;
        if (k == 1)
            b.out.push_back({name, 1 + at, {parts}, {1}});
        else
            b.out.push_back({name, 1 + at, {parts, k}, {k, 1}});
        at += parts * k;
        return true;
    };
    // The && chain stops at the first block that does not fit, and then no later part block and no
    // wall is listed. Example: NMMAT 2 uses 2+2+6+2+2 = 14 words, leaving at = 20.
    if (g >= 6 && part("part_internal_energy", 1) && part("part_kinetic_energy", 1) && part("part_velocity", 3) &&
        part("part_mass", 1) && part("part_hourglass_energy", 1)) {
        // Walls take 4 words each (force plus position) when the VERSION real is at least 971,
        // else 1, and are listed only when they fill the rest of NGLBV exactly: with at = 20,
        // NGLBV 28 and VERSION 971 there are 2 walls, forces at word 21 and positions at word 23
        // as {2, 3}.
        const std::uint64_t wall_vars = real_at(f, 14, ws) >= 971 ? 4 : 1;
        const std::uint64_t walls = (g - at) / wall_vars;
        if (walls != 0 && at + walls * wall_vars == g) {
            b.out.push_back({"rigid_wall_force", 1 + at, {walls}, {1}});
            if (wall_vars == 4) b.out.push_back({"rigid_wall_position", 1 + at + walls, {walls, 3}, {3, 1}});
        }
    }

    // Node values, as whole arrays in this order.
    const std::uint64_t n = c.numnp;
    // Node blocks start right after the globals and must be visited in file order, because each
    // present block advances p by n*k words.
    std::uint64_t p = add(g, 1);
    auto node = [&](const char* name, std::uint64_t k, bool present) {
        if (!present) return;
        if (n != 0) {
            if (k == 1)
                b.out.push_back({name, p, {n}, {1}});
            else
                b.out.push_back({name, p, {n, k}, {k, 1}});
        }
        p = add(p, mul(n, k));
    };
    // Last digit of IT: 1 and 2 give one temperature per node, 3 gives three; 2 and 3 add the heat
    // flux.
    const int it = digit(c.it, 0);
    node("node_displacement", 3, c.iu != 0);
    node("node_temperature", it == 3 ? 3 : 1, it >= 1 && it <= 3);
    node("node_heat_flux", 3, it == 2 || it == 3);
    node("node_mass_scaling", 1, digit_tens(c.it) == 1);
    node("node_temperature_gradient", 1, digit_last(c.idtdt) == 1);
    node("node_residual_forces", 3, digit_tens(c.idtdt) == 1);
    node("node_residual_moments", 3, digit_tens(c.idtdt) == 1);
    node("node_velocity", 3, c.iv != 0);
    node("node_acceleration", 3, c.ia != 0);
    // Skips nel8 * word65 words after the node values; the solid block begins after them.
    p = add(p, mul(c.nel8, c.word65));

    // Element blocks follow each other without gaps, each start being the previous start plus
    // element count times values per element; shells leave out the NUMRBE elements, clamped at 0.
    const std::uint64_t solid_at = p;
    const std::uint64_t tshell_at = add(solid_at, mul(c.nel8, c.nv3d));
    const std::uint64_t beam_at = add(tshell_at, mul(c.nelt, c.nv3dt));
    const std::uint64_t shell_at = add(beam_at, mul(c.nel2, c.nv1d));
    const std::uint64_t shells = c.nel4 > c.numrbe ? c.nel4 - c.numrbe : 0;
    const std::uint64_t deletion_at = add(shell_at, mul(shells, c.nv2d));
    // Interface-force and FSIFOR files hold contact segments in the shell slot.
    if (c.filetype == 4 || c.fsifor) return {std::move(b.out), {}};

    // Solids: per integration point (1 or 8) stress, plastic strain, history.
    if (c.nel8 != 0 && c.nv3d != 0) {
        // base is the value count of one solid integration point, and NV3D must be exactly 1 or 8
        // times it: with stress and plastic strain only (base 7), NV3D 56 gives 8 points, 7 gives
        // 1, and 20 is recorded as disagreeing.
        const std::uint64_t base = 6 * r.solid_stress + r.solid_pstrain + r.neiph;
        const std::uint64_t ips = c.nv3d / (base == 0 ? 1 : base) >= 8 ? 8 : 1;
        if (base == 0 || mul(ips, base) != c.nv3d) {
            problems.push_back({"element_solid_", disagrees("NV3D", c.nv3d, "the solid values of NEIPH and IOSHL1/IOSHL2", mul(ips, base))});
        } else {
        std::uint64_t k = 0;
        // Each call places a value at offset k inside an integration point and advances k by its
        // width, so the calls must follow the file order within a point.
        auto layered = [&](const std::string& name, std::uint64_t width, bool scalar) {
            if (scalar)
                b.entity(name, solid_at, c.nel8, c.nv3d, k, {ips}, {base});
            else
                b.entity(name, solid_at, c.nel8, c.nv3d, k, {ips, width}, {base, 1});
            k += width;
        };
        if (r.solid_stress) layered("element_solid_stress", 6, false);
        if (r.solid_pstrain) layered("element_solid_effective_plastic_strain", 1, true);
        std::uint64_t hist = r.neiph;
        // With strains on, the last 6 of the NEIPH history values are the strain, so the history
        // array shrinks by 6 and the strain follows it.
        if (r.strain && hist >= 6) {
            hist -= 6;
            if (hist != 0) layered("element_solid_history_variables", hist, false);
            layered("element_solid_strain", 6, false);
        } else if (hist != 0) {
            layered("element_solid_history_variables", hist, false);
        }
        }
    }

    // Thick shells: per layer stress, plastic strain, history; then strains.
    if (c.nelt != 0 && c.nv3dt != 0) {
        // A thick shell holds layers x per values and then, when strains are on, 12 more words
        // (two sets of 6) starting at offset layers*per.
        const std::uint64_t per = 6 * r.shell_stress + r.shell_pstrain + r.neips;
        const std::uint64_t expect = add(mul(r.layers, per), 12 * r.strain);
        if (expect != c.nv3dt) {
            problems.push_back({"element_tshell_", disagrees("NV3DT", c.nv3dt, "the thick-shell values of MAXINT, NEIPS and IOSHL1/IOSHL2", expect)});
        } else {
        std::uint64_t k = 0;
        if (r.shell_stress) b.entity("element_tshell_stress", tshell_at, c.nelt, c.nv3dt, k, {r.layers, 6}, {per, 1});
        k += 6 * r.shell_stress;
        if (r.shell_pstrain)
            b.entity("element_tshell_effective_plastic_strain", tshell_at, c.nelt, c.nv3dt, k, {r.layers}, {per});
        k += r.shell_pstrain;
        if (r.neips)
            b.entity("element_tshell_history_variables", tshell_at, c.nelt, c.nv3dt, k, {r.layers, r.neips},
                     {per, 1});
        if (r.strain)
            b.entity("element_tshell_strain", tshell_at, c.nelt, c.nv3dt, r.layers * per, {2, 6}, {6, 1});
        }
    }

    // Beams: resultants, then per integration point five values, then history.
    if (c.nel2 != 0 && c.nv1d != 0) {
        // Beam record: 6 resultant words, then 5 values per integration point, then 3 + ips groups
        // of h history values. With h = 0, NV1D 26 gives 4 points; with h = 2 and 4 points, 12 +
        // 4*7 = 40. An NV1D below fixed is recorded as disagreeing.
        const std::uint64_t h = r.neipb;
        const std::uint64_t fixed = add(6, mul(3, h)), per_ip = add(h, 5);
        const std::uint64_t ips = c.nv1d >= fixed ? (c.nv1d - fixed) / per_ip : 0;
        const std::uint64_t expect = add(fixed, mul(ips, per_ip));
        if (c.nv1d < fixed || expect != c.nv1d) {
            problems.push_back({"element_beam_", disagrees("NV1D", c.nv1d, "the beam values of NEIPB and the integration points",
                             c.nv1d < fixed ? fixed : expect)});
        } else {
        const std::uint64_t e2 = c.nel2, v = c.nv1d;
        b.entity("element_beam_axial_force", beam_at, e2, v, 0);
        b.entity("element_beam_shear_force", beam_at, e2, v, 1, {2}, {1});
        b.entity("element_beam_bending_moment", beam_at, e2, v, 3, {2}, {1});
        b.entity("element_beam_torsion_moment", beam_at, e2, v, 5);
        if (ips != 0) {
            b.entity("element_beam_axial_stress", beam_at, e2, v, 6, {ips}, {5});
            b.entity("element_beam_shear_stress", beam_at, e2, v, 7, {ips, 2}, {5, 1});
            b.entity("element_beam_plastic_strain", beam_at, e2, v, 9, {ips}, {5});
            b.entity("element_beam_axial_strain", beam_at, e2, v, 10, {ips}, {5});
        }
        if (h != 0) b.entity("element_beam_history_vars", beam_at, e2, v, 6 + 5 * ips, {3 + ips, h}, {h, 1});
        }
    }

    // Shells: per layer stress, plastic strain, history; then resultants,
    // thickness and two element values, strains, internal energy, tensors.
    if (shells != 0 && c.nv2d != 0) {
        // NV2D must equal the layered values plus, each only when switched on, 8 resultants, 4
        // extra values, 12 strain words, 6*L plastic strain tensor words and 6 thermal strain
        // tensor words.
        const std::uint64_t per = 6 * r.shell_stress + r.shell_pstrain + r.neips;
        const std::uint64_t L = r.layers, layered = mul(L, per);
        std::uint64_t expect = add(layered, 8 * r.shell_forces + 4 * r.shell_extra + 12 * r.strain);
        expect = add(expect, add(mul(6 * r.plastic_strain_tensor, L), 6 * r.thermal_strain_tensor));
        if (expect != c.nv2d) {
            problems.push_back({"element_shell_", disagrees("NV2D", c.nv2d, "the shell values of MAXINT, NEIPS and IOSHL1 ... IOSHL4", expect)});
        } else {
        const std::uint64_t v = c.nv2d;
        std::uint64_t k = 0;
        if (r.shell_stress) b.entity("element_shell_stress", shell_at, shells, v, k, {L, 6}, {per, 1});
        k += 6 * r.shell_stress;
        if (r.shell_pstrain) b.entity("element_shell_effective_plastic_strain", shell_at, shells, v, k, {L}, {per});
        k += r.shell_pstrain;
        if (r.neips) b.entity("element_shell_history_vars", shell_at, shells, v, k, {L, r.neips}, {per, 1});
        // Everything after the layers is placed from offset L*per, so the blocks below must keep
        // the file order: resultants, thickness and two values, strains, internal energy, tensors.
        k = layered;
        if (r.shell_forces) {
            b.entity("element_shell_bending_moment", shell_at, shells, v, k, {3}, {1});
            b.entity("element_shell_shear_force", shell_at, shells, v, k + 3, {2}, {1});
            b.entity("element_shell_normal_force", shell_at, shells, v, k + 5, {3}, {1});
            k += 8;
        }
        if (r.shell_extra) {
            b.entity("element_shell_thickness", shell_at, shells, v, k);
            b.entity("element_shell_unknown_variables", shell_at, shells, v, k + 1, {2}, {1});
            k += 3;
        }
        if (r.strain) {
            b.entity("element_shell_strain", shell_at, shells, v, k, {2, 6}, {6, 1});
            k += 12;
        }
        if (r.shell_extra) {
            b.entity("element_shell_internal_energy", shell_at, shells, v, k);
            k += 1;
        }
        if (r.plastic_strain_tensor) {
            b.entity("element_shell_plastic_strain_tensor", shell_at, shells, v, k, {L, 6}, {6, 1});
            k += 6 * L;
        }
        if (r.thermal_strain_tensor) b.entity("element_shell_thermal_strain_tensor", shell_at, shells, v, k, {6}, {1});
        }
    }

    // Deletion flags: per node, or per element (solids, thick shells, shells, beams).
    if (c.maxint < 0 && c.maxint > -10000) {
        if (n != 0) b.out.push_back({"node_is_alive", deletion_at, {n}, {1}});
    } else if (c.maxint <= -10000) {
        std::uint64_t q = deletion_at;
        auto alive = [&](const char* name, std::uint64_t count) {
            if (count != 0) b.out.push_back({name, q, {count}, {1}});
            q = add(q, count);
        };
        alive("element_solid_is_alive", c.nel8);
        alive("element_tshell_is_alive", c.nelt);
        alive("element_shell_is_alive", c.nel4);
        alive("element_beam_is_alive", c.nel2);
    }
    return {std::move(b.out), std::move(problems)};
}

}  // namespace tarvex::d3plot

namespace tarvex::d3plot {

// The first recorded problem fails the whole listing, although the other arrays were built.
D3Result<std::vector<NamedArray>> list_arrays(const D3plot& d) {
    StateArrays all = state_arrays(d.control(), d.file(0));
    if (!all.problems.empty()) return all.problems.front().error;
    return std::move(all.arrays);
}

// Finds the named array and resolves the states, then either takes a direct view of the words or
// checks that each state's extent lies in its file and records the element count that copy_array
// will fill.
D3Result<ArrayRead> plan_array(const D3plot& d, std::string_view name,
                               const std::optional<std::vector<std::int64_t>>& states) {
    StateArrays all = state_arrays(d.control(), d.file(0));
    const NamedArray* found = nullptr;
    // The loop does not stop at a match, so with a repeated name the last array of that name is
    // used.
    for (const NamedArray& a : all.arrays)
        if (a.name == name) found = &a;
    if (!found) {
        // A name whose block was dropped as inconsistent returns that block's disagreement error
        // rather than a not-present error.
        for (const auto& p : all.problems)
            if (name.substr(0, p.prefix.size()) == p.prefix) return p.error;
        D3plotError e = D3plotError::missing("array \"" + std::string(name) + "\" is not present in this d3plot");
        std::vector<std::string_view> known;
        for (const NamedArray& a : all.arrays) known.push_back(a.name);
        e.notes.push_back(text::names_note(text::closest_names(name, known), known));
        return e;
    }
    auto sel = d.resolve_states(states);
    if (!sel.ok()) return sel.error();
    ArrayRead plan;
    plan.states = std::move(sel).value();
    plan.array = *found;
    // Counts of a damaged control block that no array can hold, seen even
    // when no state is selected.
    std::uint64_t bytes = d.control().word_size;
    // Zero dimensions are skipped so that an oversized count in another dimension is still caught
    // for an array with no elements.
    for (std::uint64_t k : found->shape)
        if (k != 0) bytes = mul(bytes, k);
    if (bytes > static_cast<std::uint64_t>(PTRDIFF_MAX))
        return D3plotError::msg("d3plot truncated: float block out of range");
    const std::uint64_t extent = found->extent_words();
    // An empty array needs neither a view nor a copy, and plan.elements is left unset.
    if (extent == 0) return plan;  // an empty array
    plan.view = d.view_words(found->start_word, extent, plan.states);
    if (plan.view) return plan;
    // Every extent lies in its file before anything is allocated, which also
    // bounds the size of the copy.
    if (auto st = d.check_extent(found->start_word, extent, plan.states); !st.ok()) return st.error();
    // The copy is state-major: states.size() blocks of size() elements each.
    plan.elements = plan.states.size() * found->size();
    return plan;
}

namespace {
// Gather one state's values of `a` from `src` into `dst` in C order: the
// last dimension in runs (a single copy when its stride is 1).
template <class T>
void gather(const NamedArray& a, const char* src, T* dst) {
    // A scalar (empty shape) is one word.
    const std::size_t dims = a.shape.size();
    if (dims == 0) {
        std::memcpy(dst, src, sizeof(T));
        return;
    }
    // The last dimension is copied in runs of run words at stride step, the earlier dimensions
    // giving outer runs: shape {2,3} with strides {10,1} copies words 0-2, then words 10-12.
    const std::uint64_t run = a.shape[dims - 1], step = a.strides[dims - 1];
    std::uint64_t outer = 1;
    for (std::size_t j = 0; j + 1 < dims; ++j) outer *= a.shape[j];
    std::vector<std::uint64_t> idx(dims, 0);
    std::uint64_t word = 0;  // offset of the current run, in words
    for (std::uint64_t r = 0; r < outer; ++r) {
        const char* p = src + word * sizeof(T);
        if (step == 1) {
            std::memcpy(dst, p, run * sizeof(T));
        } else {
            for (std::uint64_t k = 0; k < run; ++k) std::memcpy(dst + k, p + k * step * sizeof(T), sizeof(T));
        }
        dst += run;
        // Advance the index of the outer dimensions, the last of them fastest.
        for (std::size_t j = dims - 1; j-- > 0;) {
            if (++idx[j] < a.shape[j]) {
                word += a.strides[j];
                break;
            }
            word -= (a.shape[j] - 1) * a.strides[j];
            idx[j] = 0;
        }
    }
}
}  // namespace

// Fills out with the planned states in order, each state's values packed after the previous one;
// elements are float for 4-byte words and double otherwise, so out must hold plan.states.size() *
// size() elements of that type.
D3Status copy_array(const D3plot& d, const ArrayRead& plan, void* out) {
    const std::uint64_t ws = d.control().word_size;
    const NamedArray& a = plan.array;
    const std::uint64_t per = a.size();
    if (per == 0) return Unit{};
    auto one = [&](std::size_t i) {
        const StateRef& s = d.states()[plan.states[i]];
        // Each state's array starts at that state's offset in its own family file plus start_word
        // words.
        const char* src = d.file(s.file).data() + s.offset + a.start_word * ws;
        if (ws == 4)
            gather(a, src, static_cast<float*>(out) + i * per);
        else
            gather(a, src, static_cast<double*>(out) + i * per);
    };
    // Threads are used only for at least two states and at least 65536 elements in total; each
    // task writes only its own slice of out.
    if (plan.states.size() >= 2 && plan.states.size() * per >= 65536)
        pool::parallel_each(plan.states.size(), one);
    else
        for (std::size_t i = 0; i < plan.states.size(); ++i) one(i);
    return Unit{};
}

}  // namespace tarvex::d3plot
