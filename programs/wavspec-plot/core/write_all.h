// Every byte written to a descriptor, however few each write takes.
#ifndef WAVSPEC_PLOT_WRITE_ALL_H
#define WAVSPEC_PLOT_WRITE_ALL_H

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

// Writes all `count` bytes at the descriptor's offset, or at *at (moving it
// on); false with errno set where it takes no more (EIO for a write of none).
inline bool WriteAll(int fd, const void* data, std::size_t count, off_t* at = nullptr) {
  const char* bytes = static_cast<const char*>(data);
  while (count > 0) {
    const ssize_t n = at != nullptr ? pwrite(fd, bytes, count, *at) : write(fd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    bytes += n;
    count -= static_cast<std::size_t>(n);
    if (at != nullptr) *at += n;
  }
  return true;
}

#endif
