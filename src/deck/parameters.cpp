/*
 * Builds a ParameterTable from a deck's files: it reads each *PARAMETER block into definitions in
 * a depth-first reading order that enters an included file where its directive stands, then
 * applies overridden texts, resolves redefinitions per scope under the *PARAMETER_DUPLICATION
 * flag, binds the names expressions use and evaluates them in dependency order with cycle
 * detection. Afterwards lookup and substitute turn a byte offset in a file into a reading-order
 * position through block_position_, and decide whether a _LOCAL definition applies through the
 * nested enter_/exit_ numbering of file visits. BlockReader does the per-block reading;
 * expression_names and parameter_ref find the names a definition depends on.
 */
#include "deck/parameters.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "deck/expression.hpp"
#include "parser/field.hpp"
#include "util/pool.hpp"
#include "util/text.hpp"

namespace tarvex {

namespace {

// Marks files not yet entered and names bound to no definition.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);
// A name field holds the type letter and at most this many characters.
constexpr std::size_t kMaxNameLength = 9;

// ASCII letters, digits and underscore only.
bool name_char(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = text::upper(c);
    return out;
}

bool starts_with_ci(std::string_view s, std::string_view prefix) noexcept {
    return s.size() >= prefix.size() && text::iequals(s.substr(0, prefix.size()), prefix);
}

std::string_view trimmed(std::string_view s) noexcept { return trim_field(strip_crlf(s)); }

// The identifiers an expression names (not functions, not pi), in order.
std::vector<std::string_view> expression_names(std::string_view e) {
    std::vector<std::string_view> out;
    // Example: "max(&a, b*2) + pi" gives a and b: max is followed by '(', 2 is a number and pi is
    // the constant.
    for (std::size_t i = 0; i < e.size();) {
        char c = e[i];
        if (c >= '0' && c <= '9') {
            // A number, with its exponent letter (e, d) and digits.
            while (i < e.size() && (name_char(e[i]) || e[i] == '.')) ++i;
            continue;
        }
        if (!name_char(c) && c != '&') {
            ++i;
            continue;
        }
        bool amp = c == '&';
        if (amp) ++i;
        std::size_t start = i;
        while (i < e.size() && name_char(e[i])) ++i;
        // A lone '&' names nothing.
        if (i == start) continue;
        std::string_view name = e.substr(start, i - start);
        std::size_t j = i;
        while (j < e.size() && text::is_ws(e[j])) ++j;
        bool call = !amp && j < e.size() && e[j] == '(';
        if (!call && !(!amp && text::iequals(name, "pi"))) out.push_back(name);
    }
    return out;
}

// The reading of one parameter block into definitions.
class BlockReader {
public:
    // The keyword line plus a data line's index gives each definition's line.
    BlockReader(const ParsedFile& f, std::size_t fi, std::size_t bi, std::uint64_t keyword_line)
        : f_(f), fi_(fi), bi_(bi), keyword_line_(keyword_line), name_(keyword_name(f, f.blocks[bi])) {}

    // The DFLAG of a *PARAMETER_DUPLICATION block (1 when unreadable).
    int duplication_flag() const {
        // Only the first non-blank data line counts; a first field outside 1 to 5 or unreadable
        // keeps 1.
        int flag = 1;
        bool done = false;
        for_each_data_line(f_.body(f_.blocks[bi_]), [&](std::string_view line, std::size_t, bool blank) {
            if (done || blank) return;
            done = true;
            LineCutter cut(line, f_.blocks[bi_].format);
            auto v = Field::as_int(cut.next(10));
            if (v && *v >= 1 && *v <= 5) flag = static_cast<int>(*v);
        });
        return flag;
    }

