// An index over occurrence records, for the object-file builder: finds the
// lines of one name without walking all records.
//
// It is built either from the 84-byte OccurrenceRecords of a work file held
// in a block that the caller owns, or from an OccurrenceStore; either stays
// alive and unchanged while the index is used. A record's name is taken as
// the bytes before its first NUL within the first 79 bytes (the part that a
// name list keeps).
//
// Two ways of taking a name's lines out:
//   - in order: the lines of every record of the name, in record order;
//   - by removal: the walk of the identifier array with iln off. The walk
//     goes from the first place of the array; each record of the name gives
//     its line and is replaced by the array's last record, which shrinks
//     the array by one, and the same place is looked at again. Later names
//     therefore see the array as earlier walks left it. The index keeps the
//     place of every record, so a walk costs about the number of the name's
//     records (times a logarithm), not the length of the array.
// A name is taken out at most once, either way, and one index is used in
// one way only.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "object/name_table.h"

namespace lx {

class OccurrenceStore;

class OccurrenceIndex {
 public:
  // Indexes `count` records at `records`.
  void build(const unsigned char* records, std::uint32_t count);
  // Indexes the records of `store`.
  void build(const OccurrenceStore& store);
  // Appends to `lines` the lines of `name` in record order.
  void lines_in_order(std::string_view name, std::vector<std::int32_t>& lines) const;
  // Appends to `lines` the lines of `name` in the order of the removal walk,
  // and removes the name's records from the array.
  void lines_by_removal(std::string_view name, std::vector<std::int32_t>& lines);

  static std::string_view name_of(const unsigned char* record);
  static std::int32_t line_of(const unsigned char* record);

 private:
  void group_records();
  void prepare_removal();

  // Group g is the g-th distinct name in record order.
  const NameTable* names_ = nullptr;
  const std::uint32_t* group_ = nullptr;  // group of each record
  const std::int32_t* line_ = nullptr;    // line of each record
  NameTable own_names_;                   // the tables of a build from records
  std::vector<std::uint32_t> own_group_;
  std::vector<std::int32_t> own_line_;

  std::vector<std::uint32_t> start_;      // group g owns members_[start_[g], start_[g + 1])
  std::vector<std::uint32_t> members_;    // the place of each record of a group
  std::vector<std::uint32_t> member_of_;  // the entry in members_ of each record
  std::vector<std::uint32_t> record_at_;  // the record at each place of the array
  std::vector<bool> taken_;               // groups already walked
  std::uint32_t records_ = 0;             // records indexed
  std::uint32_t count_ = 0;               // records still in the array
};

}  // namespace lx
