#include "object/record_sorter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/memory.h"
#include "platform/files.h"

namespace lx {

namespace {

struct SortJob {
  File* file = nullptr;
  std::size_t length = 0;          // record length
  std::int64_t count = 0;          // whole records in the file
  std::int64_t size = 0;           // file length before the sort
  unsigned char* first = nullptr;  // two record buffers of length + 1 bytes
  unsigned char* second = nullptr;
};

std::int64_t bytes_of(const SortJob& job, std::int64_t records) {
  return records * static_cast<std::int64_t>(job.length);
}

bool read_one(File* file, unsigned char* record, std::size_t length) {
  return read_items(record, length, 1, file) == 1;
}

bool write_one(File* file, const unsigned char* record, std::size_t length) {
  return write_items(record, length, 1, file) == 1;
}

// Sorts `n` records held in `area`. Equal records are equal in every byte,
// so the order among them cannot be seen and any sort gives the same bytes.
// `spare` holds one record while the permutation is applied.
bool sort_in_area(unsigned char* area, std::int64_t n, std::size_t length, unsigned char* spare) {
  std::vector<std::uint32_t> order;
  try {
    order.resize(static_cast<std::size_t>(n));
  } catch (const std::bad_alloc&) {
    last_os_error = ENOMEM;
    report_error(kErrOutOfMemory, Module::kSortf);
    return false;
  }
  std::iota(order.begin(), order.end(), std::uint32_t{0});
  auto record = [&](std::uint32_t k) { return element_at(area, k, length); };
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return std::memcmp(record(a), record(b), length) < 0;
  });
  // Slot k receives the record at order[k]; follow each cycle once.
  for (std::uint32_t k = 0; k < order.size(); ++k) {
    if (order[k] == k) continue;
    std::memcpy(spare, record(k), length);
    std::uint32_t j = k;
    while (order[j] != k) {
      std::uint32_t next = order[j];
      std::memcpy(record(j), record(next), length);
      order[j] = j;
      j = next;
    }
    std::memcpy(record(j), spare, length);
    order[j] = j;
  }
  return true;
}

bool sort_in_memory(const SortJob& job, unsigned char* area) {
  std::size_t n = static_cast<std::size_t>(job.count);
  if (!rewind_file(job.file) || read_items(area, job.length, n, job.file) != n) return false;
  if (!sort_in_area(area, job.count, job.length, job.first)) return false;
  return rewind_file(job.file) && write_items(area, job.length, n, job.file) == n;
}

// Sorts each run of `capacity` records in itself.
bool sort_chunks(const SortJob& job, unsigned char* area, std::int64_t capacity) {
  for (std::int64_t start = 0; start < job.count; start += capacity) {
    std::int64_t k = std::min(capacity, job.count - start);
    std::size_t items = static_cast<std::size_t>(k);
    std::int64_t position = bytes_of(job, start);
    // The seek before the read also separates it from the previous write.
    if (!seek_file(job.file, position, 0)) return false;
    if (read_items(area, job.length, items, job.file) != items) return false;
    if (!sort_in_area(area, k, job.length, job.first)) return false;
    if (!seek_file(job.file, position, 0)) return false;
    if (write_items(area, job.length, items, job.file) != items) return false;
  }
  return true;
}

// Writes the last record read from `from` and copies the other `left` - 1
// records of its run unchanged.
bool drain_run(const SortJob& job, File* from, const unsigned char* current, std::int64_t left) {
  if (left <= 0) return true;
  return write_one(job.file, current, job.length) &&
         copy_bytes(job.file, from, bytes_of(job, left - 1));
}

// Merges two sorted runs read from `left` and `right` into the file at its
// current position.
bool merge_pair(const SortJob& job, File* left, std::int64_t left_count, File* right,
                std::int64_t right_count) {
  unsigned char* a = job.first;
  unsigned char* b = job.second;
  if (left_count > 0 && !read_one(left, a, job.length)) return false;
  if (right_count > 0 && !read_one(right, b, job.length)) return false;
  while (left_count > 0 && right_count > 0) {
    if (std::memcmp(b, a, job.length) < 0) {
      if (!write_one(job.file, b, job.length)) return false;
      if (--right_count > 0 && !read_one(right, b, job.length)) return false;
    } else {
      if (!write_one(job.file, a, job.length)) return false;
      if (--left_count > 0 && !read_one(left, a, job.length)) return false;
    }
  }
  return drain_run(job, left, a, left_count) && drain_run(job, right, b, right_count);
}

