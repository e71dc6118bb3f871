// Deck parameters: *PARAMETER and *PARAMETER_EXPRESSION definitions and the
// &name / -&name references that fields make to them, resolved as the solver
// reads the deck.
//
// Definitions.  *PARAMETER (and its _LOCAL, _NOECHO, _MUTABLE forms) holds up
// to four definitions per card line: a name field (10 columns, 20 in long
// format) whose first character is the type letter R (real), I (integer) or
// C (character) and whose rest is the name, then the value field.
// *PARAMETER_TYPE holds one (name, value, entity type) per line.
// *PARAMETER_EXPRESSION (_LOCAL, _NOECHO, _MUTABLE) holds one name field and
// an expression (the rest of the line; in comma format everything after the
// first comma).  Names have at most 9 characters and are compared without
// regard to case (the manual writes them in either case and the solver reads
// them so).
//
// Scope, in reading order (the root file from the top, an included file read
// whole where its *INCLUDE stands):
// - a global parameter is visible from its definition on: later in its own
//   file, in the files included after it, and after the *INCLUDE of its file
//   in the including file and in later siblings;
// - a _LOCAL parameter is visible only in its own file (from its definition
//   on) and in the files that file includes;
// - a name defined again in the same scope follows the *PARAMETER_DUPLICATION
//   in force where the new definition stands (the last one read before it),
//   DFLAG 1 when the deck has none: 1 warns and keeps the first definition,
//   2 warns and takes the new one, 3 is an error and keeps the first, 4 takes
//   the new one silently, 5 keeps the first silently;
// - an expression may use any parameter in scope: the one visible where the
//   expression stands, else one defined after it (evaluated first: expressions
//   are evaluated in dependency order, and a cycle is an error).
//
// References.  A field whose text, trimmed, is &name or -&name reads as the
// value of the parameter visible at the field's place: R as the shortest
// decimal of the number, I as the integer, C as the text.  A reference that
// nothing resolves reads as written (no number).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "parser/parsed_file.hpp"
#include "parser/substitution.hpp"

namespace tarvex {

struct ParameterDef {
    std::string name;  // as written
    std::string key;   // upper case: names are compared without regard to case
    char type = 'R';   // 'R', 'I' or 'C'
    bool local = false;
    bool expression = false;
    std::string text;  // the value or the expression as written, trimmed
    // Where it stands: file index, block index, data line of the block, the
    // value's column on that line and the card's column widths (for edits),
    // the 1-based line (block's keyword line + data-line index) and its
    // reading position.
    std::size_t file = 0;
    std::size_t block = 0;
    std::size_t data_line = 0;
    std::size_t column = 0;
    std::vector<std::size_t> widths;
    std::size_t text_from = 0;  // an expression: the byte of its line where the expression starts
    std::uint64_t line = 0;
    std::size_t order = 0;
    std::string keyword;  // the block's keyword name
    int dflag = 1;        // the *PARAMETER_DUPLICATION in force where it stands
    // Whether it is in force: false for a redefinition the duplication
    // setting ignores.
    bool effective = true;
    std::size_t replaced = static_cast<std::size_t>(-1);  // the definition a kept redefinition overrode, or ignored
    // Its value: `value_text` is what a reference reads (the number's shortest
    // decimal, the integer, the text); `error` says why there is none.
    bool has_value = false;
    double number = 0.0;
    std::string value_text;
    std::string negated_text;
    std::string error;
};

// A reference that a field makes: the parameter's name and whether it is negated.
struct ParameterRef {
    std::string_view name;
    bool negated = false;
};
// The reference `raw` (a field's text) makes, if it is one: &name or -&name
// after trimming, the name made of letters, digits and underscores.
std::optional<ParameterRef> parameter_ref(std::string_view raw) noexcept;

// What the table needs of the deck: its files and, per file, the include
// directives in block order with the file they lead to (nothing when none).
struct ParameterSources {
    std::vector<const ParsedFile*> files;
    std::vector<std::vector<std::pair<std::size_t, std::optional<std::size_t>>>> includes;
    // Values written by Deck.set_parameter: (file, block, data line, column) -> text.
    std::map<std::tuple<std::size_t, std::size_t, std::size_t, std::size_t>, std::string> overrides;
};

class ParameterTable final : public FieldSubstitution {
public:
    static std::shared_ptr<const ParameterTable> build(const ParameterSources& sources);
    // A table without definitions (a deck without *PARAMETER blocks).
    static std::shared_ptr<const ParameterTable> none();

    bool empty() const noexcept override { return defs_.empty(); }
    const std::vector<ParameterDef>& definitions() const noexcept { return defs_; }

    // The definition a reference to `name` at byte `offset` of file `file`
    // resolves to; nullptr when none is visible there.
    const ParameterDef* lookup(std::string_view name, std::size_t file, std::size_t offset) const noexcept;
    // The definition in force at the end of the deck for a name: the last
    // effective global definition, else the first local one; nullptr when none.
    const ParameterDef* final_definition(std::string_view name) const noexcept;

    // The text field `raw` (pointing into file `file`'s bytes) reads as: the
    // value of the parameter it references, else `raw` itself.
    std::string_view substitute(std::size_t file, std::string_view raw) const noexcept override;
    // Whether the block's body holds an & at all (found once, when the table is built).
    bool block_may_substitute(std::size_t file, std::size_t block) const noexcept override;

private:
    std::size_t position(std::size_t file, std::size_t offset) const noexcept;
    bool visible(const ParameterDef& d, std::size_t file) const noexcept;

    std::vector<ParameterDef> defs_;
    std::unordered_map<std::string, std::vector<std::size_t>> by_key_;  // definition indices in reading order
    std::vector<const ParsedFile*> files_;
    // Per file: the reading position before each block (blocks in order), and
    // the file's interval among the files in reading order (for locals).
    std::vector<std::vector<std::size_t>> block_position_;
    std::vector<std::size_t> enter_, exit_;
    std::vector<std::vector<std::size_t>> blocks_with_refs_;  // per file, ascending
};

// Whether a keyword name (as written) is one of the parameter keywords.
bool is_parameter_keyword(std::string_view name) noexcept;

}  // namespace tarvex
