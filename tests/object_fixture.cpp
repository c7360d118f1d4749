/*
 * Builds object files and a project file on disk through the program's own encoders and file
 * layer, so a map can be read from hand-made input. totals_of feeds both the object file and the
 * project record, and write_object hands back the trailer that goes into the record, so the two
 * agree. MapProject works on process-wide settings, work-file names, errors and open files, so two
 * of them at once would disturb each other.
 */
#include "object_fixture.h"

#include <gtest/gtest.h>

#include "base/console.h"
#include "base/errors.h"
#include "base/memory.h"
#include "format/coding.h"
#include "map/map_frame.h"
#include "options/run_state.h"
#include "options/settings.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "project/project_file.h"

namespace lx::test {

// A body_line of 0 stands for "same as the header": header 10 with body 0 gives bodyLine 10, with
// body 12 it gives 12.
FunctionRecord make_function(const std::string& name, std::int32_t header_line,
                             std::uint16_t line_count, std::int32_t body_line) {
  FunctionRecord record;
  record.set_name(name);
  record.bodyOpen = 1;
  record.headerLine = header_line;
  record.bodyLine = body_line != 0 ? body_line : header_line;
  record.lineCount = line_count;
  return record;
}

ObjectContents source_contents(const std::string& source, std::int32_t lines,
                               std::vector<FunctionRecord> functions) {
  ObjectContents contents;
  contents.source = source;
  contents.lines = lines;
  contents.functions = std::move(functions);
  return contents;
}

// Counts a test put into contents.totals survive, except these two. The line count is the declared
// one, even if no line records are written.
TotalsRecord totals_of(const ObjectContents& contents) {
  TotalsRecord totals = contents.totals;
  totals.functions = static_cast<std::int32_t>(contents.functions.size());
  totals.lines = contents.lines;
  return totals;
}

// Failed writes are reported without ending the test, and writing goes on. Only a failed open
// returns early, with an empty trailer.
Trailer write_object(const std::string& path, const ObjectContents& contents) {
  File* file = open_file(path, "w+b");
  EXPECT_NE(file, nullptr) << path;
  if (!file) return {};
  Trailer trailer;
  EXPECT_TRUE(write_text(file, "%s%c%s%c", std::string(kObjectHeader).c_str(), 26,
                         contents.source.c_str(), 0));
  SourceRecord source;
  source.hash = contents.source_hash;
  unsigned char source_bytes[kSourceRecordSize];
  source.encode(source_bytes);
  EXPECT_EQ(write_items(source_bytes, sizeof source_bytes, 1, file), 1u);
  // Must run right before its section is written, as it stores the current position. An empty
  // section thus shares its offset with the one after it.
  auto mark = [&](int i) { trailer.offset[i] = static_cast<std::int32_t>(tell_file(file)); };
  mark(0);
  unsigned char totals[kTotalsRecordSize];
  totals_of(contents).encode(totals);
  EXPECT_EQ(write_items(totals, sizeof totals, 1, file), 1u);
  mark(1);
  for (const FunctionRecord& record : contents.functions) {
    unsigned char bytes[kFunctionRecordSize];
    record.encode(bytes);
    EXPECT_EQ(write_items(bytes, sizeof bytes, 1, file), 1u);
  }
  mark(2);
  for (const auto& [name, lines] : contents.calls)
    EXPECT_TRUE(write_section_entry(file, name, lines));
  mark(3);
  for (const auto& [name, lines] : contents.identifiers) {
    EXPECT_TRUE(write_section_entry(file, name, lines));
  }
  mark(4);
  // With lines at 3 and one record given, that record comes first and two default ones follow.
  for (std::int32_t n = 0; !contents.omit_line_records && n < contents.lines; ++n) {
    LineRecord record;
    if (static_cast<std::size_t>(n) < contents.line_records.size())
      record = contents.line_records[n];
    unsigned char bytes[kLineRecordSize];
    record.encode(bytes);
    EXPECT_EQ(write_items(bytes, sizeof bytes, 1, file), 1u);
  }
  unsigned char bytes[kTrailerSize];
  trailer.encode(bytes);
  EXPECT_EQ(write_items(bytes, sizeof bytes, 1, file), 1u);
  EXPECT_TRUE(close_file(file));
  return trailer;
}

MapProject::MapProject() {
  close_all_files();
  reset_errors();
  reset_project();
  settings = Settings{};
  settings.dis = 0;
  set_display_level(settings.dis);
  settings.pof = dir_.str() + "/";
  settings.pmf = dir_.str() + "/";
  settings.ptf = dir_.str() + "/";
  temp_names = TempNames{};
  temp_names.tmpprj = dir_.file("prj.tmp");
  for (int i = 0; i < 7; ++i) {
    temp_names.tmp[static_cast<std::size_t>(i)] = dir_.file("tmp" + std::to_string(i + 1) + ".tmp");
  }
  EXPECT_TRUE(create_project(temp_names.tmpprj));
}

// The body runs before dir_ is destroyed, so the files are closed while their directory's owner
// still lives.
MapProject::~MapProject() {
  reset_project();
  close_all_files();
  settings = Settings{};
  temp_names = TempNames{};
  reset_memory_budget();
}

// The object file has to be written first, because its trailer is part of the record.
void MapProject::add(const ObjectContents& contents) {
  ProjectRecord record;
  clear_record(record);
  record.set_source(contents.source);
  std::string object = object_path_of(contents.source);
  record.set_object(object);
  record.trailer = write_object(object, contents);
  record.totals = totals_of(contents);
  record.refreshed = 1;
  EXPECT_TRUE(append_record(record));
}

std::string MapProject::map_path() const {
  ProjectRecord record;
  EXPECT_TRUE(read_record(1, record));
  return make_map_file_name(record.source_path());
}

std::string MapProject::read_map() const {
  return read_file(map_path());
}

}  // namespace lx::test