    void read(std::vector<ParameterDef>& out) const {
        // Any "_LOCAL" marks the definitions local, a PARAMETER_EXPRESSION prefix sends each line
        // to read_expression, and exactly PARAMETER_TYPE reads one pair per line.
        std::string up = upper(name_);
        bool local = up.find("_LOCAL") != std::string::npos;
        bool expression = starts_with_ci(up, "PARAMETER_EXPRESSION");
        bool typed = up == "PARAMETER_TYPE";
        const Block& b = f_.blocks[bi_];
        // Long format doubles the recorded widths.
        const std::size_t scale = b.format == CardFormat::Long ? 2 : 1;
        std::size_t index = 0;
        for_each_data_line(f_.body(b), [&](std::string_view line, std::size_t, bool blank) {
            // Blank lines are counted too, so data_line is the line's place in the body, the index
            // the override keys use.
            std::size_t data_line = index++;
            if (blank) return;
            if (expression) {
                read_expression(line, data_line, local, scale, out);
                return;
            }
            // Pairs of (name, value): four per line, one for *PARAMETER_TYPE.
            std::size_t pairs = typed ? 1 : 4;
            std::vector<std::size_t> widths;
            // Records the line's field widths, with one extra field for *PARAMETER_TYPE.
            for (std::size_t k = 0; k < pairs * 2 + (typed ? 1 : 0); ++k) widths.push_back(10 * scale);
            LineCutter cut(line, b.format);
            for (std::size_t k = 0; k < pairs; ++k) {
                std::string_view prmr = trimmed(cut.next(10));
                std::string_view val = trimmed(cut.next(10));
                // An empty name field is skipped, so a line with two pairs gives two definitions.
                if (prmr.empty()) continue;
                // 2k+1 is the value field's index on the line, e.g. the third pair's value is
                // field 5.
                out.push_back(make(prmr, val, data_line, 2 * k + 1, widths, local, false));
            }
        });
    }

private:
    void read_expression(std::string_view line, std::size_t data_line, bool local, std::size_t scale,
                         std::vector<ParameterDef>& out) const {
        line = strip_crlf(line);
        std::string_view prmr, expr;
        std::size_t comma = line.find(',');
        const std::size_t name_width = 10 * scale;
        std::size_t from = line.size();
        // A comma within the name width, or free format, splits at the first comma: "R x,max(a,b)"
        // gives the name field "R x" and the expression "max(a,b)".
        if (f_.blocks[bi_].format == CardFormat::Free || (comma != std::string_view::npos && comma < name_width)) {
            // Comma format: the expression is the rest of the line (its own commas included).
            prmr = line.substr(0, comma);
            if (comma != std::string_view::npos) from = comma + 1;
        } else {
            // Fixed format: the name takes the first 10 (or 20 in long format) columns and the
            // expression the rest.
            prmr = line.substr(0, std::min(name_width, line.size()));
            from = std::min(name_width, line.size());
        }
        expr = line.substr(from);
        prmr = trimmed(prmr);
        if (prmr.empty()) return;
        out.push_back(make(prmr, trimmed(expr), data_line, 1, {name_width, 70 * scale}, local, true));
        // Where the expression text starts on the line.
        out.back().text_from = from;
    }

    ParameterDef make(std::string_view prmr, std::string_view value, std::size_t data_line, std::size_t column,
                      std::vector<std::size_t> widths, bool local, bool expression) const {
        ParameterDef d;
        // Callers skip empty name fields, so front() always exists; the first character is the
        // type letter.
        char t = text::upper(prmr.front());
        d.type = t;
        d.name = std::string(trimmed(prmr.substr(1)));
        // The upper-cased key makes lookups case-insensitive.
        d.key = upper(d.name);
        d.local = local;
        d.expression = expression;
        d.text = text::utf8_lossy(value);
        d.file = fi_;
        d.block = bi_;
        d.data_line = data_line;
        d.column = column;
        d.widths = std::move(widths);
        d.line = keyword_line_ + data_line;
        d.keyword = upper(name_);
        // Definitions with an error are still recorded and take part in redefinition, but finish
        // never gives them a value.
        if (t != 'R' && t != 'I' && t != 'C')
            d.error = "its type letter must be R, I or C, not " + text::quoted(std::string(1, prmr.front()));
        else if (d.name.empty())
            d.error = "it has no name";
        else if (d.name.size() > kMaxNameLength)
            d.error = "its name " + d.name + " is longer than " + std::to_string(kMaxNameLength) + " characters";
        else
            for (char c : d.name)
                if (!name_char(c)) {
                    d.error = "its name " + text::quoted(d.name) + " holds characters other than letters, digits and _";
                    break;
                }
        return d;
    }

