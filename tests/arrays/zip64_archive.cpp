// Writes, through the program's own ZIP writer, an archive whose first
// member is 5 GiB of zeros (a sparse file: nothing is written for them)
// and whose second member, a small .npy, stands past 4 GiB: for the test
// that reads it back with Python's zipfile and numpy.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "arrays/npy_format.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const int fd = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return 1;
  ZipWriter zip([fd](std::uint64_t at, const unsigned char* bytes, std::size_t count) {
    if (pwrite(fd, bytes, count, static_cast<off_t>(at)) != static_cast<ssize_t>(count))
      return Failure::Output("write failed");
    return Failure::None();
  });
  const std::uint64_t size = 5ull << 30;
  if (zip.Begin("zeros.bin", true).failed()) return 1;
  std::vector<unsigned char> zeros(1 << 20, 0);
  std::uint32_t crc = 0;
  for (std::uint64_t done = 0; done < size; done += zeros.size()) crc = Crc32(crc, zeros.data(), zeros.size());
  if (zip.End(size, crc).failed()) return 1;
  if (zip.Add("after.npy", NpyArray({1.5, -2.25})).failed()) return 1;
  if (zip.Finish().failed()) return 1;
  if (ftruncate(fd, static_cast<off_t>(zip.Size())) != 0 || close(fd) != 0) return 1;
  return 0;
}
