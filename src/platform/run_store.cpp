// The run store: outputs that live no longer than the run, kept in one file
// in memory instead of one file each on disk.
//
// The store is a memory file that grows at its end, and a table of what it
// holds, in memory shared with the worker copies forked after it was made:
// each output is written into memory of its own process while it is made,
// and at its commit it takes the next room at the end of the store (one
// atomic step, so the copies never take the same room), is written there,
// and is entered in the table. Each process finds a name through an index
// of its own, brought up to date from the table when a name is not in it.
// An output opened again reads its room of the store through a descriptor
// of its own, as any file is read.
//
// An output that finds no room in memory goes to the spill file: a file on
// disk without a name, in the folder of the first output, that grows at its
// end the same way. So a run killed outright leaves nothing of the outputs
// of its store, wherever they were kept. No system call of its own:
// descriptors.h and os_extras.h make them.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/files.h"
#include "platform/files_internal.h"
#include "platform/internal.h"
#include "platform/os_extras.h"
#include "platform/system.h"

namespace lx {

namespace {

// A name longer than this goes to the disk.
constexpr std::size_t kStoredNameSize = 240;
// Outputs start on a page of their own.
constexpr std::int64_t kAlignment = 4096;

struct StoredEntry {
  std::int64_t base;
  std::int64_t length;
  // 1 once the entry is complete; 2 when its name was deleted.
  std::atomic<std::int32_t> state;
  // A file stood at the name on disk when the output was opened.
  bool on_disk;
  // Its bytes are in the spill file, not in memory.
  bool spilled;
  char name[kStoredNameSize];
};

struct StoreTable {
  std::atomic<std::int64_t> end;  // of the room taken
  std::atomic<std::int64_t> spill_end;
  std::atomic<std::int32_t> next;  // entry to take
  std::int32_t capacity;
  std::int64_t room;  // bytes the store may hold
  StoredEntry entries[1];
};

static_assert(std::atomic<std::int64_t>::is_always_lock_free &&
                  std::atomic<std::int32_t>::is_always_lock_free,
              "the table is shared between processes");

struct Store {
  StoreTable* table = nullptr;
  std::size_t table_bytes = 0;
  int descriptor = -1;
  int spill_descriptor = -1;  // -1 when there is no spill file
  std::string spill_folder;
  // This process's index: the latest complete entry of each name, taken
  // from the entries before `indexed`; those of them that were still being
  // written are looked at again (a copy stopped while it wrote one leaves
  // it so for good).
  std::unordered_map<std::string, std::int32_t> index;
  std::int32_t indexed = 0;
  std::vector<std::int32_t> unsettled;
  bool released = false;  // the bytes went back to the system
  // The folder of the last output made, and whether outputs can be made there.
  std::string folder;
  bool folder_known = false;
  bool folder_writable = false;
};

Store store;

bool store_open() {
  return store.table != nullptr;
}

// Enters entry `slot` when it is complete; false when it is still being
// written. A later entry of the same name stays.
bool take_entry(std::int32_t slot) {
  StoredEntry& entry = store.table->entries[slot];
  std::int32_t state = entry.state.load(std::memory_order_acquire);
  if (state == 0) return false;
  if (state == 1) {
    auto [found, added] = store.index.emplace(entry.name, slot);
    if (!added && found->second < slot) found->second = slot;
  }
  return true;
}

void bring_index_up_to_date() {
  StoreTable& table = *store.table;
  std::erase_if(store.unsettled, take_entry);
  std::int32_t last = std::min(table.next.load(std::memory_order_acquire), table.capacity);
  for (; store.indexed < last; ++store.indexed) {
    if (!take_entry(store.indexed)) store.unsettled.push_back(store.indexed);
  }
}

StoredEntry* find_entry(const std::string& path) {
  if (!store_open()) return nullptr;
  auto found = store.index.find(path);
  if (found == store.index.end()) {
    bring_index_up_to_date();
    found = store.index.find(path);
    if (found == store.index.end()) return nullptr;
  }
  StoredEntry& entry = store.table->entries[found->second];
  if (entry.state.load(std::memory_order_acquire) == 1) return &entry;
  store.index.erase(found);
  return nullptr;
}

std::string folder_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Takes the room for `taken` bytes in memory, else in the spill file where
// `path` may go there; -1 (errno ENOSPC) when neither has it.
std::int64_t take_room(const std::string& path, std::int64_t taken, bool& spilled) {
  StoreTable& table = *store.table;
  spilled = false;
  if (taken <= table.room) {
    std::int64_t base = table.end.fetch_add(taken);
    if (base + taken <= table.room) return base;
  }
  if (store.spill_descriptor < 0 || folder_of(path) != store.spill_folder) {
    errno = ENOSPC;
    return -1;
  }
  spilled = true;
  return table.spill_end.fetch_add(taken);
}

// Puts `bytes` into the store under `path`. False (errno set) when it has
// no room for them or they could not be written; nothing is entered then.
bool keep_in_store(const std::string& path, const std::vector<char>& bytes, bool on_disk) {
  StoreTable& table = *store.table;
  auto length = static_cast<std::int64_t>(bytes.size());
  std::int64_t taken = (length + kAlignment - 1) / kAlignment * kAlignment;
  if (path.size() >= kStoredNameSize) {
    errno = ENOSPC;
    return false;
  }
  bool spilled = false;
  std::int64_t base = take_room(path, taken, spilled);
  if (base < 0) return false;
  int descriptor = spilled ? store.spill_descriptor : store.descriptor;
  if (length > 0 && !write_descriptor(descriptor, true, bytes.data(), bytes.size(), base)) {
    return false;
  }
  std::int32_t slot = table.next.fetch_add(1);
  if (slot >= table.capacity) {
    errno = ENOSPC;
    return false;
  }
  StoredEntry& entry = table.entries[slot];
  entry.base = base;
  entry.length = length;
  entry.on_disk = on_disk;
  entry.spilled = spilled;
  std::memcpy(entry.name, path.c_str(), path.size() + 1);
  entry.state.store(1, std::memory_order_release);
  return true;
}

// Asked once for each folder in a row: the outputs of a project mostly
// share one.
bool folder_takes_outputs(const std::string& path) {
  std::string folder = folder_of(path);
  if (!store.folder_known || folder != store.folder) {
    store.folder = folder;
    store.folder_writable = directory_writable(folder);
    store.folder_known = true;
  }
  return store.folder_writable;
}

// The descriptor of the entry's bytes.
int descriptor_of(const StoredEntry& entry) {
  return entry.spilled ? store.spill_descriptor : store.descriptor;
}

// The spill file in the folder of `first_output`, where outputs can be made
// there; -1 otherwise (an output without room then goes to disk under its
// own name).
int open_spill_file(std::string_view first_output) {
  std::string folder = folder_of(native_path(first_output));
  if (!directory_writable(folder)) return -1;
  return unnamed_descriptor(folder);
}

}  // namespace

bool open_run_store(std::size_t outputs, std::int64_t bytes, std::string_view first_output) {
  close_run_store();
  if (outputs == 0 || bytes <= 0) return false;
  std::size_t table_bytes = sizeof(StoreTable) + outputs * sizeof(StoredEntry);
  void* memory = map_shared_memory(table_bytes);
  if (!memory) return false;
  int descriptor = make_memory_file("lx store");
  if (descriptor < 0) {
    unmap_shared_memory(memory, table_bytes);
    return false;
  }
  auto* table = new (memory) StoreTable;
  table->end.store(0);
  table->next.store(0);
  table->capacity = static_cast<std::int32_t>(outputs);
  table->room = bytes;
  table->spill_end.store(0);
  store.table = table;
  store.table_bytes = table_bytes;
  store.descriptor = descriptor;
  store.spill_descriptor = open_spill_file(first_output);
  store.spill_folder = folder_of(native_path(first_output));
  return true;
}

void release_run_store() {
  if (!store_open() || store.released) return;
  std::int64_t end = store.table->end.load();
  int descriptor = duplicate_descriptor(store.descriptor);
  if (descriptor >= 0) {
    release_file_range_soon(descriptor, 0, end);
  } else {
    release_file_range(store.descriptor, 0, end);
  }
  // The disk space of what was spilled goes back at once.
  if (store.spill_descriptor >= 0) (void)truncate_descriptor(store.spill_descriptor, 0);
  store.released = true;
}

void close_run_store() {
  if (!store_open()) return;
  unmap_shared_memory(store.table, store.table_bytes);
  close_descriptor(store.descriptor);
  if (store.spill_descriptor >= 0) close_descriptor(store.spill_descriptor);
  store = Store{};
}

File* open_run_output(std::string_view name, const char* mode) {
  if (!store_open()) return open_output_file(name, mode);
  // What stands at the name decides as it does for an output on disk.
  OutputCheck check;
  if (!check_output(name, mode, check)) return nullptr;
  std::string& path = check.path;
  // A folder where the output could not be made on disk refuses it here
  // too, as it does there (the test seam is asked once).
  if (check.in_place || path.size() >= kStoredNameSize || !folder_takes_outputs(path)) {
    return check.in_place ? open_named(name, mode) : open_output_on_disk(name, check);
  }
  if (!table_has_room()) return nullptr;
  File* file = new File;
  file->text = check.mode.text;
  file->readable = check.mode.access.read;
  file->writable = true;
  file->stored = true;
  file->stands_on_disk = path_exists(path);
  file->destination = std::move(path);
  file->held = std::make_shared<HeldFile>();
  file->held->path = file->destination;
  file->held->users.push_back(file);
  return enter_file(file, name);
}

bool commit_stored(File* file) {
  std::string name = file_name_of(file) ? file_name_of(file) : file->destination;
  std::string path = file->destination;
  std::shared_ptr<HeldFile> held = file->held;
  bool on_disk = file->stands_on_disk;
  bool whole = !file->write_failed;
  if (!close_file(file) || !whole) return false;
  errno = 0;
  if (store_open() && !store.released && keep_in_store(path, held->bytes, on_disk)) {
    bring_index_up_to_date();  // a name made again stands for its new bytes
    return true;
  }
  // No room in memory: the output goes to the disk after all.
  File* disk = open_output_file(name, "wb");
  if (!disk) return false;
  if (!write_bytes(disk, std::string_view(held->bytes.data(), held->bytes.size()))) {
    (void)close_file(disk);
    return false;
  }
  return commit_output_file(disk);
}

File* open_stored(const std::string& path, std::string_view name, const Mode& mode, bool& found) {
  found = false;
  StoredEntry* entry = find_entry(path);
  if (!entry) return nullptr;
  if (mode.access.truncate || mode.access.append) {
    // Written anew: the name stands for the file on disk from now on.
    bool on_disk = false;
    (void)forget_stored(path, on_disk);
    return nullptr;
  }
  found = true;
  if (store.released) {
    last_os_error = ENOENT;
    return nullptr;
  }
  if (!table_has_room()) return nullptr;
  int descriptor = duplicate_descriptor(descriptor_of(*entry));
  SystemFileInfo info;
  if (descriptor < 0 || !describe_descriptor(descriptor, info)) {
    capture_errno();
    if (descriptor >= 0) close_descriptor(descriptor);
    return nullptr;
  }
  info.size = entry->length;
  info.regular = true;
  File* file = new File;
  file->text = mode.text;
  file->readable = mode.access.read;
  file->writable = false;  // what the store holds is complete
  file->base = entry->base;
  file->limit = entry->length;
  attach_descriptor(file, descriptor, info, false);
  return enter_file(file, name);
}

bool stored_range(const std::string& path, int& descriptor, std::int64_t& base,
                  std::int64_t& length) {
  StoredEntry* entry = find_entry(path);
  if (!entry || store.released) return false;
  descriptor = descriptor_of(*entry);
  base = entry->base;
  length = entry->length;
  return true;
}

bool is_stored(const std::string& path) {
  return find_entry(path) != nullptr;
}

bool forget_stored(const std::string& path, bool& on_disk) {
  StoredEntry* entry = find_entry(path);
  if (!entry) return false;
  on_disk = entry->on_disk;
  // Its room stays taken until the store closes: the names of a run are
  // deleted at its end.
  entry->state.store(2, std::memory_order_release);
  store.index.erase(path);
  return true;
}

}  // namespace lx
