#include "object_fixture.h"

#include <gtest/gtest.h>

#include "driver/errors.h"
#include "driver/memory.h"
#include "map/map_frame.h"
#include "object/coding.h"
#include "options/settings.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "project/project_file.h"

namespace lx::test {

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

ObjectSpec source_spec(const std::string& source, std::int32_t lines, std::vector<FunctionRecord> functions) {
  ObjectSpec spec;
  spec.source = source;
  spec.lines = lines;
  spec.functions = std::move(functions);
  return spec;
}

TotalsRecord totals_of(const ObjectSpec& spec) {
  TotalsRecord totals = spec.totals;
  totals.functions = static_cast<std::int32_t>(spec.functions.size());
  totals.lines = spec.lines;
  return totals;
}

Trailer write_object(const std::string& path, const ObjectSpec& spec) {
  File* file = open_file(path, "w+b");
  EXPECT_NE(file, nullptr) << path;
  if (!file) return {};
  Trailer trailer;
  EXPECT_TRUE(write_text(file, "%s%c%s%c", std::string(kObjectHeader).c_str(), 26,
                         spec.source.c_str(), 0));
  auto mark = [&](int i) { trailer.offset[i] = static_cast<std::int32_t>(tell_file(file)); };
  mark(0);
  unsigned char totals[kTotalsRecordSize];
  totals_of(spec).encode(totals);
  EXPECT_EQ(write_items(totals, sizeof totals, 1, file), 1u);
  mark(1);
  for (const FunctionRecord& record : spec.functions) {
    unsigned char bytes[kFunctionRecordSize];
    record.encode(bytes);
    EXPECT_EQ(write_items(bytes, sizeof bytes, 1, file), 1u);
  }
  mark(2);
  for (const auto& [name, lines] : spec.calls) EXPECT_TRUE(write_section_entry(file, name, lines));
  mark(3);
  for (const auto& [name, lines] : spec.identifiers) {
    EXPECT_TRUE(write_section_entry(file, name, lines));
  }
  mark(4);
  for (std::int32_t n = 0; !spec.omit_line_records && n < spec.lines; ++n) {
    LineRecord record;
    if (static_cast<std::size_t>(n) < spec.line_records.size()) record = spec.line_records[n];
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

MapProject::~MapProject() {
  reset_project();
  close_all_files();
  settings = Settings{};
  temp_names = TempNames{};
  reset_memory_budget();
}

void MapProject::add(const ObjectSpec& spec) {
  ProjectRecord record;
  clear_record(record);
  record.set_source(spec.source);
  std::string object = object_path_of(spec.source);
  record.set_object(object);
  record.trailer = write_object(object, spec);
  record.totals = totals_of(spec);
  record.refreshed = 1;
  EXPECT_TRUE(append_record(record));
}

std::string MapProject::map_path() const {
  ProjectRecord record;
  EXPECT_TRUE(read_record(1, record));
  return make_map_file_name(record.source_path());
}

std::string MapProject::read_map() const { return read_file(map_path()); }

}  // namespace lx::test
