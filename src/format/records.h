// The records the scanner produces, and their byte layout.
//
// TotalsRecord, FunctionRecord and LineRecord are stored unchanged in every
// object file and in the map-data file, so these layouts are part of those
// formats too. All integers little-endian; no padding between records.
//
// TotalsRecord, 36 bytes: nine signed 32-bit counters
//    0 lines   4 emptyLines   8 commentLines  12 codeLines  16 commentBlocks
//   20 functions  24 preprocessorLines  28 callOccurrences
//   32 identifierOccurrences
//
// FunctionRecord, 104 bytes
//    0  79 bytes  name, NUL-terminated, at most 77 characters, zero filled
//   79  u8        bodyOpen
//   80  i32       headerLine       84  i32  bodyLine     88  i32  callCount
//   92  u16       lineCount        94  u16  emptyLines   96  u16  commentLines
//   98  u16       codeLines       100  u16  commentBlocks
//  102  u16       preprocessorLines
//
// LineRecord, 4 bytes: a 16-bit flags word (bits 0-3 blockDepth, 4-8
// parenDepth, 9 inComment, 10 inString, 11 inChar, 12 beganInComment,
// 13 isEmpty, 14 hasCode, 15 isCommentLine), byte 2 bit 0 isPreprocessor,
// byte 3 reserved.
//
// OccurrenceRecord, 84 bytes: 80 bytes name (NUL-terminated, at most 77
// characters, zero filled), i32 line at 80.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace lx {

inline constexpr std::size_t kTotalsRecordSize = 36;
inline constexpr std::size_t kFunctionRecordSize = 104;
inline constexpr std::size_t kLineRecordSize = 4;
inline constexpr std::size_t kOccurrenceRecordSize = 84;
inline constexpr std::size_t kNameRecordSize = 79;  // a name-list record
inline constexpr std::size_t kMaxNameLength = 77;

struct TotalsRecord {
  std::int32_t lines = 0;
  std::int32_t emptyLines = 0;
  std::int32_t commentLines = 0;
  std::int32_t codeLines = 0;
  std::int32_t commentBlocks = 0;
  std::int32_t functions = 0;
  std::int32_t preprocessorLines = 0;
  std::int32_t callOccurrences = 0;
  std::int32_t identifierOccurrences = 0;

  static constexpr int kFieldCount = 9;
  std::int32_t& field(int i);
  std::int32_t field(int i) const;
  void add(const TotalsRecord& other);  // field by field

  void encode(unsigned char* out) const;
  static TotalsRecord decode(const unsigned char* in);
  bool operator==(const TotalsRecord&) const = default;
};

struct FunctionRecord {
  std::array<char, 79> name{};
  std::uint8_t bodyOpen = 0;
  std::int32_t headerLine = 0;
  std::int32_t bodyLine = 0;
  std::int32_t callCount = 0;
  std::uint16_t lineCount = 0;
  std::uint16_t emptyLines = 0;
  std::uint16_t commentLines = 0;
  std::uint16_t codeLines = 0;
  std::uint16_t commentBlocks = 0;
  std::uint16_t preprocessorLines = 0;

  std::string_view name_view() const;
  void set_name(std::string_view text);  // cut to 78 bytes, zero filled
  bool current() const { return name[0] != '\0'; }
  int last_line() const { return headerLine + lineCount - 1; }

  void encode(unsigned char* out) const;
  static FunctionRecord decode(const unsigned char* in);
  bool operator==(const FunctionRecord&) const = default;
};

struct LineRecord {
  std::uint8_t blockDepth = 0;  // 0 to 15
  std::uint8_t parenDepth = 0;  // modulo 32
  bool inComment = false;
  bool inString = false;
  bool inChar = false;
  bool beganInComment = false;
  bool isEmpty = false;
  bool hasCode = false;
  bool isCommentLine = false;
  bool isPreprocessor = false;

  void encode(unsigned char* out) const;
  static LineRecord decode(const unsigned char* in);
  bool operator==(const LineRecord&) const = default;
};

// Inline: a listing decodes one for every line of the sources.
inline LineRecord LineRecord::decode(const unsigned char* in) {
  unsigned flags = in[0] | (unsigned{in[1]} << 8);
  LineRecord record;
  record.blockDepth = static_cast<std::uint8_t>(flags & 0x0f);
  record.parenDepth = static_cast<std::uint8_t>((flags >> 4) & 0x1f);
  record.inComment = (flags >> 9) & 1;
  record.inString = (flags >> 10) & 1;
  record.inChar = (flags >> 11) & 1;
  record.beganInComment = (flags >> 12) & 1;
  record.isEmpty = (flags >> 13) & 1;
  record.hasCode = (flags >> 14) & 1;
  record.isCommentLine = (flags >> 15) & 1;
  record.isPreprocessor = in[2] & 1;
  return record;
}

// The line `text` (with its line end, if any), described by `record`, ends
// inside a string or character literal, and an odd run of backslashes
// before the line end escapes it: the next line begins inside the literal.
// A directive line never goes on so; it goes on as a directive.
bool continues_literal(const LineRecord& record, std::string_view text);

struct OccurrenceRecord {
  std::array<char, 80> name{};
  std::int32_t line = 0;

  std::string_view name_view() const;
  void set_name(std::string_view text);  // cut to 79 bytes, zero filled
  bool empty() const { return name[0] == '\0'; }
  void clear() { *this = OccurrenceRecord{}; }

  void encode(unsigned char* out) const;
  // The bytes of the record of `name` (cut as set_name cuts it) and `line`.
  static void encode(std::string_view name, std::int32_t line, unsigned char* out);
  static OccurrenceRecord decode(const unsigned char* in);
  bool operator==(const OccurrenceRecord&) const = default;
};

}  // namespace lx
