/*
 * Replaces the global operator new and delete of the test program with versions that count the
 * bytes in use and the highest count reached. Each allocation goes through allocate, which picks
 * malloc or aligned_alloc, then through counted, which adds the block's usable size. release
 * subtracts that same usable size before free, so both ends agree whatever size was asked for. The
 * atomics make the counts correct across threads.
 */
#include "support/allocation_meter.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace kestovane::testing {
namespace {

std::atomic<std::size_t> current{0};
std::atomic<std::size_t> peak{0};

void* counted(void* block) {
  if (block == nullptr) return nullptr;
  // The usable size, taken the same way at both ends (it works under AddressSanitizer too).
  std::size_t size = malloc_usable_size(block);
  // now is the count including this block.
  std::size_t now = current.fetch_add(size) + size;
  std::size_t highest = peak.load();
  // On failure, compare_exchange_weak reloads highest. The loop ends when this value is stored, or
  // when another thread has already stored a higher peak; weak exchanges may also fail spuriously,
  // hence the loop.
  while (now > highest && !peak.compare_exchange_weak(highest, now)) {
  }
  return block;
}

void* allocate(std::size_t size, std::size_t alignment) {
  // A zero-byte request still gets a block of its own, because malloc(0) may return null and that
  // would be thrown as bad_alloc.
  if (size == 0) size = 1;
  // The plain forms pass alignment 0, which takes the malloc branch.
  void* block = alignment <= alignof(std::max_align_t)
                    ? std::malloc(size)
                    : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
  return counted(block);
}

void* allocate_or_throw(std::size_t size, std::size_t alignment) {
  void* block = allocate(size, alignment);
  // Only the throwing forms come here; the nothrow forms return the null pointer from allocate.
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void release(void* block) {
  if (block == nullptr) return;
  // The usable size is read before free, while the block is still valid.
  current.fetch_sub(malloc_usable_size(block));
  std::free(block);
}

}  // namespace

std::size_t allocated_bytes() { return current.load(); }
std::size_t peak_allocated_bytes() { return peak.load(); }
// Later peaks are measured from what is in use now, not from zero.
void reset_peak() { peak.store(current.load()); }

}  // namespace kestovane::testing

using kestovane::testing::allocate;
using kestovane::testing::allocate_or_throw;
using kestovane::testing::release;

// Every replaced form routes to the same three helpers: alignment 0 for the plain forms, the
// requested alignment for the aligned ones.
void* operator new(std::size_t size) { return allocate_or_throw(size, 0); }
void* operator new[](std::size_t size) { return allocate_or_throw(size, 0); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocate_or_throw(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocate_or_throw(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
// The sized forms ignore the size they are given; release takes the usable size from the block
// itself.
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }
void operator delete(void* block, std::align_val_t) noexcept { release(block); }
void operator delete[](void* block, std::align_val_t) noexcept { release(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }
