// The names closest to a misspelt one, for messages that say what is there.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::text {

// Up to `most` candidates whose similarity to `query` (ASCII case folded:
// one minus the edit distance over the longer length) is at least 0.6, most
// similar first, ties in candidate order.
std::vector<std::string> closest_names(std::string_view query, std::span<const std::string_view> candidates,
                                       std::size_t most = 5);

// The note that says what is there instead of an unknown name: "closest
// names: a, b" when some are close, else "known names: " and the first five
// of `known` ("no names here" when there is none).
std::string names_note(const std::vector<std::string>& closest, std::span<const std::string_view> known);

}  // namespace tarvex::text