    const ParsedFile& f_;
    std::size_t fi_, bi_;
    std::uint64_t keyword_line_;
    std::string name_;
};

}  // namespace

// A prefix match, so every PARAMETER_* keyword counts, including _EXPRESSION, _LOCAL, _TYPE and
// _DUPLICATION.
bool is_parameter_keyword(std::string_view name) noexcept { return starts_with_ci(name, "PARAMETER"); }

// The whole field must be blanks, an optional '-', '&', a name and trailing whitespace: " -&thick
// " is negated thick, while "&a+1" and "- &a" are not references.
std::optional<ParameterRef> parameter_ref(std::string_view raw) noexcept {
    std::size_t i = 0, n = raw.size();
    while (i < n && (raw[i] == ' ' || raw[i] == '\t')) ++i;
    if (i >= n) return std::nullopt;
    ParameterRef r;
    if (raw[i] == '-') {
        r.negated = true;
        ++i;
    }
    if (i >= n || raw[i] != '&') return std::nullopt;
    std::size_t start = ++i;
    while (i < n && name_char(raw[i])) ++i;
    if (i == start) return std::nullopt;
    r.name = raw.substr(start, i - start);
    while (i < n && text::is_ws(raw[i])) ++i;
    if (i != n) return std::nullopt;
    return r;
}

std::shared_ptr<const ParameterTable> ParameterTable::none() {
    // One shared empty table; with no definitions substitute returns every field unchanged.
    static const std::shared_ptr<const ParameterTable> empty = std::make_shared<ParameterTable>();
    return empty;
}

std::shared_ptr<const ParameterTable> ParameterTable::build(const ParameterSources& src) {
    const std::size_t nf = src.files.size();
    bool any = false;
    // The same scan as Deck::parameters, so build also works when called directly.
    for (const ParsedFile* f : src.files)
        for (const Block& b : f->blocks)
            if (!any && is_parameter_keyword(keyword_name_bytes(f->keyword_line(b)))) any = true;
    if (!any) return none();

    auto t = std::make_shared<ParameterTable>();
    // The table keeps the file pointers, so the files must outlive it.
    t->files_ = src.files;
    t->block_position_.resize(nf);
    t->enter_.assign(nf, kNone);
    t->exit_.assign(nf, kNone);

    // Reading order: a depth-first walk from the root, an included file read
    // whole where its directive stands; files the walk does not reach follow.
    std::vector<std::vector<std::optional<std::size_t>>> child_at(nf);
    for (std::size_t f = 0; f < nf; ++f) {
        child_at[f].assign(src.files[f]->blocks.size(), std::nullopt);
        if (f < src.includes.size())
            for (const auto& [block, child] : src.includes[f])
                if (block < child_at[f].size() && child && *child < nf) child_at[f][block] = child;
    }
    std::vector<std::vector<std::uint64_t>> lines(nf);
    // order numbers definitions and stamps block positions; visits numbers file entries for
    // enter_/exit_.
    std::size_t order = 0, visits = 0;
    // The flag carries on in reading order across files, from 1, until the next duplication block.
    int dflag = 1;
    struct Frame {
        std::size_t file;
        std::size_t block;
    };
    std::vector<Frame> stack;
    auto enter = [&](std::size_t f) {
        t->enter_[f] = visits++;
        // One slot per block plus one for the position after the file's last block.
        t->block_position_[f].assign(src.files[f]->blocks.size() + 1, 0);
        stack.push_back({f, 0});
    };
    // The walk starts at file 0; files it never reached start walks of their own, in index order.
    for (std::size_t root = 0; root < nf; ++root) {
        if (t->enter_[root] != kNone) continue;
        enter(root);
        while (!stack.empty()) {
            Frame& fr = stack.back();
            const ParsedFile& f = *src.files[fr.file];
            if (fr.block >= f.blocks.size()) {
                // exit_ becomes the last entry number inside this file's walk: if the root is 0,
                // its include A is 1, A's include B is 2 and the root's next include C is 3, A
                // spans [1,2] and holds B at [2,2], not C.
                t->block_position_[fr.file][f.blocks.size()] = order;
                t->exit_[fr.file] = visits - 1;
                stack.pop_back();
                continue;
            }
            std::size_t fi = fr.file, bi = fr.block++;
            // The position is the number of definitions read before this block, so a block's own
            // definitions have orders at or above it and are not visible to it.
            t->block_position_[fi][bi] = order;
            std::string_view name = keyword_name_bytes(f.keyword_line(f.blocks[bi]));
            if (is_parameter_keyword(name)) {
                if (lines[fi].empty()) lines[fi] = keyword_line_numbers(f);
                BlockReader reader(f, fi, bi, lines[fi][bi]);
                if (text::iequals(name, "PARAMETER_DUPLICATION")) {
                    dflag = reader.duplication_flag();
                } else {
                    std::size_t first = t->defs_.size();
                    reader.read(t->defs_);
                    for (std::size_t k = first; k < t->defs_.size(); ++k) {
                        t->defs_[k].order = order++;
                        t->defs_[k].dflag = dflag;
                    }
                }
            }
            // The included file is read right after its directive's block; an instance already
            // entered is not read again.
            if (auto child = child_at[fi][bi]; child && t->enter_[*child] == kNone) enter(*child);
        }
    }

    // The blocks whose bodies hold an &: no other field can reference a parameter.
    t->blocks_with_refs_.resize(nf);
    // Each task writes only its own files' vectors.
    pool::parallel_for(0, nf, 1, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t fi = lo; fi < hi; ++fi) {
            const ParsedFile& f = *src.files[fi];
            std::string_view bytes = f.bytes();
            auto& out = t->blocks_with_refs_[fi];
            std::size_t bi = 0;
            for (std::size_t pos = bytes.find('&'); pos != std::string_view::npos; pos = bytes.find('&', pos + 1)) {
                while (bi < f.blocks.size() && f.blocks[bi].end <= pos) ++bi;
                if (bi >= f.blocks.size()) break;
                // An '&' in the keyword line is ignored; blocks are added once each, in ascending
                // order, which block_may_substitute's binary search needs.
                if (pos >= f.blocks[bi].kw_end && (out.empty() || out.back() != bi)) out.push_back(bi);
            }
        }
    });

    // Values written by set_parameter replace the text as written.
    for (ParameterDef& d : t->defs_) {
        // Overrides are applied before redefinitions and evaluation, so the replaced text is what
        // gets evaluated.
        auto it = src.overrides.find({d.file, d.block, d.data_line, d.column});
        if (it != src.overrides.end()) d.text = it->second;
    }

    // Redefinitions: within one scope (global, or the locals of one file) a
    // name defined again follows the duplication flag in force there.
    std::map<std::pair<std::string, std::size_t>, std::size_t> current;  // (key, file or npos) -> definition
    for (std::size_t i = 0; i < t->defs_.size(); ++i) {
        ParameterDef& d = t->defs_[i];
        t->by_key_[d.key].push_back(i);
        // Locals are scoped to their file, globals share the kNone scope.
        auto [it, fresh] = current.try_emplace({d.key, d.local ? d.file : kNone}, i);
        if (fresh) continue;
        d.replaced = it->second;
        // Under flag 2 or 4 the newer definition becomes current and both stay effective, so
        // lookup picks by position; otherwise the newer one is ineffective and never found.
        if (d.dflag == 2 || d.dflag == 4)
            it->second = i;
        else
            d.effective = false;
    }

    // Expressions bind each name they use to a definition: the one visible
    // where the expression stands, else one defined after it in scope.
    auto bind = [&](const ParameterDef& d, std::string_view name) -> std::size_t {
        auto it = t->by_key_.find(upper(name));
        if (it == t->by_key_.end()) return kNone;
        const auto& cands = it->second;
        for (auto r = cands.rbegin(); r != cands.rend(); ++r) {
            const ParameterDef& c = t->defs_[*r];
            if (c.order < d.order && c.effective && t->visible(c, d.file)) return *r;
        }
        for (std::size_t k : cands) {
            const ParameterDef& c = t->defs_[k];
            if (c.order > d.order && c.effective && t->visible(c, d.file)) return k;
        }
        return kNone;
    };
    const std::size_t nd = t->defs_.size();
    std::vector<std::vector<std::pair<std::string_view, std::size_t>>> uses(nd);
    for (std::size_t i = 0; i < nd; ++i) {
        ParameterDef& d = t->defs_[i];
        // Character values and definitions already in error depend on nothing.
        if (!d.error.empty() || d.type == 'C') continue;
        if (d.expression) {
            for (std::string_view n : expression_names(d.text)) uses[i].push_back({n, bind(d, n)});
        } else if (auto ref = parameter_ref(d.text)) {
            uses[i].push_back({ref->name, bind(d, ref->name)});
        }
    }

    // Evaluation in dependency order (an explicit stack: chains may be long).
    std::vector<unsigned char> state(nd, 0);  // 0 new, 1 on the stack, 2 done
    // Runs only once every definition it uses is finished or a cycle was marked, so lookups see
    // final values.
    auto finish = [&](std::size_t i) {
        ParameterDef& d = t->defs_[i];
        state[i] = 2;
        if (!d.error.empty()) return;
        if (d.type == 'C') {
            d.has_value = true;
            d.value_text = d.text;
            // A character value is its text as written, negated by a leading '-'.
            d.negated_text = "-" + d.text;
            return;
        }
        NameLookup lookup = [&](std::string_view name) -> NameValue {
            NameValue v;
            for (const auto& [n, k] : uses[i]) {
                // Names from expression_names are views into d.text, which the evaluator also
                // parses, so a matching pointer skips the comparison.
                if (n.data() != name.data() && !text::iequals(n, name)) continue;
                // An unbound name reads as Undefined, the default kind.
                if (k == kNone) return v;  // Undefined
                const ParameterDef& c = t->defs_[k];
                if (c.type == 'C') {
                    v.kind = NameValue::Kind::Character;
                } else if (!c.has_value) {
                    v.kind = NameValue::Kind::Failed;
                    v.reason = c.error;
                } else {
                    v.kind = NameValue::Kind::Number;
                    v.number = c.number;
                }
                return v;
            }
            return v;
        };
        double value = 0;
        std::optional<std::int64_t> exact;  // an integer written as such keeps every digit
        if (d.expression) {
            ExprResult r = evaluate_expression(d.text, lookup);
            if (!r.value) {
                d.error = r.error + " in expression " + text::quoted(d.text);
                return;
            }
            value = *r.value;
        } else if (auto ref = parameter_ref(d.text)) {
            NameValue v = lookup(ref->name);
            if (v.kind != NameValue::Kind::Number) {
                d.error = v.kind == NameValue::Kind::Character ? "character parameter &" + std::string(ref->name) +
                                                                     " as a number"
                          : v.kind == NameValue::Kind::Failed ? "parameter &" + std::string(ref->name) +
                                                                    " has no value (" + v.reason + ")"
                                                              : "undefined parameter &" + std::string(ref->name);
                return;
            }
            value = ref->negated ? -v.number : v.number;
        } else if (d.text.empty()) {
            d.error = "it has no value";
            return;
        } else if (auto i = d.type == 'I' ? Field::as_int(d.text) : std::nullopt) {
            exact = *i;
            value = static_cast<double>(*i);
        } else if (auto x = Field::as_f64(d.text)) {
            value = *x;
        } else {
            d.error = "its value " + text::quoted(d.text) + " is not a number";
            return;
        }
        if (d.type == 'I') {
            // Keeps the truncating conversion within int64, whose limit is about 9.22e18.
            if (!exact && !(value > -9.2e18 && value < 9.2e18)) {
                d.error = "its value is beyond the 64-bit integer range";
                return;
            }
            // Truncates toward zero: an expression value of -2.9 becomes -2.
            std::int64_t iv = exact ? *exact : static_cast<std::int64_t>(std::trunc(value));
            // Excluded because negating it for negated_text would overflow.
            if (iv == INT64_MIN) {
                d.error = "its value is beyond the 64-bit integer range";
                return;
            }
            // Later expressions see the integer, not the untruncated value.
            d.number = static_cast<double>(iv);
            d.value_text = std::to_string(iv);
            d.negated_text = std::to_string(-iv);
        } else {
            d.number = value;
            d.value_text = text::format_number(value);
            d.negated_text = text::format_number(-value);
        }
        d.has_value = true;
    };
    for (std::size_t root = 0; root < nd; ++root) {
        if (state[root] != 0) continue;
        // An explicit depth-first stack of (definition, next use to visit).
        std::vector<std::pair<std::size_t, std::size_t>> work{{root, 0}};  // (definition, next use)
        state[root] = 1;
        while (!work.empty()) {
            auto& [i, next] = work.back();
            if (next < uses[i].size()) {
                std::size_t k = uses[i][next++].second;
                // Unbound or finished uses need no work.
                if (k == kNone || state[k] == 2) continue;
                if (state[k] == 1) {
                    // A cycle: every expression on it from k to i.
                    std::string path;
                    std::size_t from = 0;
                    while (work[from].first != k) ++from;
                    // Example: a = b+1 and b = a*2 give the path "a -> b -> a", and both get this
                    // error.
                    for (std::size_t s = from; s < work.size(); ++s) path += t->defs_[work[s].first].name + " -> ";
                    path += t->defs_[k].name;
                    for (std::size_t s = from; s < work.size(); ++s) {
                        ParameterDef& c = t->defs_[work[s].first];
                        // An earlier error is kept.
                        if (c.error.empty()) c.error = "cycle among expressions: " + path;
                    }
                    continue;
                }
                state[k] = 1;
                work.push_back({k, 0});
                continue;
            }
            // The index is copied before pop_back because the structured binding refers into work.
            std::size_t done = i;
            work.pop_back();
            finish(done);
        }
    }
    return t;
}

