// Python face of the include tree: IncludeNode and parse_include_tree.
#include <string>

#include "include/tree.hpp"
#include "python/bindings.hpp"
#include "python/frame.hpp"
#include "util/text.hpp"

namespace tarvex::py {

namespace {
// Builds e.g. "IncludeNode('a.k' [Include], 120 bytes, 2 children)"; the bracketed kind is added
// only when kind is set, and the path is lossily decoded so a non-UTF-8 path never fails repr.
std::string node_repr(const IncludeNode& n) {
    std::string r = "IncludeNode('" + text::utf8_lossy(n.path) + "'";
    if (n.kind) r += std::string(" [") + include_kind_name(*n.kind) + "]";
    r += ", " + std::to_string(n.byte_count) + " bytes, " + std::to_string(n.children.size()) + " children)";
    return r;
}
}  // namespace

// Each property converts on access: paths go through utf8_lossy, and children returns the vector
// by value, so Python gets fresh copies that cannot change this node.
void bind_include_node(nb::module_& m) {
    nb::class_<IncludeNode>(m, "IncludeNode",
                            "One file of an include tree: its path, the kind of directive that reached it, "
                            "its size and the files it includes.",
                            nb::is_final())
        .def_prop_ro(
            "path", [](const IncludeNode& n) { return text::utf8_lossy(n.path); },
            "The file's path (invalid UTF-8 replaced by U+FFFD).")
        .def_prop_ro(
            "kind",
            [](const IncludeNode& n) -> std::optional<std::string> {
                // A node without a kind gives None rather than an empty string.
                if (!n.kind) return std::nullopt;
                return std::string(include_kind_name(*n.kind));
            },
            "Name of the include directive kind that reached this file (e.g. 'Include', "
            "'IncludeTransform'); None for the root.")
        .def_prop_ro(
            "byte_count", [](const IncludeNode& n) { return n.byte_count; }, "Size of this file in bytes.")
        .def_prop_ro(
            "children", [](const IncludeNode& n) { return n.children; },
            "The included files, in discovery order: a new list of independent copies on every access.")
        .def(
            "missing",
            [](const IncludeNode& n) {
                nb::list out;
                // Depth first, each file's own directives in file order.
                std::vector<const IncludeNode*> stack{&n};
                while (!stack.empty()) {
                    const IncludeNode* x = stack.back();
                    stack.pop_back();
                    // Each missing directive becomes a dict; 'file' is the node holding the
                    // directive, not the file that was looked for.
                    for (const MissingInclude& m : x->missing) {
                        nb::dict d;
                        d["name"] = m.name;
                        d["resolved"] = text::utf8_lossy(m.resolved);
                        d["file"] = text::utf8_lossy(x->path);
                        d["line"] = m.line;
                        d["kind"] = include_kind_name(m.kind);
                        out.append(d);
                    }
                    // Children are pushed in reverse so the first child is popped next: with
                    // children A, B the stack becomes [B, A], A and its whole subtree are listed
                    // before B, giving pre-order in discovery order.
                    for (auto it = x->children.rbegin(); it != x->children.rend(); ++it) stack.push_back(&*it);
                }
                return out;
            },
            nb::sig("def missing(self) -> list[MissingInclude]"),
            "The include directives of this file and the files below it whose file does not exist, depth "
            "first in file order: dicts with name (as written), resolved (the path it was looked for at), "
            "file (the including file), line (of the directive's keyword line) and kind.")
        .def("total_bytes", &IncludeNode::total_bytes, "Total bytes across all files in this subtree.")
        .def("total_files", &IncludeNode::total_files, "Total number of files in this subtree (including self).")
        .def("__repr__", &node_repr);
}

// A failure from build_include_tree is raised through unwrap; the path argument is converted by
// FsPath.
void bind_parse_include_tree(nb::module_& m) {
    m.def(
        "parse_include_tree",
        [](const FsPath& path) { return unwrap(build_include_tree(path)); }, nb::arg("path"),
        "Parse an LS-DYNA keyword file and return the include tree.\n\n"
        "Follows *INCLUDE, *INCLUDE_PATH, *INCLUDE_PATH_RELATIVE, *INCLUDE_TRANSFORM and the other "
        "include keywords breadth first; missing files and include cycles are skipped.  Raises "
        "RuntimeError when the root path cannot be resolved.");
}

}  // namespace tarvex::py
