// Python face of the batch workspace.
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <string>

#include "batch/workspace.hpp"
#include "python/bindings.hpp"
#include "python/deck.hpp"
#include "python/validate.hpp"
#include "util/pool.hpp"
#include "validate/rules.hpp"

namespace tarvex::py {

namespace {

// The object behind the Python Workspace: the batch workspace plus the Claimable base, on which
// every method below takes a SharedClaim before it touches `ws`.
struct PyWorkspace : Claimable {
    batch::Workspace ws;
};

}  // namespace

// Registers Workspace as a final class, so Python code cannot subclass it. Every method takes its
// claim first. The parsing methods then run the file work inside `released`, with the interpreter
// lock dropped, and build Python objects only afterwards.
void bind_workspace(nb::module_& m) {
    nb::class_<PyWorkspace>(
        m, "Workspace",
        "A cache for parsing and validating many decks that share include files: each distinct file is read, "
        "split and scanned for definitions once, however many decks include it. Files are read once per "
        "workspace: a file changed on disk after it was cached is not read again (make a new Workspace to see "
        "new bytes). Decks from a workspace are ordinary Deck objects.",
        nb::is_final())
        .def(nb::init<>(), "An empty workspace.")
        .def(
            "parse_deck",
            [](PyWorkspace& self, const FsPath& path) {
                // The claim covers the whole call, the released parse included. `unwrap` turns a
                // failed Result into the raised Python error, which is RuntimeError for an
                // unreadable root.
                SharedClaim c(self);
                // `path` was converted by the FsPath caster before the call, so the lambda touches
                // no Python object while the lock is released.
                return deck_to_py(unwrap(released([&] { return self.ws.parse_deck(path); })));
            },
            nb::arg("path"), nb::sig("def parse_deck(self, path: str | os.PathLike[str]) -> Deck"),
            "Parse one deck through the workspace's file cache (the interpreter lock is released). Raises "
            "RuntimeError when the root path cannot be resolved or read.")
        .def(
            "parse_decks",
            [](PyWorkspace& self, nb::handle path_args) {
                // All paths become text while the lock is still held. A bad element therefore
                // raises TypeError naming 'paths' before any file is read or cached.
                std::vector<std::string> paths = arg_fs_path_seq(path_args, "paths");
                SharedClaim c(self);
                // Every path is parsed even after one fails, and each Result is kept. The whole
                // batch passes through the cache, as the docstring promises, before any error is
                // reported.
                auto results = released([&] {
                    std::vector<Result<std::unique_ptr<Deck>>> out;
                    out.reserve(paths.size());
                    for (const auto& p : paths) out.push_back(self.ws.parse_deck(p));
                    return out;
                });
                // Only the first failure in input order is raised. For paths [a, b, c] where b and
                // c fail, the message is "b: <b's error>" and c's error is dropped.
                for (std::size_t i = 0; i < results.size(); ++i)
                    if (!results[i].ok()) {
                        Error e = results[i].error();
                        e.message = paths[i] + ": " + e.message;
                        e.kind = ErrorKind::Runtime;  // RuntimeError, and the OSError subclass of its errno
                        raise(e);
                    }
                // Decks become Python objects only once every result is known to be ok, so a
                // failing batch creates no Deck objects.
                nb::list out;
                // `std::move(r).value()` hands the owned Deck over to deck_to_py.
                for (auto& r : results) out.append(deck_to_py(std::move(r).value()));
                return out;
            },
            nb::arg("paths").none(),
            nb::sig("def parse_decks(self, paths: typing.Sequence[str | os.PathLike[str]]) -> list[Deck]"),
            "Parse every path in order through the cache (the interpreter lock is released). If any fails, "
            "raises RuntimeError '{path}: {error}' for the first failing path, after every path went through "
            "the cache.")
        .def(
            "validate_decks",
            [](PyWorkspace& self, nb::handle decks, nb::handle rules) {
                SharedClaim c(self);
                // A str is itself a Python sequence, so it is refused here explicitly rather than
                // iterated character by character.
                if (PyUnicode_Check(decks.ptr()) || !PySequence_Check(decks.ptr()))
                    raise(Error::type("argument 'decks' must be a sequence of Deck"));
                // Owned references keep every Deck object alive for as long as its raw `Deck*`
                // sits in `ds` and the pool reads it.
                std::vector<nb::object> deck_objs;
                for (nb::handle h : nb::iter(decks)) {
                    if (!nb::isinstance<PyDeck>(h)) raise(Error::type("argument 'decks' must be a sequence of Deck"));
                    deck_objs.push_back(nb::borrow(h));
                }
                // The rules are converted only after the decks passed their type check, so a bad
                // `decks` argument is reported first.
                std::vector<validate::Rule> rule_list = rules_from_py(rules);
                // There is one SharedClaim per deck. Each is held through a unique_ptr, so it
                // keeps its address as the vector grows, and all of them last until the lambda
                // returns, covering the parallel run.
                std::vector<std::unique_ptr<SharedClaim>> claims;
                std::vector<const Deck*> ds;
                for (const auto& o : deck_objs) {
                    const PyDeck& pd = nb::cast<const PyDeck&>(o);
                    claims.push_back(std::make_unique<SharedClaim>(pd));
                    ds.push_back(pd.deck.get());
                }
                // The calling thread keeps the interpreter lock while the pool works.
                self.ws.prime(batch::distinct_files(ds));
                // The pool calls the function once for each index 0..n-1 and returns one Report
                // per index. The workers only read `ds` and `rule_list`, which stay unchanged
                // during the run.
                std::vector<validate::Report> reports = pool::parallel_map<validate::Report>(
                    ds.size(), [&](std::size_t i) { return validate::run_rules(*ds[i], rule_list); });
                // Conversion to Python happens on the calling thread, after the pool has finished.
                nb::list out;
                for (auto& r : reports) out.append(report_to_py(std::move(r)));
                return out;
            },
            nb::arg("decks"), nb::arg("rules"),
            nb::sig("def validate_decks(self, decks: typing.Sequence[Deck], rules: typing.Sequence[Rule]) -> "
                    "list[Report]"),
            "Validate every deck against `rules`: the per-file definition ids of all distinct files are built "
            "once, then the decks run in parallel; one Report per deck, in input order (each the same as the "
            "deck's own validate would give).")
        .def(
            "stats",
            [](const PyWorkspace& self) {
                // Even these read-only counters are read under a claim, like every other method.
                SharedClaim c(self);
                nb::dict d;
                d["files_parsed"] = self.ws.files_parsed();
                d["files_reused"] = self.ws.files_reused();
                // The index counters come from the workspace's shared index, not from the
                // workspace itself.
                d["def_indices_built"] = self.ws.shared_index()->def_indices_built();
                d["ref_indices_built"] = self.ws.shared_index()->ref_indices_built();
                return d;
            },
            nb::sig("def stats(self) -> dict[str, int]"),
            "The counters: files_parsed (read from disk), files_reused (served from the cache), "
            "def_indices_built and ref_indices_built (per-file definition and connectivity indices built).")
        .def("__repr__", [](const PyWorkspace& self) {
            // The repr reads the same two counters that stats() reports as files_parsed and
            // files_reused.
            SharedClaim c(self);
            return "Workspace(" + std::to_string(self.ws.files_parsed()) + " files read, " +
                   std::to_string(self.ws.files_reused()) + " reuses)";
        });
}

}  // namespace tarvex::py
