/*
 * Generates maps for small hand-made projects and compares the text with the index of functions
 * expected in it. A MapProject collects the sources, whose order fixes the global line numbers;
 * register_only() then switches other settings off, and a test sets what it still needs after that
 * call, since the settings are shared. The last test also calls the section writer directly, to
 * see what a failed run had written.
 */
#include <gtest/gtest.h>

#include "base/errors.h"
#include "map/function_table.h"
#include "map/map_frame.h"
#include "object_fixture.h"
#include "options/run_state.h"
#include "options/settings.h"
#include "platform/files.h"
#include "project/project_file.h"

namespace lx {
namespace {

using test::make_function;
using test::MapProject;
using test::ObjectContents;
using test::open_rule;
using test::source_contents;

void register_only() {
  settings.iti = settings.ilf = settings.iil = settings.csi = settings.ili = 0;
}

TEST(FunctionRegister, OneSourceInTableOrder) {
  for (bool gcb : {true, false}) {
    // A new project for each value of gcb, so that the second map starts without the first one's
    // sources.
    MapProject run;
    // Stored sorted by bytes: upper case before lower case.
    run.add(source_contents("main.c", 40,
                            {make_function("Beta", 20, 5), make_function("Zeta", 1, 5),
                             make_function("alpha", 10, 5)}));
    register_only();
    settings.gcb = gcb;
    ASSERT_TRUE(generate_map());
    EXPECT_EQ(run.read_map(), open_rule(gcb) +
                                  "Index of functions:\n"
                                  "\n"
                                  "F-1\tBeta ()\tL-20\n"
                                  "F-2\tZeta ()\tL-1\n"
                                  "F-3\talpha ()\tL-10" +
                                  (gcb ? " */" : "") + "\n\n\n\n");
  }
}

TEST(FunctionRegister, NoFunctionsNoSection) {
  MapProject run;
  run.add(source_contents("main.c", 3));
  register_only();
  // Has to come after register_only(), which sets ilf to 0.
  settings.ilf = 1;  // the next section follows at once
  ASSERT_TRUE(generate_map());
  EXPECT_EQ(run.read_map(), open_rule() + "List of function calls:\n\n");
}

TEST(FunctionRegister, SeveralSourcesShowGlobalAndLocalLines) {
  MapProject run;
  run.add(source_contents("a.c", 100, {make_function("main", 5, 10)}));
  run.add(source_contents("lib/b.c", 80, {make_function("g", 30, 4)}));
  run.add(source_contents("c.c", 0));  // no lines: holds no global line
  run.add(source_contents("d.c", 2, {make_function("d", 1, 2)}));
  register_only();
  ASSERT_TRUE(generate_map());
  EXPECT_EQ(run.read_map(), open_rule() +
                                "Index of functions:\n"
                                "\n"
                                "F-1\td ()\tG-181\t(L-1:\td.c)\n"
                                "F-2\tg ()\tG-130\t(L-30:\tb.c)\n"
                                "F-3\tmain ()\tG-5\t(L-5:\ta.c) */\n"
                                "\n\n\n");
}

TEST(FunctionRegister, FunctionOutsideEverySourceIsError5) {
  MapProject run;
  run.add(source_contents("a.c", 10, {make_function("early", 2, 1), make_function("lost", 50, 1)}));
  run.add(source_contents("b.c", 5));
  register_only();
  settings.ilf = 1;
  ASSERT_FALSE(generate_map());
  EXPECT_EQ(error_record().code, kErrInternal);
  EXPECT_EQ(error_record().module, Module::kFuncr);
  EXPECT_FALSE(test::fs::exists(run.map_path())) << "a map that failed part-way is deleted";
  // The generation stops inside the register: no later section.
  reset_errors();
  MapContext map;
  map.map_path = run.path("out.lx");
  map.map = open_file(map.map_path, "wt");
  map.several = true;
  map.data_path = temp_names.work(5);  // as the failed generation left it
  map.records_refreshed = true;
  ASSERT_TRUE(load_function_table(map));
  EXPECT_FALSE(write_map_sections(map));
  // Closed before the file is read back, so that buffered text has reached it.
  EXPECT_TRUE(close_file(map.map));
  EXPECT_EQ(error_record().code, kErrInternal);
  EXPECT_EQ(test::read_file(map.map_path),
            open_rule() + "Index of functions:\n\nF-1\tearly ()\tG-2\t(L-2:\ta.c)\n");
}

}  // namespace
}  // namespace lx
