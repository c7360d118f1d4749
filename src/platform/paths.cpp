/*
 * Cuts paths into drive, directory, name and extension by POSIX or DOS rules, and does some small
 * text work. split_path does the cutting; the functions that return or rewrite a part of a path
 * join its pieces again, and the has_ tests read only its flags. A path that it refuses, empty or
 * too long, therefore gives empty text or false in all of them. No state is kept between calls.
 */
#include "platform/paths.h"

namespace lx {

namespace {

bool is_separator(char c, PathDialect dialect) {
  return dialect == PathDialect::kDos ? (c == '\\' || c == ':') : (c == '/' || c == '\\');
}

char separator(PathDialect dialect) {
  return dialect == PathDialect::kDos ? '\\' : '/';
}

}  // namespace

int split_path(std::string_view path, PathParts* parts, PathDialect dialect) {
  // Without parts only the flags are wanted: no text is copied.
  PathParts local;
  PathParts& out = parts ? *parts : local;
  // Cleared before the path is checked, so a refused path leaves no parts of an earlier one.
  out = PathParts{};
  auto keep = [parts](std::string& field, std::string_view text) {
    if (parts) field = std::string(text);
  };
  if (path.empty() || path.size() > kMaxPathLength) return 0;
  const bool dos = dialect == PathDialect::kDos;
  int flags = 0;
  if (path.find_first_of("*?") != std::string_view::npos) flags |= kPathWildcards;

  // Stays at the end when the path ends in a separator: all of it is then directory and there is
  // no file name.
  std::size_t name_start = path.size();
  if (!is_separator(path.back(), dialect)) {
    flags |= kPathFileName;
    name_start = 0;
    // `i` is one past the character looked at, so the unsigned count can stop at 0 without
    // wrapping.
    for (std::size_t i = path.size(); i > 0; --i) {
      if (is_separator(path[i - 1], dialect)) {
        name_start = i;
        break;
      }
    }
    std::string_view file = path.substr(name_start);
    std::size_t dot = std::string_view::npos;
    // "a.tar.gz" gives "a" and ".tar" in DOS, where ".tar.gz" is cut to 4 characters, but "a.tar"
    // and ".gz" in POSIX.
    if (dos) {
      dot = file.find('.');
    } else {
      dot = file.rfind('.');
      if (dot == 0) dot = std::string_view::npos;  // ".profile" has no extension
    }
    std::string_view name = file.substr(0, dot == std::string_view::npos ? file.size() : dot);
    if (dos && name.size() > 8) name = name.substr(0, 8);
    keep(out.name, name);
    if (dot != std::string_view::npos) {
      flags |= kPathExtension;
      std::string_view extension = file.substr(dot);
      if (dos && extension.size() > 4) extension = extension.substr(0, 4);
      keep(out.extension, extension);
    }
  }
  if (name_start == 0) return flags;

  std::size_t start = 0;
  if (dos && path.size() > 1 && path[1] == ':') {
    flags |= kPathDrive;
    keep(out.drive, path.substr(0, 2));
    start = 2;
  }
  // "C:LX.EXE" has its name at 2, just where the drive ends, so it gets a drive but no directory.
  if (name_start > start) {
    std::string_view directory = path.substr(start, name_start - start);
    if (dos && directory.size() > 65) directory = directory.substr(0, 65);
    keep(out.directory, directory);
    flags |= kPathDirectory;
  }
  return flags;
}

std::string name_part(std::string_view path, PathDialect dialect) {
  PathParts parts;
  split_path(path, &parts, dialect);
  return parts.name + parts.extension;
}

std::string dir_part(std::string_view path, PathDialect dialect) {
  PathParts parts;
  split_path(path, &parts, dialect);
  return parts.drive + parts.directory;
}

bool has_wildcards(std::string_view path, PathDialect dialect) {
  return (split_path(path, nullptr, dialect) & kPathWildcards) != 0;
}

bool has_extension(std::string_view path, PathDialect dialect) {
  return (split_path(path, nullptr, dialect) & kPathExtension) != 0;
}

std::string& add_backslash(std::string& directory, PathDialect dialect) {
  // Empty text stays empty, since a lone separator would name the root.
  if (directory.empty() || directory.size() >= 66) return directory;
  char last = directory.back();
  // A DOS colon does not count here, so "C:" becomes "C:\".
  bool ends_in_separator =
      dialect == PathDialect::kDos ? last == '\\' : (last == '/' || last == '\\');
  if (!ends_in_separator) directory += separator(dialect);
  return directory;
}

std::string& to_directory(std::string& path, PathDialect dialect) {
  // dir_part returns a new string before `path` is overwritten, so the view of it stays valid
  // while it is read.
  path = dir_part(path, dialect);
  return add_backslash(path, dialect);
}

// The pieces are those of split_path, cuts included: in DOS "LONGFILENAME.TXT" becomes "LONGFILE".
std::string& strip_extension(std::string& path, PathDialect dialect) {
  PathParts parts;
  split_path(path, &parts, dialect);
  path = parts.drive + parts.directory + parts.name;
  return path;
}

// `text` must not be a view of `out`, which is cleared first.
bool nth_field(int n, std::size_t size, std::string& out, std::string_view text,
               std::string_view delimiters) {
  out.clear();
  if (n < 1) return false;
  std::size_t position = 0;
  for (int field = 1;; ++field) {
    // Runs of delimiters are skipped whole, so no field is empty: field 2 of "a,,b" is "b".
    position = text.find_first_not_of(delimiters, position);
    if (position == std::string_view::npos) return false;
    std::size_t end = text.find_first_of(delimiters, position);
    if (end == std::string_view::npos) end = text.size();
    if (field == n) {
      std::size_t length = end - position;
      // Tested before size - 1, which would wrap at 0; the field exists, so the answer is true
      // with `out` empty.
      if (size == 0) return true;
      if (length > size - 1) length = size - 1;
      out = std::string(text.substr(position, length));
      return true;
    }
    position = end;
  }
}

std::string concat_texts(std::initializer_list<std::string_view> texts) {
  std::string result;
  std::size_t total = 0;
  for (std::string_view text : texts) {
    total += text.size();
    // Texts of 150, 60 and 10 characters give only the first: the second brings the total to 210
    // and ends the loop.
    if (total >= 200) break;
    result += text;
  }
  return result;
}

int digits_of(std::int64_t number) {
  int digits = number < 0 ? 2 : 1;
  // Adding 1 before the negation keeps the lowest 64-bit number from overflowing; it comes out as
  // 20, 19 digits and the sign.
  std::uint64_t magnitude = number < 0 ? static_cast<std::uint64_t>(-(number + 1)) + 1
                                       : static_cast<std::uint64_t>(number);
  while (magnitude >= 10) {
    magnitude /= 10;
    ++digits;
  }
  return digits;
}

}  // namespace lx
