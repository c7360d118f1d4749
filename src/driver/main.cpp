#include <cstddef>
#include <cstdlib>
#include <new>

#include "driver/run.h"
#include "platform/system.h"

// The program's own allocation: as the standard one, but a large block is
// backed with large pages where the system can (allocate_memory).
void* operator new(std::size_t bytes) {
  void* block = lx::allocate_memory(bytes);
  if (!block) throw std::bad_alloc();
  return block;
}

void* operator new[](std::size_t bytes) {
  return operator new(bytes);
}

// The forms that give null instead of throwing take the same memory, so
// that every delete below frees what one of these allocated.
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  return lx::allocate_memory(bytes);
}

void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
  return lx::allocate_memory(bytes);
}

void operator delete(void* block) noexcept {
  lx::free_memory(block);
}

void operator delete(void* block, const std::nothrow_t&) noexcept {
  operator delete(block);
}

void operator delete[](void* block, const std::nothrow_t&) noexcept {
  operator delete(block);
}

void operator delete[](void* block) noexcept {
  operator delete(block);
}

void operator delete(void* block, std::size_t) noexcept {
  operator delete(block);
}

void operator delete[](void* block, std::size_t) noexcept {
  operator delete(block);
}

int main(int argc, char** argv) {
  lx::use_large_pages();
  return lx::run_main(argc, argv);
}
