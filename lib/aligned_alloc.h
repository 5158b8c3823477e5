// Buffers aligned to a cache line, so that vector loads and stores of whole
// lines never split one (which costs the transform several per cent).
#ifndef WAVSPEC_ALIGNED_ALLOC_H
#define WAVSPEC_ALIGNED_ALLOC_H

#include <cstddef>
#include <cstdlib>

// Released with std::free; nullptr when the memory is not there, and for a
// request of zero bytes. The alignment is a power of two, 64 (a cache line)
// unless given; the size is rounded up to a multiple of it, as
// aligned_alloc requires.
inline void* AllocateAligned(std::size_t bytes, std::size_t alignment = 64) {
  if (bytes == 0 || bytes > static_cast<std::size_t>(-1) - alignment) return nullptr;
  return std::aligned_alloc(alignment, (bytes + alignment - 1) / alignment * alignment);
}

#endif
