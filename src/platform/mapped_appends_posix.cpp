// The stand-in: appends are never placed side by side, and the caller
// appends each range itself.
#include "platform/mapped_appends.h"

#include "platform/testing.h"

namespace lx {

struct MappedAppends::State {};

void refuse_mapped_appends_after(std::size_t) {}

MappedAppends::MappedAppends() = default;
MappedAppends::~MappedAppends() = default;

bool MappedAppends::start(File*, int) {
  return false;
}
bool MappedAppends::add(int, std::int64_t, std::int64_t) {
  return false;
}
std::size_t MappedAppends::placed() const {
  return 0;
}
bool MappedAppends::failed() const {
  return false;  // nothing was ever started
}
int MappedAppends::ready_descriptor() const {
  return -1;
}
void MappedAppends::clear_ready() {}
void MappedAppends::note_placed(std::size_t) {}
std::size_t MappedAppends::finish(std::size_t) {
  return 0;
}

}  // namespace lx
