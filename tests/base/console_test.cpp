#include "base/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "options/settings.h"
#include "platform/system.h"
#include "test_util.h"

namespace lx {
namespace {

// Runs `show` with standard output sent to a file and returns what it wrote.
template <typename Show>
std::string captured(Show show) {
  test::TempDir dir;
  std::string path = dir.file("out.txt");
  std::fflush(stdout);
  int saved = ::dup(STDOUT_FILENO);
  int target = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(target, STDOUT_FILENO);
  ::close(target);
  std::int16_t dis = settings.dis;
  settings.dis = 3;
  set_display_level(settings.dis);
  show();
  flush_stdout();
  std::fflush(stdout);
  settings.dis = dis;
  set_display_level(settings.dis);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  return test::read_file(path);
}

// Progress lines are formatted without printf for the plain conversions:
// the text must be what printf makes, whatever the format.
TEST(ConsoleTest, ProgressLinesReadAsPrintfWritesThem) {
  std::string got = captured([] {
    say(1, "%s (%ld)", "Scanning lines in source", 1234567L);
    say(1, "%s: %d%%", "Collecting", -42);
    say(1, "%s (%c-%ld)", "Including", 'L', 0L);
    say(1, "%s: %s (%ld)", "Listing", "a.c", -9223372036854775807L - 1);
    say(1, "%d/%d", 2147483647, -2147483647 - 1);
    say(1, "%5d|%-3s|%x", 7, "ab", 255);  // flags and widths: printf itself
    say(1, "%s", "");
    say(1, "plain 100%% done");
  });
  char expected[512];
  std::snprintf(
      expected, sizeof expected,
      "\r%s (%ld)\r%s: %d%%\r%s (%c-%ld)\r%s: %s (%ld)\r%d/%d\r%5d|%-3s|%x\r\rplain 100%% done",
      "Scanning lines in source", 1234567L, "Collecting", -42, "Including", 'L', 0L, "Listing",
      "a.c", -9223372036854775807L - 1, 2147483647, -2147483647 - 1, 7, "ab", 255);
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace lx