bool ParameterTable::block_may_substitute(std::size_t file, std::size_t block) const noexcept {
    // Only blocks holding an '&' after the keyword line can hold a reference.
    if (defs_.empty() || file >= blocks_with_refs_.size()) return false;
    const auto& v = blocks_with_refs_[file];
    return std::binary_search(v.begin(), v.end(), block);
}

std::size_t ParameterTable::position(std::size_t file, std::size_t offset) const noexcept {
    // A file never entered returns the maximum, so every definition counts as read before it.
    if (file >= files_.size() || block_position_[file].empty()) return std::numeric_limits<std::size_t>::max();
    const auto& blocks = files_[file]->blocks;
    // Finds the first block ending after the offset; an offset past the last block maps to the
    // slot after the file.
    auto it = std::upper_bound(blocks.begin(), blocks.end(), offset,
                               [](std::size_t o, const Block& b) { return o < b.end; });
    std::size_t bi = static_cast<std::size_t>(it - blocks.begin());
    return block_position_[file][std::min(bi, blocks.size())];
}

bool ParameterTable::visible(const ParameterDef& d, std::size_t file) const noexcept {
    if (!d.local) return true;
    if (file >= enter_.size() || d.file >= enter_.size()) return false;
    // Globals apply everywhere; a local applies in its own file and in files read inside it, whose
    // visit intervals nest within its file's.
    return enter_[d.file] <= enter_[file] && exit_[file] <= exit_[d.file];
}