// One pass: pairs of runs of `run` records at `from` become runs of twice
// that length at `to`. Readers are opened afresh for every pass, after the
// writes of the previous pass were handed to the system.
bool merge_pass(const SortJob& job, const std::string& name, std::int64_t from, std::int64_t to,
                std::int64_t run) {
  if (!flush_file(job.file)) return false;
  ScopedFile left(name, "rb");
  ScopedFile right(name, "rb");
  if (!left || !right || !seek_file(job.file, to, 0)) return false;
  for (std::int64_t start = 0; start < job.count; start += 2 * run) {
    std::int64_t middle = std::min(start + run, job.count);
    std::int64_t end = std::min(start + 2 * run, job.count);
    if (!seek_file(left.get(), from + bytes_of(job, start), 0) ||
        !seek_file(right.get(), from + bytes_of(job, middle), 0) ||
        !merge_pair(job, left.get(), middle - start, right.get(), end - middle)) {
      return false;
    }
  }
  return true;
}

// Merges the sorted runs of `run` records at the start of the file into one.
// The passes alternate between the records' own place and a scratch region
// behind the original end of the file, which is cut off at the end.
bool merge_runs(const SortJob& job, std::int64_t run) {
  if (run >= job.count) return true;
  const char* opened_as = file_name_of(job.file);
  if (!opened_as) return false;
  std::string name = opened_as;
  std::int64_t from = 0;
  std::int64_t to = job.size;
  bool merged = true;
  for (; merged && run < job.count; run *= 2) {
    merged = merge_pass(job, name, from, to, run);
    std::swap(from, to);
  }
  if (merged && from != 0) merged = merge_pass(job, name, from, 0, job.count);
  bool cut = truncate_file(job.file, job.size);
  return merged && cut;
}

// The strategy follows the work area the budget allows; `area` holds the
// records of an in-memory sort, or one chunk.
bool sort_with(const SortJob& job, unsigned char* area, std::int64_t area_size) {
  if (area_size <= 0) return merge_runs(job, 1);
  if (bytes_of(job, job.count) <= area_size) return sort_in_memory(job, area);
  std::int64_t capacity = area_size / static_cast<std::int64_t>(job.length);
  return sort_chunks(job, area, capacity) && merge_runs(job, capacity);
}

}  // namespace

std::int64_t work_area_size(std::size_t record_length) {
  std::int64_t free = free_memory();
  if (free < kWorkAreaThreshold) return 0;
  std::int64_t bound = static_cast<std::int64_t>(record_length) * kWorkAreaRecords;
  return std::min(free, bound) - kMemoryKeptBack;
}

bool sort_record_file(File* file, std::size_t record_length) {
  if (!file || record_length == 0) return false;
  if (!rewind_file(file)) return false;
  std::int64_t buffer_size = static_cast<std::int64_t>(record_length) + 1;
  Block first = alloc_block(buffer_size);
  Block second = first ? alloc_block(buffer_size) : Block(nullptr, BlockDeleter{});
  if (!first || !second) {
    report_error(kErrOutOfMemory, Module::kSortf);
    rewind_file(file);
    return false;
  }
  std::int64_t area_size = work_area_size(record_length);
  std::int64_t size = file_length(file);
  bool sorted = false;
  Block area(nullptr, BlockDeleter{});
  if (size >= 0) {
    SortJob job{file, record_length, size / static_cast<std::int64_t>(record_length),
                size, first.get(),   second.get()};
    // The area is taken only as large as this file needs of it.
    std::int64_t needed = std::min(area_size, bytes_of(job, job.count));
    if (needed > 0) area = alloc_block(needed);
    if (needed > 0 && !area) {
      report_error(kErrOutOfMemory, Module::kSortf);
    } else {
      sorted = sort_with(job, area.get(), area_size);
    }
  }
  area.reset();
  first.reset();
  second.reset();
  bool rewound = rewind_file(file);
  return sorted && rewound;
}

}  // namespace lx
