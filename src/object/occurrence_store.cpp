/*
 * Appends each record to two parallel vectors, as name number and line, and measures memory by
 * reserved capacity, not by entries used.
 */
#include "object/occurrence_store.h"

namespace lx {

void OccurrenceStore::add(std::string_view name, std::int32_t line) {
  bool added = false;
  numbers_.push_back(names_.intern(name, added));
  lines_.push_back(line);
}

std::int64_t OccurrenceStore::bytes() const {
  return static_cast<std::int64_t>(names_.bytes() + numbers_.capacity() * sizeof(std::uint32_t) +
                                   lines_.capacity() * sizeof(std::int32_t));
}

}  // namespace lx