const ParameterDef* ParameterTable::lookup(std::string_view name, std::size_t file, std::size_t offset) const noexcept {
    // Names longer than 64 characters are never found.
    if (defs_.empty() || name.size() > 64) return nullptr;
    char buf[64];
    for (std::size_t i = 0; i < name.size(); ++i) buf[i] = text::upper(name[i]);
    auto it = by_key_.find(std::string(buf, name.size()));
    if (it == by_key_.end()) return nullptr;
    std::size_t pos = position(file, offset);
    const auto& cands = it->second;
    for (auto r = cands.rbegin(); r != cands.rend(); ++r) {
        const ParameterDef& d = defs_[*r];
        // The latest effective, visible definition read before the position.
        if (d.order < pos && d.effective && visible(d, file)) return &d;
    }
    return nullptr;
}

const ParameterDef* ParameterTable::final_definition(std::string_view name) const noexcept {
    auto it = by_key_.find(upper(name));
    if (it == by_key_.end()) return nullptr;
    const ParameterDef* local = nullptr;
    const ParameterDef* global = nullptr;
    for (std::size_t k : it->second) {
        const ParameterDef& d = defs_[k];
        if (!d.effective) continue;
        if (d.local) {
            if (!local) local = &d;
        } else {
            global = &d;
        }
    }
    // The last effective global wins; without one, the first effective local.
    return global ? global : local;
}

std::string_view ParameterTable::substitute(std::size_t file, std::string_view raw) const noexcept {
    if (defs_.empty() || file >= files_.size()) return raw;
    auto ref = parameter_ref(raw);
    if (!ref) return raw;
    std::string_view bytes = files_[file]->bytes();
    // Text outside the file's bytes maps to its end, so every definition read before that end
    // counts.
    std::size_t offset = raw.data() >= bytes.data() && raw.data() <= bytes.data() + bytes.size()
                             ? static_cast<std::size_t>(raw.data() - bytes.data())
                             : bytes.size();
    const ParameterDef* d = lookup(ref->name, file, offset);
    if (!d || !d->has_value) return raw;
    // Returns a view of the definition's stored text, valid while the table lives; without a value
    // the raw field comes back.
    return ref->negated ? d->negated_text : d->value_text;
}

}  // namespace tarvex
