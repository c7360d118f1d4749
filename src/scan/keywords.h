// The scanner's keyword lists: 83 words of C, C++ and the 16-bit compilers'
// extensions, and 39 words of later C standards and of today's compilers.
// A keyword of either list is never recorded as a call or an identifier;
// a word of the later list before "(" at file level is never taken as a
// function name either (`__attribute__((cold))` before a header).
// Comparison is exact, case significant, whole words only.
#pragma once

#include <array>
#include <string_view>

namespace lx {

inline constexpr std::size_t kKeywordCount = 83;

// In the order of the original table.
inline constexpr std::array<std::string_view, kKeywordCount> kKeywords = {
    "auto",        "break",      "case",     "char",      "const",    "continue",  "default",
    "do",          "double",     "else",     "enum",      "extern",   "float",     "for",
    "goto",        "if",         "int",      "long",      "register", "return",    "short",
    "signed",      "sizeof",     "static",   "struct",    "switch",   "typedef",   "union",
    "unsigned",    "void",       "volatile", "while",     "asm",      "__ss",      "interrupt",
    "__cs",        "cdecl",      "near",     "__ds",      "far",      "pascal",    "__es",
    "huge",        "_asm",       "__asm",    "_cdecl",    "__cdecl",  "class",     "_cs",
    "delete",      "_ds",        "_es",      "_export",   "__export", "_far",      "__far",
    "_fastcall",   "__fastcall", "friend",   "_huge",     "__huge",   "inline",    "_interrupt",
    "__interrupt", "_loadds",    "__loadds", "_near",     "__near",   "new",       "operator",
    "_pascal",     "__pascal",   "private",  "protected", "public",   "_saveregs", "__saveregs",
    "_seg",        "__seg",      "_ss",      "template",  "this",     "virtual",
};

inline constexpr std::size_t kLaterKeywordCount = 39;

inline constexpr std::array<std::string_view, kLaterKeywordCount> kLaterKeywords = {
    "restrict",      "_Bool",         "_Complex",      "_Imaginary",    "_Alignas",
    "_Alignof",      "_Atomic",       "_Generic",      "_Noreturn",     "_Static_assert",
    "_Thread_local", "alignas",       "alignof",       "static_assert", "thread_local",
    "typeof",        "typeof_unqual", "__attribute__", "__attribute",   "__declspec",
    "__asm__",       "__volatile__",  "__volatile",    "__typeof__",    "__typeof",
    "__extension__", "__restrict",    "__restrict__",  "__inline",      "__inline__",
    "__alignof__",   "__alignof",     "__thread",      "__label__",     "__auto_type",
    "__const",       "__signed__",    "_Pragma",       "__pragma",
};

}  // namespace lx
