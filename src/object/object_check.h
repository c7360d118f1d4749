// Whether the bytes of a kept object file are whole and consistent, so that
// a run may read its map from them.
//
// The object file carries no checksum, but most of its bytes are tied to
// others: the trailer lays the parts out without gaps between the header
// and itself; the totals agree with what the line records and the two
// sections count; every name is terminated within its limit and made of
// the characters the scanner takes; every line value lies on a line with
// code, and the values of an entry rise; each function's counts agree with
// the line records of its extent; the line records follow one another as
// the scanner leaves them (a line begins in a comment exactly when the
// line before ended in one, a line without code changes no depth).
//
// The check reads only the bytes it is given and reports nothing;
// object_file_usable reads them from a file first.
#pragma once

#include <string_view>

namespace lx {

struct ObjectCheckRules {
  // The values of an identifier entry rise (option iln); those of a call
  // entry always do.
  bool identifiers_rise = true;
};

// Null when `image` (the whole file) is a whole and consistent object file,
// else a short description of the first fault found.
const char* object_image_fault(std::string_view image, const ObjectCheckRules& rules);

// An object file may be reused when it is whole and consistent
// (object_image_fault). Reports error 16 (module conv) when the file cannot
// be opened ("r+b"); a file that cannot be read or is damaged is only not
// usable.
[[nodiscard]] bool object_file_usable(std::string_view path, const ObjectCheckRules& rules = {});

}  // namespace lx
