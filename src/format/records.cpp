/*
 * Converts the scanner's records between their in-memory structs and the fixed little-endian
 * layouts kept in files. Encoding writes each value at an explicit offset and decoding reads it
 * back from there, so struct padding never reaches the bytes. The set_name and name_view methods
 * share two helpers that keep names within their fields. A separate check uses a line's record and
 * text to tell whether a literal runs on.
 */
#include "format/records.h"

#include <cstring>

#include "format/coding.h"

namespace lx {

namespace {

// The scan stops at the field's size, so a decoded name without a NUL gives a view of the whole
// field.
std::string_view view_of(const char* field, std::size_t size) {
  return std::string_view(field, strnlen(field, size));
}

template <std::size_t N>
void set_field(std::array<char, N>& field, std::string_view text) {
  // Clearing first leaves no tail of a longer earlier name, which would make records of equal
  // names compare unequal.
  field.fill('\0');
  // The last byte stays NUL: in the 79-byte function name, a text of 100 characters is cut to 78.
  std::size_t length = text.size() < N - 1 ? text.size() : N - 1;
  std::memcpy(field.data(), text.data(), length);
}

}  // namespace

// The table's order is the stored order, because encode and decode place field i at byte 4 * i.
// The index must lie between 0 and 8.
std::int32_t& TotalsRecord::field(int i) {
  std::int32_t* fields[kFieldCount] = {&lines,
                                       &emptyLines,
                                       &commentLines,
                                       &codeLines,
                                       &commentBlocks,
                                       &functions,
                                       &preprocessorLines,
                                       &callOccurrences,
                                       &identifierOccurrences};
  return *fields[i];
}

std::int32_t TotalsRecord::field(int i) const {
  return const_cast<TotalsRecord*>(this)->field(i);
}

void TotalsRecord::add(const TotalsRecord& other) {
  for (int i = 0; i < kFieldCount; ++i) {
    // Adding as unsigned makes an overflow wrap instead of being undefined: 2147483647 plus 1
    // gives -2147483648.
    field(i) = static_cast<std::int32_t>(static_cast<std::uint32_t>(field(i)) +
                                         static_cast<std::uint32_t>(other.field(i)));
  }
}

void TotalsRecord::encode(unsigned char* out) const {
  for (int i = 0; i < kFieldCount; ++i) encode_i32(out + 4 * i, field(i));
}

TotalsRecord TotalsRecord::decode(const unsigned char* in) {
  TotalsRecord totals;
  for (int i = 0; i < kFieldCount; ++i) totals.field(i) = decode_i32(in + 4 * i);
  return totals;
}

std::string_view FunctionRecord::name_view() const {
  return view_of(name.data(), name.size());
}

void FunctionRecord::set_name(std::string_view text) {
  set_field(name, text);
}

void FunctionRecord::encode(unsigned char* out) const {
  std::memcpy(out, name.data(), name.size());
  out[79] = bodyOpen;
  encode_i32(out + 80, headerLine);
  encode_i32(out + 84, bodyLine);
  encode_i32(out + 88, callCount);
  encode_u16(out + 92, lineCount);
  encode_u16(out + 94, emptyLines);
  encode_u16(out + 96, commentLines);
  encode_u16(out + 98, codeLines);
  encode_u16(out + 100, commentBlocks);
  encode_u16(out + 102, preprocessorLines);
}

FunctionRecord FunctionRecord::decode(const unsigned char* in) {
  FunctionRecord record;
  std::memcpy(record.name.data(), in, record.name.size());
  record.bodyOpen = in[79];
  record.headerLine = decode_i32(in + 80);
  record.bodyLine = decode_i32(in + 84);
  record.callCount = decode_i32(in + 88);
  record.lineCount = decode_u16(in + 92);
  record.emptyLines = decode_u16(in + 94);
  record.commentLines = decode_u16(in + 96);
  record.codeLines = decode_u16(in + 98);
  record.commentBlocks = decode_u16(in + 100);
  record.preprocessorLines = decode_u16(in + 102);
  return record;
}

void LineRecord::encode(unsigned char* out) const {
  // The masks keep a large depth out of its neighbours' bits: parenDepth 33 is stored as 1. With
  // blockDepth 2, parenDepth 1 and hasCode alone, the word is 2 + 16 + 16384 = 0x4012.
  std::uint16_t flags = static_cast<std::uint16_t>(
      (blockDepth & 0x0f) | ((parenDepth & 0x1f) << 4) | (inComment << 9) | (inString << 10) |
      (inChar << 11) | (beganInComment << 12) | (isEmpty << 13) | (hasCode << 14) |
      (isCommentLine << 15));
  encode_u16(out, flags);
  out[2] = isPreprocessor ? 1 : 0;
  out[3] = 0;
}

std::string_view OccurrenceRecord::name_view() const {
  return view_of(name.data(), name.size());
}

void OccurrenceRecord::set_name(std::string_view text) {
  set_field(name, text);
}

void OccurrenceRecord::encode(unsigned char* out) const {
  std::memcpy(out, name.data(), name.size());
  encode_i32(out + 80, line);
}

void OccurrenceRecord::encode(std::string_view name, std::int32_t line, unsigned char* out) {
  // The parameter hides the member, so the field's size needs the qualified name; sizeof(name)
  // would measure the string_view.
  encode_name(out, sizeof(OccurrenceRecord::name), name.data(), name.size());
  encode_i32(out + 80, line);
}

OccurrenceRecord OccurrenceRecord::decode(const unsigned char* in) {
  OccurrenceRecord record;
  std::memcpy(record.name.data(), in, record.name.size());
  record.line = decode_i32(in + 80);
  return record;
}

bool continues_literal(const LineRecord& record, std::string_view text) {
  if (record.isPreprocessor || !(record.inString || record.inChar)) return false;
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::size_t run = 0;
  while (run < text.size() && text[text.size() - 1 - run] == '\\') ++run;
  // Backslashes pair off from the left, so only an odd run leaves one to escape the line end:
  // three continue the literal, two do not.
  return run % 2 == 1;
}

}  // namespace lx
