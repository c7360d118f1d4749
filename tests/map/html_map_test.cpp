// The names of the files that lx writes into a folder of pages, and only
// those: a folder that holds any other is the user's and is refused.
#include <gtest/gtest.h>

#include "map/html/html_map.h"

namespace lx {
namespace {

TEST(HtmlPageNames, EveryNameThePagesUseAndNoOther) {
  for (const char* name :
       {"index.html", "identifiers.html", "lx.css", "lx.js", "s1.html", "s12.html", "s3-2.html",
        "c7.html", "c7-3.html", "t1.html", "t40.html", "i1.html", "i9.html", "totals1.html",
        "totals12.html", "r0.js", "r15.js"}) {
    EXPECT_TRUE(is_html_page_name(name)) << name;
  }
  for (const char* name :
       {"",          "notes.txt",    "index.htm",   "Index.html",     "s.html",
        "s1.htm",    "s1.html.orig", "s1-.html",    "s-2.html",       "s1-2-3.html",
        "t1-2.html", "i1-2.html",    "totals.html", "totals1-2.html", "r.js",
        "r1.html",   "s1.js",        "x1.html",     "lx.css~",        ".lx.js",
        "sa.html",   "c1-b.html"}) {
    EXPECT_FALSE(is_html_page_name(name)) << name;
  }
}

}  // namespace
}  // namespace lx
