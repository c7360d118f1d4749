// The scanner's keyword list: 83 words of C, C++ and the 16-bit compilers'
// extensions. A keyword is never recorded as a call or an identifier.
// Comparison is exact, case significant, whole words only.
#pragma once

#include <array>
#include <string_view>

namespace lx {

inline constexpr std::size_t kKeywordCount = 83;

// In the order of the original table.
inline constexpr std::array<std::string_view, kKeywordCount> kKeywords = {
    "auto",      "break",      "case",      "char",      "const",       "continue",
    "default",   "do",         "double",    "else",      "enum",        "extern",
    "float",     "for",        "goto",      "if",        "int",         "long",
    "register",  "return",     "short",     "signed",    "sizeof",      "static",
    "struct",    "switch",     "typedef",   "union",     "unsigned",    "void",
    "volatile",  "while",      "asm",       "__ss",      "interrupt",   "__cs",
    "cdecl",     "near",       "__ds",      "far",       "pascal",      "__es",
    "huge",      "_asm",       "__asm",     "_cdecl",    "__cdecl",     "class",
    "_cs",       "delete",     "_ds",       "_es",       "_export",     "__export",
    "_far",      "__far",      "_fastcall", "__fastcall", "friend",     "_huge",
    "__huge",    "inline",     "_interrupt", "__interrupt", "_loadds",  "__loadds",
    "_near",     "__near",     "new",       "operator",  "_pascal",     "__pascal",
    "private",   "protected",  "public",    "_saveregs", "__saveregs",  "_seg",
    "__seg",     "_ss",        "template",  "this",      "virtual",
};

}  // namespace lx
