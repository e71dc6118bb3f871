// What a field's text stands for when it is not read as written: a deck's
// parameters turn a field written &name or -&name into the parameter's value.
#pragma once

#include <cstddef>
#include <string_view>

namespace tarvex {

class FieldSubstitution {
public:
    virtual ~FieldSubstitution() = default;
    // The text the raw bytes of a field (pointing into the bytes of file
    // `file` of the reader's file list) read as; `raw` itself when they stand
    // for nothing else.  The result lives as long as the substitution.
    virtual std::string_view substitute(std::size_t file, std::string_view raw) const noexcept = 0;
    // Whether no field text stands for anything else.
    virtual bool empty() const noexcept = 0;
    // Whether a field of block `block` of file `file` may stand for something
    // else (false lets a reader skip the substitution for the whole block).
    virtual bool block_may_substitute(std::size_t file, std::size_t block) const noexcept = 0;
};

}  // namespace tarvex
