// The stylesheet and the script of the linked pages, held in the program
// and written into every folder of pages, so that the pages need nothing
// from anywhere else.
#pragma once

#include <span>
#include <string_view>

namespace lx::html {

struct Asset {
  std::string_view name;  // file name in the folder
  std::string_view text;
};

std::span<const Asset> assets();

}  // namespace lx::html
