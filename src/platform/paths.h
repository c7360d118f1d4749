// Path and text helpers. None of them touches the file system or reports
// anything.
//
// Two dialects: the POSIX one that lx uses ("/" or "\\" separate
// directories, no drives, no 8.3 cut, the extension starts at the last dot of
// the file name, a leading dot starts none), and the DOS one (drive letters,
// "\\" and ":" end the directory, names cut to 8 characters, extensions to 4
// and starting at the first dot). Both keep the limit of 79 characters for a
// whole path: a longer path splits into nothing.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace lx {

enum class PathDialect { kPosix, kDos };

inline constexpr std::size_t kMaxPathLength = 79;

// Flags returned by split_path, added together.
enum PathFlags : int {
  kPathWildcards = 1,
  kPathExtension = 2,
  kPathFileName = 4,
  kPathDirectory = 8,
  kPathDrive = 16,
};

struct PathParts {
  std::string drive;
  std::string directory;
  std::string name;
  std::string extension;
};

int split_path(std::string_view path, PathParts* parts, PathDialect dialect = PathDialect::kPosix);
// File name and extension: "LX.EXE" of "C:\TOOLS\LX.EXE".
std::string name_part(std::string_view path, PathDialect dialect = PathDialect::kPosix);
// Drive and directory: "C:\TOOLS\" of "C:\TOOLS\LX.EXE".
std::string dir_part(std::string_view path, PathDialect dialect = PathDialect::kPosix);
bool has_wildcards(std::string_view path, PathDialect dialect = PathDialect::kPosix);
bool has_extension(std::string_view path, PathDialect dialect = PathDialect::kPosix);
// Appends the directory separator when the text is not empty, is shorter
// than 66 characters and does not end in a separator already.
std::string& add_backslash(std::string& directory, PathDialect dialect = PathDialect::kPosix);
// Replaces the path by its drive and directory, then add_backslash.
std::string& to_directory(std::string& path, PathDialect dialect = PathDialect::kPosix);
// Replaces the path by its drive, directory and file name.
std::string& strip_extension(std::string& path, PathDialect dialect = PathDialect::kPosix);

// Field n (1-based) of `text`, fields being the runs of characters that are
// not in `delimiters`; cut to size - 1 characters. False and an empty `out`
// when there is no such field.
bool nth_field(int n, std::size_t size, std::string& out, std::string_view text,
               std::string_view delimiters);
// The texts joined, leaving out the text that brings the total to 200 or
// more characters and every text after it.
std::string concat_texts(std::initializer_list<std::string_view> texts);
// Number of characters of the number written in decimal, minus sign counted.
int digits_of(std::int64_t number);

}  // namespace lx
