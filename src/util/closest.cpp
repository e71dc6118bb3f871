/*
 * Finds the known names closest to a misspelt one and words the note that lists them.
 * closest_names scores each candidate with an edit distance that stops early once it cannot reach
 * the cutoff. It keeps those with similarity at least 0.6, orders them most similar first with
 * ties in candidate order, and drops repeated names. names_note turns that list, or the known
 * names when it is empty, into one line of text.
 */
#include "util/closest.hpp"

#include <algorithm>

#include "util/text.hpp"

namespace tarvex::text {

namespace {

// The least similarity kept; it also fixes how many edits each comparison may spend before it
// stops.
constexpr double kCutoff = 0.6;
// Names longer than this are compared by their first bytes only.
constexpr std::size_t kMaxLength = 256;

// Edit distance of a and b (ASCII case folded), or more than `limit` when it
// exceeds it (then the exact value does not matter).
std::size_t edit_distance(std::string_view a, std::string_view b, std::size_t limit, std::vector<std::size_t>& row) {
    // Only one row of the distance table is kept, reused across calls through the caller's buffer.
    // After outer step i, row[j] is the distance between the first i bytes of a and the first j of
    // b.
    row.resize(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // best is the smallest entry of the current row. Entries never shrink from one row to the
        // next along any path, so once the whole row is above limit the final distance is too:
        // with limit 2 and a row minimum of 3, the result is 3.
        std::size_t diag = row[0], best = i;
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t up = row[j];
            std::size_t cost = upper(a[i - 1]) == upper(b[j - 1]) ? 0 : 1;
            row[j] = std::min({up + 1, row[j - 1] + 1, diag + cost});
            diag = up;
            best = std::min(best, row[j]);
        }
        if (best > limit) return limit + 1;
    }
    return row[b.size()];
}

}  // namespace

std::vector<std::string> closest_names(std::string_view query, std::span<const std::string_view> candidates,
                                       std::size_t most) {
    // Only the first 256 bytes take part. The candidate is cut the same way below, so two long
    // names sharing those bytes compare as equal.
    query = query.substr(0, kMaxLength);
    struct Hit {
        double similarity;
        std::size_t index;
    };
    std::vector<Hit> hits;
    std::vector<std::size_t> row;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        std::string_view c = candidates[i].substr(0, kMaxLength);
        std::size_t longer = std::max(c.size(), query.size());
        // Two empty names are skipped, which also avoids dividing by zero.
        if (longer == 0) continue;
        // The most edits a similarity of at least the cutoff allows.
        std::size_t limit = static_cast<std::size_t>((1.0 - kCutoff) * static_cast<double>(longer));
        std::size_t shorter = std::min(c.size(), query.size());
        // The length difference alone already needs that many edits, so such candidates are
        // skipped without running the distance.
        if (longer - shorter > limit) continue;
        std::size_t d = edit_distance(query, c, limit, row);
        if (d > limit) continue;
        double s = 1.0 - static_cast<double>(d) / static_cast<double>(longer);
        if (s >= kCutoff) hits.push_back({s, i});
    }
    // stable_sort keeps candidate order among equal similarities.
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.similarity > b.similarity; });
    std::vector<std::string> out;
    for (const Hit& h : hits) {
        if (out.size() == most) break;
        // The full candidate is returned and compared for duplicates, not its 256-byte prefix.
        std::string name(candidates[h.index]);
        if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
    }
    return out;
}

// known is ignored whenever closest has entries. With 7 known names the note lists the first five,
// then ", ... (7 in all)".
std::string names_note(const std::vector<std::string>& closest, std::span<const std::string_view> known) {
    std::string out;
    if (!closest.empty()) {
        out = "closest names: ";
        for (std::size_t i = 0; i < closest.size(); ++i) out += (i ? ", " : "") + closest[i];
        return out;
    }
    if (known.empty()) return "no names here";
    out = "known names: ";
    for (std::size_t i = 0; i < known.size() && i < 5; ++i) out += (i ? ", " : "") + std::string(known[i]);
    if (known.size() > 5) out += ", ... (" + std::to_string(known.size()) + " in all)";
    return out;
}

}  // namespace tarvex::text
