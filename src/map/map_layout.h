// The layout conventions every map section follows.
//
// A section begins with the opening rule and (all but the header) its title;
// it ends by closing the comment the opening rule opened, and then three
// line ends (write_section_end). With option gcb on the rules carry comment
// marks, so the map of a C source stays valid C:
//
//   opening rule   "/* " and 77 "="      (gcb off: 80 "=")
//   closing rule   77 "=" and " */"      (gcb off: 80 "=")
//   thin rule      80 "-"                (also under gcb: it stands inside the comment)
//
// Line references are a letter, "-" and a decimal number: L a line of one
// source, G a global line (several sources), F an ordinal.
//
// Every writer returns true when everything was written. None reports: a
// failed write makes the section return false, and the run ends with
// whatever was recorded first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace lx {

class File;

inline constexpr int kPageWidth = 80;
inline constexpr char kThickRule = '=';
inline constexpr char kThinRule = '-';

inline constexpr char kLocalLetter = 'L';
inline constexpr char kGlobalLetter = 'G';
inline constexpr char kOrdinalLetter = 'F';

inline constexpr const char kCommentOpen[] = "/* ";
inline constexpr const char kCommentOpenLine[] = "/*\n";
inline constexpr const char kCommentClose[] = " */";
inline constexpr const char kCommentCloseLine[] = " */\n";

[[nodiscard]] bool write_open_rule(File* map);
[[nodiscard]] bool write_close_rule(File* map);
[[nodiscard]] bool write_thin_rule(File* map);
// The bytes of write_thin_rule, appended to `out`.
void append_thin_rule(std::string& out);

// The four comment marks, written whatever gcb says: callers test it.
[[nodiscard]] bool write_comment_open(File* map);        // "/* "
[[nodiscard]] bool write_comment_open_line(File* map);   // "/*\n"
[[nodiscard]] bool write_comment_close(File* map);       // " */"
[[nodiscard]] bool write_comment_close_line(File* map);  // " */\n"
// Whether option gcb asks for comment marks.
bool comment_marks_on();
// " */" under gcb, nothing otherwise.
[[nodiscard]] bool write_close_mark_if_on(File* map);
// " */\n" under gcb, nothing otherwise.
[[nodiscard]] bool write_close_line_if_on(File* map);

// The title of a section: "%s:" and the given line ends ("\n\n" for one
// empty line after it, "\n\n\n" for two).
[[nodiscard]] bool write_title(File* map, const char* title, const char* line_ends);
// The three line ends after each section.
[[nodiscard]] bool write_section_end(File* map);

// "%c-%ld": the reference as text, and written.
std::string line_reference(char letter, std::int64_t number);
// The same, appended to `out`.
void append_line_reference(std::string& out, char letter, std::int64_t number);
[[nodiscard]] bool write_line_reference(File* map, char letter, std::int64_t number);

// The lines of entries 0 .. count - 1 of a section whose lines are
// independent of one another, made in blocks of `block` entries, a round of
// blocks side by side in up to `threads` threads, and written in order.
// make(from, to, text) appends the lines of entries [from, to) to the empty
// `text`; it gives false when it stopped at an entry that failed, and the
// lines before that entry are then written, as one after another writes
// them, and `entry_failed` set. False when a write failed or an entry did.
[[nodiscard]] bool write_lines_in_blocks(
    File* map, std::size_t count, std::size_t block, int threads,
    const std::function<bool(std::size_t from, std::size_t to, std::string& text)>& make,
    bool& entry_failed);

}  // namespace lx
