// The include tree: the walk with a loader that only measures each file and
// finds its includes in the raw bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "include/include.hpp"
#include "include/walk.hpp"
#include "util/error.hpp"

namespace tarvex {

// An include directive whose file does not exist: the name as written, the
// path it resolved to, the 1-based line of its keyword line and its kind.
struct MissingInclude {
    std::string name;
    std::string resolved;
    std::uint64_t line = 0;
    IncludeKind kind = IncludeKind::Include;
};

// What the tree's loader keeps of one file.
struct MeasuredFile {
    std::uint64_t bytes = 0;
    std::vector<MissingInclude> missing;
};

struct IncludeNode {
    std::string path;
    std::optional<IncludeKind> kind;
    std::uint64_t byte_count = 0;
    std::vector<IncludeNode> children;
    std::vector<MissingInclude> missing;  // this file's directives whose file does not exist

    std::uint64_t total_bytes() const noexcept;
    std::uint64_t total_files() const noexcept;
};

// Measure one file and read its raw directives.  A file that exists but
// cannot be opened or mapped (a directory, no read permission) throws an
// operating-system ErrorException ("Cannot open file {path}: {os text}",
// "Cannot mmap file {path}: {os text}"), which build_include_tree returns.
std::optional<LoadedFile<MeasuredFile>> measure_file(const WalkEntry& entry);

IncludeNode build_node(const std::vector<GraphNode<MeasuredFile>>& nodes, std::size_t index);

Result<IncludeNode> build_include_tree(const std::string& root);

}  // namespace tarvex
