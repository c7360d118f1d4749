// The information about each function (option lfi): the block the source
// listing writes just before the line that holds a function's opening
// brace. It holds the counts that LLF, LEF, LCF, LCO and LCC ask for, and
// with LLC the functions that call it:
//
//   /*                                 ("\n" when gcb is off)
//   <blank> General info about 'f ()':
//
//   <blank> Total number of lines: 14  (one line per count option on)
//
//   <blank> List of callers of 'f ()':
//
//   <blank> main ()<tab>L-10          (or "No caller")
//   */                                 ("\n" when gcb is off)
//
// Inside a comment of the source (before a line that began inside one) the
// two mark lines hold two blanks each instead of "/*" and "*/", so that
// the block does not end the source's comment.
//
// <blank> is the listing's blank annotation, so the texts stand in the
// column of the source text. The callers are those of callers_of_calls
// (section_data.h), each with the line of its own name.
//
// The call section is read once, the first time callers are listed, and
// the position of the map-data source is restored afterwards. Nothing is
// reported: a failed read or write returns false.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "format/object_format.h"
#include "map/call_section.h"
#include "map/section_data.h"

namespace lx {

class File;
class FunctionTable;
struct FunctionRecord;

class FunctionInfo {
 public:
  // `letter` is the reference letter of the map's lines (L or G).
  // `calls`, when not null, is the call section of the map-data source,
  // read whole by a section before: it is taken instead of read again.
  FunctionInfo(const FunctionTable& table, char letter, std::string blank_annotation,
               std::shared_ptr<const CallSection> calls = nullptr);

  // Whether the options ask for any block at all.
  static bool wanted();
  [[nodiscard]] bool write(File* map, File* data, const Trailer& trailer,
                           const FunctionRecord& function, bool inside_comment = false);
  // Reads the call section now rather than for the first block that lists
  // callers (before worker processes share the listing, so that it is read
  // once). Nothing is read when no block lists callers.
  [[nodiscard]] bool preload(File* data, const Trailer& trailer);

 private:
  [[nodiscard]] bool load_calls(File* data, const Trailer& trailer);
  // The callers lines of `name`, gathered once per name: functions of the
  // same name in several sources share them. The texts kept are bounded;
  // beyond that they are gathered anew. A name of one function is not kept.
  const std::string& callers_of(std::string_view name);
  // Whether the record at table index `index` shares its name with others.
  bool shares_name(std::size_t index) const;
  void append_callers(std::string& out, std::string_view name);

  const FunctionTable& table_;
  char letter_;
  std::string blank_;
  bool loaded_ = false;
  std::shared_ptr<const CallSection> calls_;
  std::vector<std::int32_t> first_of_name_;    // callers are told apart by name
  std::vector<std::int32_t> records_of_name_;  // at a name's first record: how many have it
  std::string text_;                           // the block being gathered
  std::vector<HeldLine> held_;                 // the call lines of the name being gathered
  std::vector<std::int32_t> callers_;          // and its callers
  struct NameHash {                            // so that a name is looked up without a copy
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const {
      return std::hash<std::string_view>{}(name);
    }
  };
  std::unordered_map<std::string, std::string, NameHash, std::equal_to<>> callers_text_;
  std::size_t callers_bytes_ = 0;  // held in callers_text_
};

}  // namespace lx
